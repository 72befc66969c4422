// Block filtering through the section cascade, with per-sample coefficient ramps.
#include "dsp/biquad_cascade.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "framework/memory.h"

namespace synth {

namespace {

// Piece length used when the cascade has no scratch buffers of its own.
constexpr int32_t fallbackScratchSamples = 64;

// Per-sample coefficient increments, held in single precision; a0 never ramps.
struct CoefficientRamp {
    bool active = false;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

CoefficientRamp rampTowards(const BiquadSection& current, const BiquadSection& target,
                            int32_t frames)
{
    CoefficientRamp ramp;
    if (current.b0 == target.b0 && current.b1 == target.b1 && current.b2 == target.b2 &&
        current.a1 == target.a1 && current.a2 == target.a2)
        return ramp;
    const double n = static_cast<double>(frames);
    ramp.active = true;
    ramp.b0 = static_cast<float>((target.b0 - current.b0) / n);
    ramp.b1 = static_cast<float>((target.b1 - current.b1) / n);
    ramp.b2 = static_cast<float>((target.b2 - current.b2) / n);
    ramp.a1 = static_cast<float>((target.a1 - current.a1) / n);
    ramp.a2 = static_cast<float>((target.a2 - current.a2) / n);
    return ramp;
}

// Transposed direct form II with the states held in single precision.
template <bool ramped>
void runSection(BiquadSection& section, const CoefficientRamp& ramp, const float* source,
                float* sink, int32_t frames)
{
    const double a0 = section.a0;
    double b0 = section.b0;
    double b1 = section.b1;
    double b2 = section.b2;
    double a1 = section.a1;
    double a2 = section.a2;
    float state1 = static_cast<float>(section.state1);
    float state2 = static_cast<float>(section.state2);
    for (int32_t k = 0; k < frames; ++k) {
        const double x = static_cast<double>(source[k]);
        const float y = static_cast<float>(a0 * (b0 * x + static_cast<double>(state1)));
        sink[k] = y;
        const double yd = static_cast<double>(y);
        state1 = static_cast<float>(b1 * x - a1 * yd + static_cast<double>(state2));
        state2 = static_cast<float>(b2 * x - a2 * yd);
        if constexpr (ramped) {
            // After the sample: the first sample uses the starting coefficients.
            b0 += static_cast<double>(ramp.b0);
            b1 += static_cast<double>(ramp.b1);
            b2 += static_cast<double>(ramp.b2);
            a1 += static_cast<double>(ramp.a1);
            a2 += static_cast<double>(ramp.a2);
        }
    }
    if constexpr (ramped) {
        section.b0 = b0;
        section.b1 = b1;
        section.b2 = b2;
        section.a1 = a1;
        section.a2 = a2;
    }
    section.state1 = static_cast<double>(state1);
    section.state2 = static_cast<double>(state2);
}

void runSection(BiquadSection& section, const CoefficientRamp& ramp, const float* source,
                float* sink, int32_t frames)
{
    if (ramp.active)
        runSection<true>(section, ramp, source, sink, frames);
    else
        runSection<false>(section, ramp, source, sink, frames);
}

} // namespace

BiquadCascade::BiquadCascade()
{
    setCapacity(defaultScratchSamples);
}

BiquadCascade::~BiquadCascade()
{
    releaseScratch();
}

void BiquadCascade::releaseScratch()
{
    freeZeroed(scratchA);
    freeZeroed(scratchB);
    scratchA = nullptr;
    scratchB = nullptr;
    capacity = 0;
}

void BiquadCascade::setCapacity(int32_t samples)
{
    releaseScratch();
    if (samples <= 0)
        return;
    scratchA = allocateArray<float>(static_cast<std::size_t>(samples));
    scratchB = allocateArray<float>(static_cast<std::size_t>(samples));
    capacity = samples;
}

void BiquadCascade::clearState()
{
    for (BiquadSection& section : sections) {
        section.state1 = 0.0;
        section.state2 = 0.0;
    }
}

void BiquadCascade::process(const float* input, float* output, int32_t frames)
{
    if (frames <= 0)
        return;
    const int32_t count = std::clamp(sectionCount, 0, maxBiquadSections);
    if (count == 0) {
        if (input != output)
            std::memmove(output, input, sizeof(float) * static_cast<std::size_t>(frames));
        return;
    }

    // Increments come from the whole call, so running it in pieces changes nothing.
    std::array<CoefficientRamp, maxBiquadSections> ramps;
    for (int32_t i = 0; i < count; ++i)
        ramps[static_cast<std::size_t>(i)] = rampTowards(
            sections[static_cast<std::size_t>(i)], targets[static_cast<std::size_t>(i)], frames);

    if (count == 1) {
        runSection(sections[0], ramps[0], input, output, frames);
        return;
    }

    float fallbackA[fallbackScratchSamples];
    float fallbackB[fallbackScratchSamples];
    const bool ownScratch = capacity > 0;
    const int32_t piece = ownScratch ? capacity : fallbackScratchSamples;
    const int32_t last = count - 1;
    for (int32_t offset = 0; offset < frames; offset += piece) {
        const int32_t length = std::min(piece, frames - offset);
        float* readFrom = ownScratch ? scratchA : fallbackA;
        float* writeTo = ownScratch ? scratchB : fallbackB;
        for (int32_t i = 0; i <= last; ++i) {
            const float* source = i == 0 ? input + offset : readFrom;
            float* sink = i == last ? output + offset : writeTo;
            runSection(sections[static_cast<std::size_t>(i)], ramps[static_cast<std::size_t>(i)],
                       source, sink, length);
            std::swap(readFrom, writeTo);
        }
    }
}

} // namespace synth
