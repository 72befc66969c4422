// Equiripple (Remez exchange) design of linear-phase low-pass FIR filters, and their tap record.
#pragma once

#include <cstdint>

namespace synth {

// Taps of the last design, in single and double precision, each followed by trailing zeros.
// The owner keeps the record across designs so that a repeated design reuses its arrays.
struct FirTaps {
    FirTaps() = default;
    FirTaps(const FirTaps&) = delete;
    FirTaps& operator=(const FirTaps&) = delete;
    ~FirTaps();

    int32_t tapCount = 0;
    float* taps = nullptr;
    double* tapsDouble = nullptr;
    // Entries allocated in each array (taps plus trailing zeros).
    int32_t capacity = 0;
};

// How the exchange ended.
struct FirDesignReport {
    int32_t gridSize = 0;
    int32_t iterations = 0; // exchange iterations run (at most 40)
    bool converged = false; // the extremal errors agreed before the iteration limit
};

// Designs a tapCount-tap linear-phase low-pass: pass band [0, passbandEdge] with gain 1, stop
// band [passbandEdge + transitionWidth, 0.5] with gain 0, frequencies relative to the sample
// rate. stopbandDb is the stop-band level (negative); passbandRippleDb sets the pass-band
// deviation 1 - 10^(-ripple / 20) that is traded against it. On return entries 0 .. tapCount - 1
// of both arrays hold the taps and the next trailingZeros entries are 0. The arrays are
// reused when tapCount is unchanged and they are large enough, and replaced otherwise.
// A negative count counts as 0. When the grid has fewer points than the exchange has
// extremal frequencies, no design is possible and the taps are all 0.
FirDesignReport designLowpassFir(FirTaps& record, int tapCount, int trailingZeros,
                                 float passbandEdge, float transitionWidth, float stopbandDb,
                                 float passbandRippleDb);

} // namespace synth
