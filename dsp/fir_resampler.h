// Two-times FIR interpolator and decimator with a 32-tap polyphase low-pass.
#pragma once

#include <cstdint>

#include "framework/audio_buffer.h"

namespace synth {

// Doubles (interpolate) or halves (decimate) the rate of up to two channels with the 31-tap
// equiripple low-pass plus one zero tap, keeping past input so that blocks join seamlessly.
// One instance serves one direction.
class FirResampler {
public:
    static constexpr int tapsPerPhaseCount = 16;
    static constexpr int phases = 2;
    static constexpr int rateFactor = 2;
    static constexpr int totalTaps = tapsPerPhaseCount * phases;

    // Creates the (empty) history, which draws one noise seed, and designs the filter.
    FirResampler();
    FirResampler(const FirResampler&) = delete;
    FirResampler& operator=(const FirResampler&) = delete;

    // Reads n frames of each source channel and writes 2n frames to the destination.
    // n <= 0 does nothing. Channels beyond the two of the history are left alone.
    void interpolate(const AudioBuffer& source, AudioBuffer& destination, int n);

    // Reads 2n frames of each source channel and writes n frames to the destination.
    void decimate(const AudioBuffer& source, AudioBuffer& destination, int n);

    // Back to silence: history zeroed and the interpolation phase at 0.
    void clear();

    // Block 0 holds 2 h[1], 2 h[3], ..., 2 h[31]; block 1 holds 2 h[0], 2 h[2], ..., 2 h[30].
    alignas(16) float interpolationTaps[totalTaps] = {};
    alignas(16) float decimationTaps[totalTaps] = {};
    int32_t tapsPerPhase = tapsPerPhaseCount;
    int32_t phaseCount = phases;
    int32_t factor = rateFactor;
    int32_t tapCount = totalTaps;
    AudioBuffer history;
    int32_t phasePosition = 0;
};

} // namespace synth
