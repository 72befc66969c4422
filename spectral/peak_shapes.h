// The four band shapes that spread one harmonic over the bins of a key spectrum.
#pragma once

namespace synth {

class KeySpectrumGenerator;

// Adds a band of total weight about `amplitude` around bin `centre`, `width` bins wide, to the
// generator's spectrum; bins outside the spectrum are left out.
using PeakShape = void (*)(KeySpectrumGenerator& generator, float amplitude, float centre,
                           float width);

constexpr int peakShapeCount = 4;

// 0 Gaussian, 1 rectangle, 2 hollow Gaussian, 3 single bin.
extern const PeakShape peakShapes[peakShapeCount];

} // namespace synth
