// Spreads each harmonic of a 256-bin spectrum into a band of bins of a key table's spectrum.
#pragma once

#include <cstdint>

#include "spectral/spectrum.h"

namespace synth {

class KeySpectrumGenerator {
public:
    explicit KeySpectrumGenerator(int32_t bins);
    ~KeySpectrumGenerator();
    KeySpectrumGenerator(const KeySpectrumGenerator&) = delete;
    KeySpectrumGenerator& operator=(const KeySpectrumGenerator&) = delete;

    // Fills `spectrum`'s amplitudes (phases are left as set) from harmonics 1..count of
    // `source`: harmonic h is centred near bin h * periodsPerTable - 1, detuned, stretched and
    // spread with the selected peak shape. Harmonics with a non-positive amplitude are skipped
    // and draw no random number. keyHz is the key's frequency, key its number 0..127.
    void generateKeySpectrum(const Spectrum& source, int32_t count, int32_t periodsPerTable,
                             double keyHz, int32_t key);

    Spectrum* spectrum;          // bin b is b + 1 cycles per table
    float spreadAmount = 0.0f;   // A: band width scale
    float spreadExponent = 0.0f; // B: growth of the width with the harmonic number
    float spreadKeyBase = 0.0f;  // C: width scaling across keys
    int32_t logWidthScaling = 0; // D: nonzero grows the width with log2(h) + 1 instead of h
    float detuneAmount = 0.0f;   // E: random detuning depth
    float detuneExponent = 0.0f; // F: growth of the detuning with the harmonic number
    int32_t seed = 0;            // of the detuning draws
    float stretch = 0.0f;        // G: inharmonic stretch per octave of harmonic number
    int32_t peakShape = 0;       // index into peakShapes; others add nothing
    int32_t binCount;
};

} // namespace synth
