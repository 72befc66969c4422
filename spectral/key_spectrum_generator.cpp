// Band spreading of a harmonic spectrum for one key: widths, detuning, stretch and peak shapes.
#include "spectral/key_spectrum_generator.h"

#include <cmath>
#include <cstring>

#include "framework/exp2_of.h"
#include "framework/numeric.h"
#include "framework/power.h"
#include "framework/random_generator.h"
#include "spectral/peak_shapes.h"
#include "spectral/spectrum_operators.h"

namespace synth {

namespace {

// The key scale below raises the base to (key - 64) semitones and divides by base^(-16/12). For
// key 48 that is base^(-16/12) / base^(-16/12) = 1, and each octave up multiplies the scale by the
// base.
constexpr double semitone = 0.0833333358168602; // 1/12 held as a float
constexpr int32_t keyScaleCentre = 64;
constexpr double keyScaleOffset =
    -1.3333333730697632; // -16/12 as a float: centres the scale on key 48
constexpr int32_t keysPerOctave = 12;
constexpr double two = 2.0;

// base^y; a base of 2 (C = 1) is a power of two, which has one definition in the engine.
double power(double base, double y)
{
    // Only a base exactly equal to 2 takes the exp2Of path; every other base, including 1, goes
    // through powOf.
    return base == two ? exp2Of(y) : powOf(base, y);
}

} // namespace

// binCount sizes both the owned spectrum and every later zeroing of its amplitudes.
KeySpectrumGenerator::KeySpectrumGenerator(int32_t bins)
    : spectrum(new Spectrum(bins)), binCount(bins)
{
}

KeySpectrumGenerator::~KeySpectrumGenerator()
{
    // The generator owns `spectrum`, which is why copying is deleted.
    delete spectrum;
}

void KeySpectrumGenerator::generateKeySpectrum(const Spectrum& source, int32_t count,
                                               int32_t periodsPerTable, double keyHz, int32_t key)
{
    // Only amplitudes are cleared, so each call starts from an empty band layout while the phases
    // stay as they were.
    std::memset(spectrum->amplitudes(), 0, sizeof(float) * static_cast<std::size_t>(binCount));
    // The generator is reseeded from `seed` on every call, so the same settings and source give
    // the same detuning draws each time.
    RandomGenerator random(seedForIndex(static_cast<uint32_t>(seed)));

    // C + 1 rounded to float: C = 1 gives base 2 and the exp2Of path.
    const double base = static_cast<float>(static_cast<double>(spreadKeyBase) + 1.0);
    const double keyScale = power(base, static_cast<double>(key - keyScaleCentre) * semitone) /
                            power(base, keyScaleOffset);
    const float period = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(keyHz)));
    // Dividing by 2^((key % 12) / 12) removes the key's position within its octave. For every key
    // that is a multiple of 12 the divisor is 1, so noteFactor equals the period.
    const float noteFactor = static_cast<float>(
        static_cast<double>(period) / exp2Of(static_cast<double>(key % keysPerOctave) * semitone));
    const double g = periodsPerTable;

    const PeakShape shape =
        peakShape >= 0 && peakShape < peakShapeCount ? peakShapes[peakShape] : nullptr;
    const float* amplitudes = source.amplitudes();
    for (int32_t h = 1; h <= count; ++h) {
        const float a = amplitudes[h - 1];
        // The negated test also skips NaN amplitudes. Skipped harmonics draw nothing, so they do
        // not shift the detuning of later ones.
        if (!(a > 0.0f))
            continue;
        const double position = static_cast<double>(h) * g;
        // l is log2(h) + 1: h = 1 gives 1 and h = 4 gives 3.
        const float l =
            static_cast<float>(log2Of(static_cast<double>(static_cast<float>(h))) + 1.0);
        const double weight =
            logWidthScaling != 0 ? static_cast<double>(l) : static_cast<double>(h);
        // The trailing 0.5 is added after all scaling, so an A of 0 still gives a width of half a
        // bin.
        const float width = static_cast<float>(
            static_cast<double>(spreadAmount) * powOf(weight, static_cast<double>(spreadExponent)) *
                static_cast<double>(noteFactor) * g * keyScale +
            0.5);
        const float z = gaussianRandom(random);
        const double detune = static_cast<double>(detuneAmount) * static_cast<double>(z) *
                              powOf(static_cast<double>(l), static_cast<double>(detuneExponent));
        const double stretchFactor =
            1.0 + static_cast<double>(stretch) * (static_cast<double>(l) - 1.0);
        // The -1 turns cycles per table into a bin index.
        const float centre = static_cast<float>(position * (1.0 + detune) * stretchFactor - 1.0);
        // An index outside 0..3 leaves `shape` null, and the harmonic then adds nothing.
        if (shape != nullptr)
            shape(*this, a, centre, width);
    }
}

} // namespace synth
