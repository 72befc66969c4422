// Up to five biquad sections in series, each ramping towards its target coefficients across a
// block.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad_section.h"

namespace synth {

constexpr int32_t maxBiquadSections = 5;

class BiquadCascade {
public:
    // Running states of all five sections to 0; coefficients stay.
    void clearState();

    // Filters `frames` samples; input and output may be the same array. A section whose current
    // coefficients differ from its target ramps linearly over the call and keeps the values it
    // reached (a residue may remain). Each sample runs through all sections before the next;
    // with no section in use the input is copied through.
    void process(const float* input, float* output, int32_t frames);

    // The same as first.process(firstInput, firstOutput, frames) followed by
    // second.process(secondInput, secondOutput, frames), bit for bit, with the two cascades run
    // side by side when they use the same number of sections (the two channels of one filter).
    // Each may filter in place, but neither cascade's arrays may overlap the other's.
    static void processPair(BiquadCascade& first, const float* firstInput, float* firstOutput,
                            BiquadCascade& second, const float* secondInput, float* secondOutput,
                            int32_t frames);

    std::array<BiquadSection, maxBiquadSections> sections{};
    std::array<BiquadSection, maxBiquadSections> targets{}; // coefficients only
    int32_t sectionCount = 0;
    float sampleRate = 0.0f; // kept for the owner; filtering does not read it

private:
    // sectionCount limited to the sections that exist.
    int32_t sectionsInUse() const;
};

} // namespace synth
