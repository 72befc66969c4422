// Key table synthesis: period layout, phase tables, pure tones, detuning draws and peak shapes.
#include "spectral/key_spectrum_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "spectral/peak_shapes.h"
#include "spectral/phase_tables.h"
#include "spectral/wavetable_set.h"

namespace synth {
namespace {

constexpr double twoPi = 6.283185307179586;

// Only the leading bins given are copied; amplitudes.size() must not exceed spectrumBins, and the
// other bins keep what the Spectrum constructor gave them.
Spectrum spectrumOf(const std::vector<float>& amplitudes)
{
    Spectrum spectrum(WavetableSet::spectrumBins);
    std::memcpy(spectrum.amplitudes(), amplitudes.data(), sizeof(float) * amplitudes.size());
    return spectrum;
}

TEST(KeyTable, PeriodLayoutAndPhaseTableFollowTheKey)
{
    struct Case {
        int32_t key;
        int32_t periodLength;
        int32_t periodsPerTable;
        int phaseTable;
    };
    WavetableSet keys(WavetableSet::keyTableLength, true);
    // Only the fundamental sounds.
    keys.publish(spectrumOf({1.0f}));
    // Every case fills the same length: 1024 × 64, 128 × 512 and 4 × 16384 are all 65536 samples,
    // the period shrinking and the repeat count growing as the key rises.
    for (const Case& c : {Case{0, 1024, 64, 0}, Case{69, 128, 512, 3}, Case{127, 4, 16384, 8}}) {
        const Wavetable& table = *keys.getTable(c.key);
        EXPECT_EQ(table.periodLength, c.periodLength) << c.key;
        EXPECT_EQ(table.periodsPerTable, c.periodsPerTable) << c.key;
        // The test relies on getTable leaving the generator's spectrum with the phases it used for
        // that key; they must match that key's phase table byte for byte.
        EXPECT_EQ(0, std::memcmp(keys.generator->spectrum->phases(), phaseTables[c.phaseTable],
                                 sizeof(float) * keySpectrumBins))
            << c.key;
    }
}

TEST(KeyTable, FundamentalAloneIsNearlyAPureToneAtKey69)
{
    WavetableSet keys(WavetableSet::keyTableLength, true);
    keys.publish(spectrumOf({1.0f}));
    const Wavetable& table = *keys.getTable(69);
    // 512 cycles per table: project onto that frequency and compare with the total energy.
    double energy = 0.0;
    double cosine = 0.0;
    double sine = 0.0;
    int peak = 0;
    for (int32_t j = 0; j < table.length; ++j) {
        const double x = table.samples[j];
        // Reducing 512·j modulo the length first keeps the angle within one turn, so large j loses
        // no precision.
        const double angle = twoPi * static_cast<double>((512LL * j) % table.length) / table.length;
        energy += x * x;
        cosine += x * std::cos(angle);
        sine += x * std::sin(angle);
        peak = std::max(peak, std::abs(static_cast<int>(table.samples[j])));
    }
    // For a sine of amplitude A over N samples the projections give c² + s² = (A·N/2)², so 2(c² +
    // s²)/N = A²N/2, the sine's own Σx²; the ratio is the share of energy at 512 cycles.
    const double toneEnergy = 2.0 * (cosine * cosine + sine * sine) / table.length;
    EXPECT_GT(toneEnergy / energy, 0.95);
    EXPECT_GE(peak, 32766); // normalised to the peak level, within the truncation
    // The guard samples after the end repeat the first ones, so reads past length continue the
    // table.
    for (int32_t i = 0; i < table.guard; ++i)
        EXPECT_EQ(table.samples[table.length + i], table.samples[i]);
}

TEST(KeyTable, SilentSpectrumLeavesTheTableSilent)
{
    WavetableSet keys(WavetableSet::keyTableLength, true);
    // A negative fundamental and nothing else must give zeros everywhere, including the guard
    // samples before index 0 and after the end.
    keys.publish(spectrumOf({-1.0f, 0.0f}));
    const Wavetable& table = *keys.getTable(40);
    for (int32_t j = -table.guard; j < table.length + table.guard; ++j)
        ASSERT_EQ(table.samples[j], 0) << j;
}

TEST(PhaseTables, OddEntriesRepeatThePreviousTable)
{
    buildPhaseTables();
    // Entry 2j + 1 of table k repeats entry j of table k − 1; for example, table 1 entry 5 equals
    // table 0 entry 2.
    for (int k = 1; k < phaseTableCount; ++k)
        for (int32_t j = 0; j < phaseTableLength / 2; ++j)
            ASSERT_EQ(phaseTables[k][2 * j + 1], phaseTables[k - 1][j]) << k << " " << j;
    // Table 0 holds phases in [0, 2π).
    for (int32_t i = 0; i < phaseTableLength; ++i)
        ASSERT_TRUE(phaseTables[0][i] >= 0.0f && phaseTables[0][i] < static_cast<float>(twoPi))
            << i;
}

// Centres of single-bin peaks, in ascending order, as fractions of detuning from h * 512.
std::vector<double> detunings(const KeySpectrumGenerator& generator,
                              const std::vector<int32_t>& harmonics)
{
    std::vector<double> result;
    std::size_t next = 0;
    // Bin b + 1 is harmonic h times 512 when undetuned: bin 511 for harmonic 1 gives 0, bin 516
    // gives 517/512 − 1 ≈ 0.0098. Each non-zero bin is taken as the next listed harmonic, which
    // holds only with one bin per peak.
    for (int32_t b = 0; b < keySpectrumBins; ++b)
        if (generator.spectrum->amplitudes()[b] != 0.0f && next < harmonics.size())
            result.push_back((b + 1.0) / (harmonics[next++] * 512.0) - 1.0);
    return result;
}

TEST(KeySpectrumGenerator, SkippedHarmonicsDrawNoDetuning)
{
    // Single-bin peaks show how far each harmonic was detuned; the draws go to the sounding
    // harmonics in order, so without harmonic 2, harmonic 3 gets the draw harmonic 2 had.
    KeySpectrumGenerator withAll(keySpectrumBins);
    KeySpectrumGenerator withoutSecond(keySpectrumBins);
    for (KeySpectrumGenerator* generator : {&withAll, &withoutSecond}) {
        // Shape 3 puts each peak in a single bin, as the PeakShapes cases check, which detunings()
        // depends on.
        generator->peakShape = 3;
        generator->detuneAmount = 0.01f;
        generator->seed = 5;
    }
    withAll.generateKeySpectrum(spectrumOf({1.0f, 1.0f, 1.0f, 1.0f}), 4, 512, 440.0, 69);
    withoutSecond.generateKeySpectrum(spectrumOf({1.0f, 0.0f, 1.0f, 1.0f}), 4, 512, 440.0, 69);
    const std::vector<double> all = detunings(withAll, {1, 2, 3, 4});
    const std::vector<double> skipped = detunings(withoutSecond, {1, 3, 4});
    ASSERT_EQ(all.size(), 4u);
    ASSERT_EQ(skipped.size(), 3u);
    // One bin is 1/(h·512) of harmonic h, at most 1/1024 from harmonic 2 up; agreeing within that
    // means the same draw.
    const double binResolution = 1.0 / 1024.0;
    EXPECT_NEAR(skipped[0], all[0], binResolution);
    EXPECT_NEAR(skipped[1], all[1], binResolution);
    EXPECT_NEAR(skipped[2], all[2], binResolution);
    // More than four bins apart, so the matches above do not come from all draws being alike.
    EXPECT_GT(std::fabs(all[2] - all[1]), 4 * binResolution); // the draws do differ
}

TEST(PeakShapes, BandsCoverTheirBinsAndStayInside)
{
    struct Case {
        int shape;
        float centre;
        float width;
        std::vector<std::pair<int32_t, float>> expected; // bins that must hold these amounts
        int32_t occupied;
    };
    // Each case: shape index, centre bin, width, required bin amounts, and how many bins end up
    // non-zero, all at amplitude 3.
    const std::vector<Case> cases = {
        {1,
         100.5f,
         1.0f,
         {{99, 1.0f}, {100, 1.0f}, {101, 1.0f}, {102, 1.0f}},
         4},                                 // a / 3 on 4 bins
        {1, 100.0f, 0.0f, {{100, 3.0f}}, 1}, // a single-bin rectangle gets the whole amplitude
        {3, 57.9f, 9.0f, {{57, 3.0f}}, 1},
        {3, -2.0f, 1.0f, {}, 0},
        {3, 32768.0f, 1.0f, {}, 0},
        {0, -3.0f, 0.5f, {}, 0},    // wholly below bin 0
        {0, 32770.0f, 0.5f, {}, 0}, // wholly above the last bin
        {0, 32767.0f, 0.5f, {}, 3}, // clipped: bins 32765 to 32767
        {2, 1000.0f, 2.0f, {{1000, 0.0f}}, 12},
    };
    for (const Case& c : cases) {
        // A fresh generator per case, so peaks from earlier cases do not add up.
        KeySpectrumGenerator generator(keySpectrumBins);
        // Arguments are amplitude 3, centre and width; shape 3 at centre 57.9 lands wholly in bin
        // 57, and the centres off either end give no bins.
        peakShapes[c.shape](generator, 3.0f, c.centre, c.width);
        const float* a = generator.spectrum->amplitudes();
        int32_t occupied = 0;
        double total = 0.0;
        for (int32_t b = 0; b < keySpectrumBins; ++b) {
            occupied += a[b] != 0.0f ? 1 : 0;
            total += a[b];
        }
        EXPECT_EQ(occupied, c.occupied) << "shape " << c.shape << " centre " << c.centre;
        for (const auto& [bin, amount] : c.expected)
            EXPECT_FLOAT_EQ(a[bin], amount) << "shape " << c.shape << " bin " << bin;
        // Only the hollow shape's total is checked; its centre bin itself stays at 0.
        if (c.shape == 2) {
            EXPECT_NEAR(total, 3.0, 1e-5); // the hollow band is normalised to the amplitude
        }
    }
}

} // namespace
} // namespace synth
