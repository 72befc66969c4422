// Polyphase two-times FIR interpolation and decimation with carried input history.
#include "dsp/fir_resampler.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "dsp/fir_design.h"

namespace synth {

namespace {

constexpr int designedTaps = 31;
constexpr int designTrailingZeros = 1;
// Relative to the higher rate: pass band to 1/16, stop band from 1/8.
constexpr float passbandEdge = 0.0625f;
constexpr float transitionWidth = 0.0625f;
constexpr float stopbandDb = -60.0f;
constexpr float passbandRippleDb = 1.22f;
// Inserting a zero between input samples halves the level; the interpolation taps restore it.
constexpr float interpolationGain = 2.0f;
constexpr int partialSums = 4;

// Single-precision dot product in four interleaved partial sums, combined as
// (s1 + s3) + (s0 + s2); the grouping is part of the result, so it must not change.
template <int length> inline float interleavedDot(const float* samples, const float* taps)
{
    static_assert(length % partialSums == 0);
    float s0 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;
    float s3 = 0.0f;
    for (int t = 0; t < length; t += partialSums) {
        s0 += samples[t] * taps[t];
        s1 += samples[t + 1] * taps[t + 1];
        s2 += samples[t + 2] * taps[t + 2];
        s3 += samples[t + 3] * taps[t + 3];
    }
    return (s1 + s3) + (s0 + s2);
}

} // namespace

FirResampler::FirResampler()
{
    history.allocate(2, 0);

    FirTaps design;
    designLowpassFir(design, designedTaps, designTrailingZeros, passbandEdge, transitionWidth,
                     stopbandDb, passbandRippleDb);
    const float* h = design.taps;
    for (int t = 0; t < totalTaps; ++t)
        decimationTaps[t] = h[t];
    for (int t = 0; t < tapsPerPhaseCount; ++t) {
        interpolationTaps[t] = interpolationGain * h[2 * t + 1];
        interpolationTaps[tapsPerPhaseCount + t] = interpolationGain * h[2 * t];
    }
    phasePosition = 0;
}

void FirResampler::interpolate(const AudioBuffer& source, AudioBuffer& destination, int n)
{
    if (n <= 0)
        return;
    const int needed = tapsPerPhaseCount + n;
    if (history.frameCount < needed)
        history.resize(needed);

    const int channels =
        std::min({source.channelCount, destination.channelCount, history.channelCount});
    const int startPhase = phasePosition;
    for (int ch = 0; ch < channels; ++ch) {
        float* past = history.channelData[ch];
        std::memcpy(past + tapsPerPhaseCount, source.channelData[ch],
                    sizeof(float) * static_cast<std::size_t>(n));

        // Output frames 2m and 2m + 1 read the same window with alternating tap blocks,
        // starting from the block the phase names; after 2n frames the phase is back.
        float* to = destination.channelData[ch];
        const float* evenTaps = interpolationTaps + tapsPerPhaseCount * startPhase;
        const float* oddTaps = interpolationTaps + tapsPerPhaseCount * ((startPhase + 1) & 1);
        for (int m = 0; m < n; ++m) {
            to[2 * m] = interleavedDot<tapsPerPhaseCount>(past + m, evenTaps);
            to[2 * m + 1] = interleavedDot<tapsPerPhaseCount>(past + m, oddTaps);
        }

        std::memmove(past, past + n, sizeof(float) * tapsPerPhaseCount);
    }
    phasePosition = startPhase;
}

void FirResampler::decimate(const AudioBuffer& source, AudioBuffer& destination, int n)
{
    if (n <= 0)
        return;
    const int needed = 2 * n + totalTaps;
    if (history.frameCount < needed)
        history.resize(needed);

    const int channels =
        std::min({source.channelCount, destination.channelCount, history.channelCount});
    for (int ch = 0; ch < channels; ++ch) {
        float* past = history.channelData[ch];
        std::memcpy(past + totalTaps, source.channelData[ch],
                    sizeof(float) * 2 * static_cast<std::size_t>(n));

        float* to = destination.channelData[ch];
        for (int k = 0; k < n; ++k)
            to[k] = interleavedDot<totalTaps>(past + 2 * k, decimationTaps);

        std::memmove(past, past + 2 * n, sizeof(float) * totalTaps);
    }
}

void FirResampler::clear()
{
    history.clear();
    phasePosition = 0;
}

} // namespace synth
