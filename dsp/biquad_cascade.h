// Up to five biquad sections in series, each ramping towards its target coefficients across a
// block.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad_section.h"

namespace synth {

constexpr int32_t maxBiquadSections = 5;
constexpr int32_t defaultScratchSamples = 256;

class BiquadCascade {
public:
    BiquadCascade();
    ~BiquadCascade();
    BiquadCascade(const BiquadCascade&) = delete;
    BiquadCascade& operator=(const BiquadCascade&) = delete;

    // Replaces both scratch buffers by zeroed ones of `samples`; 0 or less leaves none.
    void setCapacity(int32_t samples);

    // Running states of all five sections to 0; coefficients stay.
    void clearState();

    // Filters `frames` samples; input and output may be the same array. A section whose current
    // coefficients differ from its target ramps linearly over the call and keeps the values it
    // reached (a residue may remain). Longer blocks than the scratch capacity are run in pieces
    // with the same result; with no section in use the input is copied through.
    void process(const float* input, float* output, int32_t frames);

    int32_t scratchCapacity() const { return capacity; }

    std::array<BiquadSection, maxBiquadSections> sections{};
    std::array<BiquadSection, maxBiquadSections> targets{}; // coefficients only
    int32_t sectionCount = 0;
    float* scratchA = nullptr;
    float* scratchB = nullptr;
    float sampleRate = 0.0f; // kept for the owner; filtering does not read it

private:
    void releaseScratch();

    int32_t capacity = 0;
};

} // namespace synth
