// A value moved linearly across one interpolation segment, frame by frame, and saved per block.
#pragma once

#include <cstdint>

namespace synth {

// Effect modules evaluate their parameters at segment ends and step towards them per frame;
// `saved` holds the value at the start of a block so a second channel pass can start over.
struct SegmentRamp {
    // Jumps to value at once (current and saved).
    void setNow(double value);

    // Aims at value over `frames` steps from where the ramp is now.
    void rampTo(double value, int32_t frames);

    // One step; the sum is rounded to single precision, as every stored value is.
    void advance()
    {
        current = static_cast<float>(static_cast<double>(current) + static_cast<double>(increment));
    }

    void save() { saved = current; }
    void restore() { current = saved; }

    float current = 0.0f;
    float increment = 0.0f;
    float target = 0.0f;
    int32_t length = 0;
    float saved = 0.0f;
};

} // namespace synth
