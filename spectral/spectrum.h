// A harmonic spectrum: signed linear amplitude and phase in radians per bin; bin k is harmonic k
// + 1.
#pragma once

#include <cstdint>

#include "framework/float_array_pair.h"

namespace synth {

// `first` holds the amplitudes, `second` the phases; both zero after construction.
class Spectrum : public FloatArrayPair {
public:
    explicit Spectrum(int32_t bins) { allocate(bins); }

    float* amplitudes() { return first; }
    const float* amplitudes() const { return first; }
    float* phases() { return second; }
    const float* phases() const { return second; }
};

} // namespace synth
