// The 28 operators that build a harmonic spectrum stage by stage, and the Gaussian draw they share.
#pragma once

#include "framework/random_generator.h"
#include "spectral/spectrum.h"

namespace synth {

// Reads `input`, writes at most `output`, and returns the spectrum the next stage reads
// (the output, or the input itself for pass-through). Arguments an operator does not use
// are ignored; arguments outside their useful range are clamped or refused so that no operator
// reads or writes outside the spectra or loops without end.
using SpectrumOperator = const Spectrum* (*)(const Spectrum* input, Spectrum* output, float p1,
                                             float p2, float p3);

constexpr int spectrumOperatorCount = 28;

// Indexed by operator number; numbers outside 0..27 are the caller's to reject.
extern const SpectrumOperator spectrumOperators[spectrumOperatorCount];

// Normally distributed value from two uniform draws (Box-Muller, cosine branch).
float gaussianRandom(RandomGenerator& generator);

// Whether randomGaussianGains can walk its bump positions, a spacing apart from half a spacing
// up to binCount + spacing, under the player's truncating arithmetic: every step must move the
// position, which is stored as a float. For 256 bins that holds from 2^-15 bins up; spacings
// that are not positive (or NaN) never get there. The operator leaves the spectrum as it is
// where this fails, and the song compiler rejects such spacings.
bool bumpSpacingAdvances(float spacing, int32_t binCount);

} // namespace synth
