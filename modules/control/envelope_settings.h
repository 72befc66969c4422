// The fifteen envelope settings a module keeps until the next note-on hands them to its envelope.
#pragma once

#include <cstdint>

namespace synth {

class EnvelopeGenerator;

// Parameter numbers (from 1) whose value the two envelope modules convert differently.
constexpr int32_t sustainLevelParameter = 7;
constexpr int32_t sustainSlopeParameter = 9;

struct EnvelopeSettings {
    // Stores parameter index 1..15: 1 to 4 truncated to integers, the others as given (the
    // caller converts the sustain level and slope first). Other indices are ignored.
    void set(int32_t index, float value);

    // Copies every setting into the envelope's settings of the same name.
    void copyInto(EnvelopeGenerator& envelope) const;

    float attackTime = 0.0f;
    float decayTime = 0.0f;
    float sustainLevel = 0.0f;
    float releaseTime = 0.0f;
    float attackShape = 0.0f;
    float decayShape = 0.0f;
    float releaseShape = 0.0f;
    int32_t curveMode = 0;
    int32_t releaseMode = 0;
    int32_t skipHoldAndSlope = 0;
    int32_t skipDelays = 0;
    float sustainSlope = 0.0f;
    float holdTime = 0.0f;
    float delayTime = 0.0f;
    float releaseDelay = 0.0f;
};

} // namespace synth
