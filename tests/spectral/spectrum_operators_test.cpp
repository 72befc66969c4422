// Spectrum operators and chain: series, selection, random rules, rearrangements, bad arguments.
#include "spectral/spectrum_operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "framework/numeric.h"
#include "framework/random_generator.h"
#include "spectral/shaping_curves.h"
#include "spectral/spectrum_chain.h"

namespace synth {
namespace {

// Size of every spectrum these tests build; the chain tests read its results over the same range.
constexpr int32_t bins = 256;

// Test-side names for indices into spectrumOperators; each value must equal that operator's place
// in the table.
enum Operator {
    passThrough = 0,
    addSawSeries = 1,
    addOddSeries = 2,
    addThirdSeries = 3,
    addBin = 4,
    keepEveryNth = 5,
    removeEveryNth = 6,
    randomAttenuate = 7,
    randomGainDb = 8,
    tiltAbove = 9,
    addFlat = 10,
    addShifted = 11,
    addStretched = 12,
    addShiftedEchoes = 13,
    addStretchedEchoes = 14,
    randomRemoveAbove = 15,
    randomRemoveUpTo = 16,
    clearBandStarts = 17,
    keepBandStarts = 18,
    reverseBins = 19,
    gaussianGainDb = 20,
    mirrorShift = 21,
    tiltBelow = 22,
    bandTilt = 23,
    sineRipple = 24,
    invertedSineRipple = 25,
    randomGaussianGains = 26,
    addTriangleSeries = 27,
};

// Input amplitudes 1, 2, 3, ... so that moved bins can be recognised.
struct Fixture {
    // input holds i + 1 in bin i; output is reused by every run.
    Spectrum input{bins};
    Spectrum output{bins};

    Fixture()
    {
        for (int32_t i = 0; i < bins; ++i)
            input.amplitudes()[i] = static_cast<float>(i + 1);
    }

    // Returns the amplitudes of whichever spectrum the operator hands back; the next run
    // overwrites that storage, so tests copy a result into a vector before running again.
    const float* run(int op, float p1, float p2 = 0.0f, float p3 = 0.0f)
    {
        return spectrumOperators[op](&input, &output, p1, p2, p3)->amplitudes();
    }
};

// The shared zero spectrum is only passed as input, so one static serves every call; an additive
// operator on it yields just what it adds.
const float* onZero(Spectrum& output, int op, float p1, float p2 = 0.0f, float p3 = 0.0f)
{
    static const Spectrum zero(bins);
    return spectrumOperators[op](&zero, &output, p1, p2, p3)->amplitudes();
}

TEST(SpectrumChain, FreshChainYieldsTheZeroSpectrum)
{
    SpectrumChain chain;
    // A chain with no stages set returns its own zeroSpectrum object, not a copy.
    const Spectrum* result = chain.evaluate();
    EXPECT_EQ(result, chain.zeroSpectrum);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(result->amplitudes()[i], 0.0f);
}

TEST(SpectrumChain, StagesRunInOrderAndUnknownOperatorsPassThrough)
{
    SpectrumChain chain;
    chain.stageOperator[0] = addBin; // bin 3 at 0 dB
    chain.stageArguments[0] = 3.0f;
    chain.stageOperator[1] = 99;          // ignored
    chain.stageOperator[2] = reverseBins; // bin 3 moves to bin 252
    const float* a = chain.evaluate()->amplitudes();
    // reverseBins maps bin i to 255 − i, so bin 3's 1.0 lands at 252.
    EXPECT_EQ(a[252], 1.0f);
    EXPECT_EQ(a[3], 0.0f);
}

TEST(SpectrumOperators, SeriesHaveTheirHarmonicDivisors)
{
    struct Case {
        int op;
        int32_t stride;
        bool squaredAlternating;
    };
    // Bin i holds harmonic i + 1 and only bins with i % stride == 0 sound: the odd series fills
    // bins 0, 2, 4 with 1, 1/3, 1/5, the third series bins 0, 3, 6 with 1, 1/4, 1/7.
    for (const Case& c : {Case{addSawSeries, 1, false}, Case{addOddSeries, 2, false},
                          Case{addThirdSeries, 3, false}, Case{addTriangleSeries, 2, true}}) {
        Spectrum out(bins);
        const float* a = onZero(out, c.op, 0.0f, 0.0f);
        double sign = 1.0;
        for (int32_t i = 0; i < bins; ++i) {
            if (i % c.stride != 0) {
                EXPECT_EQ(a[i], 0.0f) << "operator " << c.op << " bin " << i;
                continue;
            }
            const double d = i + 1;
            const float expected =
                static_cast<float>(c.squaredAlternating ? sign / (d * d) : 1.0 / d);
            // The sign flips once per sounding bin, so the triangle series reads 1, −1/9, 1/25 on
            // bins 0, 2, 4.
            sign = -sign;
            EXPECT_EQ(a[i], expected) << "operator " << c.op << " bin " << i;
        }
    }
    Spectrum out(bins);
    // Pins the first negative triangle term by value as well.
    EXPECT_EQ(onZero(out, addTriangleSeries, 0.0f, 0.0f)[2], static_cast<float>(-1.0 / 9.0));
}

TEST(SpectrumOperators, FirstBinIsTruncatedAndLevelIsInDecibels)
{
    Spectrum out(bins);
    // First bin 2.9 is truncated to 2 and the series counts from there: bin 2 gets 1/1 and bin 3
    // gets 1/2, each times −20 dB = 0.1.
    const float* a = onZero(out, addSawSeries, 2.9f, -20.0f);
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(a[1], 0.0f);
    EXPECT_NEAR(a[2], 0.1f, 1e-6f);
    EXPECT_NEAR(a[3], 0.05f, 1e-6f);
}

TEST(SpectrumOperators, EveryNthSelection)
{
    Fixture f;
    // A copy, used as the reference for every case below.
    const std::vector<float> input(f.input.amplitudes(), f.input.amplitudes() + bins);
    // The first argument is how many leading bins are left alone, the second the step after them;
    // keeping every first bin from bin 10 on keeps everything.
    const float* a = f.run(keepEveryNth, 10.0f, 1.0f);
    EXPECT_EQ(std::vector<float>(a, a + bins), input);

    // Removing every first bin from bin 10 on leaves only bins 0 to 9.
    a = f.run(removeEveryNth, 10.0f, 1.0f);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(a[i], i < 10 ? input[i] : 0.0f) << i;

    // With 2 and 3, bins 0 and 1 stay, and from bin 2 every third is kept: 2, 5, 8 and so on.
    a = f.run(keepEveryNth, 2.0f, 3.0f);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(a[i], i < 2 || (i - 2) % 3 == 0 ? input[i] : 0.0f) << i;

    a = f.run(removeEveryNth, 2.0f, 3.0f);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(a[i], i >= 2 && (i - 2) % 3 == 0 ? 0.0f : input[i]) << i;
}

TEST(SpectrumOperators, RandomOperatorsRepeatForTheSameSeed)
{
    for (int op : {randomAttenuate, randomGainDb, randomRemoveAbove, randomRemoveUpTo,
                   randomGaussianGains}) {
        Fixture f;
        // seed 7 goes where each operator reads its seed
        const float p1 = op == randomRemoveAbove || op == randomRemoveUpTo ? 100.0f : 7.0f;
        const float p2 = op == randomRemoveAbove || op == randomRemoveUpTo ? 7.0f : 6.0f;
        // The same arguments twice must give identical results, and a different seed a different
        // one.
        const float* a = f.run(op, p1, p2, 0.5f);
        const std::vector<float> first(a, a + bins);
        a = f.run(op, p1, p2, 0.5f);
        EXPECT_EQ(std::vector<float>(a, a + bins), first) << "operator " << op;
        const float otherSeed = 8.0f;
        // The seed changes in whichever argument carries it for that operator.
        a = op == randomRemoveAbove || op == randomRemoveUpTo ? f.run(op, p1, otherSeed, 0.5f)
                                                              : f.run(op, otherSeed, p2, 0.5f);
        EXPECT_NE(std::vector<float>(a, a + bins), first) << "operator " << op;
    }
}

TEST(SpectrumOperators, RandomRemovalNeverMayAndAll)
{
    Fixture f;
    const float* input = f.input.amplitudes();
    const int32_t s = 100;
    // Above s: probability 1 clears every bin above s, never s itself; 0 clears nothing.
    const float* a = f.run(randomRemoveAbove, s, 3.0f, 1.0f);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(a[i], i > s ? 0.0f : input[i]) << i;
    a = f.run(randomRemoveAbove, s, 3.0f, 0.0f);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(a[i], input[i]) << i;
    // Up to s: inclusive of s.
    a = f.run(randomRemoveUpTo, s, 3.0f, 1.0f);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(a[i], i <= s ? 0.0f : input[i]) << i;
    a = f.run(randomRemoveUpTo, s, 3.0f, 0.0f);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(a[i], input[i]) << i;
    // In between, some but not all go, and bin s may go.
    int cleared = 0;
    // Tries seeds 0 to 7 until one clears bin s; cleared totals the zeros over every try.
    for (float seed = 0.0f; seed < 8.0f; seed += 1.0f) {
        a = f.run(randomRemoveUpTo, s, seed, 0.5f);
        for (int32_t i = 0; i <= s; ++i)
            cleared += a[i] == 0.0f ? 1 : 0;
        if (a[s] == 0.0f)
            break;
    }
    // Some seed below 8 must clear bin s itself, so the bound is inclusive at probability 0.5 too.
    EXPECT_EQ(a[s], 0.0f);
    EXPECT_GT(cleared, 0);
}

TEST(SpectrumOperators, ReverseAndMirrorMoveBins)
{
    Fixture f;
    // Bin i gets the input's bin 255 − i, which holds 256 − i: bin 100 reads 156.
    const float* a = f.run(reverseBins, 0.0f);
    EXPECT_EQ(a[0], 256.0f);
    EXPECT_EQ(a[255], 1.0f);
    EXPECT_EQ(a[100], 156.0f);

    // Shift 0 leaves the input unchanged.
    a = f.run(mirrorShift, 0.0f);
    for (int32_t i = 0; i < bins; ++i)
        EXPECT_EQ(a[i], f.input.amplitudes()[i]) << i;

    // Shift 3 moves bin i to i + 3 and mirrors the first three into bins 2, 1, 0: output starts
    // input[2], input[1], input[0], then input[0] onward, so bin 255 reads input[252] = 253.
    a = f.run(mirrorShift, 3.0f);
    const std::vector<float> expectedStart = {3, 2, 1, 1, 2, 3, 4};
    EXPECT_EQ(std::vector<float>(a, a + 7), expectedStart);
    EXPECT_EQ(a[255], 253.0f);
}

TEST(SpectrumOperators, BandStartsFallOnPowersOfTwoMinusOne)
{
    // 2^k − 1 for k = 0 to 8; 255 is the last bin.
    const std::vector<int32_t> starts = {0, 1, 3, 7, 15, 31, 63, 127, 255};
    Fixture f;
    // Clearing zeroes exactly these bins and keeping zeroes all others, both with arguments 0, 2,
    // 1.
    const float* cleared = f.run(clearBandStarts, 0.0f, 2.0f, 1.0f);
    std::vector<int32_t> zeros;
    for (int32_t i = 0; i < bins; ++i)
        if (cleared[i] == 0.0f)
            zeros.push_back(i);
    EXPECT_EQ(zeros, starts);

    const float* kept = f.run(keepBandStarts, 0.0f, 2.0f, 1.0f);
    std::vector<int32_t> survivors;
    for (int32_t i = 0; i < bins; ++i)
        if (kept[i] != 0.0f)
            survivors.push_back(i);
    EXPECT_EQ(survivors, starts);
}

TEST(SpectrumOperators, SineRippleNotchesEveryPeriod)
{
    Spectrum ones(bins);
    for (int32_t i = 0; i < bins; ++i)
        ones.amplitudes()[i] = 1.0f;
    Spectrum out(bins);
    // Period 4 in the second argument: bins 0, 4, 8 are notched, bins 2, 6, 10 stay at full level,
    // and bin 1 is sin(π/4) ≈ 0.7071.
    const float* a = spectrumOperators[sineRipple](&ones, &out, 0.0f, 4.0f, 0.0f)->amplitudes();
    for (int32_t i : {0, 4, 8})
        EXPECT_LT(std::fabs(a[i]), 1e-6f) << i;
    for (int32_t i : {2, 6, 10})
        EXPECT_NEAR(a[i], 1.0f, 1e-6f) << i;
    EXPECT_NEAR(a[1], 0.70710678f, 1e-6f);

    // The inverted ripple is full at the notches and zero halfway between them.
    a = spectrumOperators[invertedSineRipple](&ones, &out, 0.0f, 4.0f, 0.0f)->amplitudes();
    EXPECT_NEAR(a[0], 1.0f, 1e-6f);
    EXPECT_NEAR(a[2], 0.0f, 1e-6f);
}

TEST(SpectrumOperators, StretchAndShiftPlaceCopiesOfTheInput)
{
    Fixture f;
    const float* input = f.input.amplitudes();
    // The stretched copy is added to the input: bin 3i gains input[i], and bins not a multiple of
    // 3 keep their value.
    const float* a = f.run(addStretched, 3.0f, 0.0f);
    EXPECT_EQ(a[0], input[0]);
    EXPECT_EQ(a[3], input[3] + input[0]); // bin 3 gets bin 0
    EXPECT_EQ(a[6], input[6] + input[1]);
    EXPECT_EQ(a[4], input[4]);

    // The shifted copy adds input[i] to bin i + 5, leaving bins below 5 as they were.
    a = f.run(addShifted, 5.0f, 0.0f);
    EXPECT_EQ(a[4], input[4]);
    EXPECT_EQ(a[5], input[5] + input[0]);
}

// A spectrum over storage of the test's, with canaries around it; its own arrays come back for
// the destructor to free.
class SpectrumOver : public Spectrum {
public:
    // The base constructor allocates its own arrays; the members, initialised after the base, keep
    // those pointers before the body points the base at the test's storage.
    SpectrumOver(float* amplitudes, float* phases)
        : Spectrum(bins), ownAmplitudes(first), ownPhases(second)
    {
        first = amplitudes;
        second = phases;
    }
    // Puts the base's own arrays back, so the base destructor frees them and not the test's
    // vectors.
    ~SpectrumOver()
    {
        first = ownAmplitudes;
        second = ownPhases;
    }
    // Copying is deleted, since two objects would put back and free the same arrays.
    SpectrumOver(const SpectrumOver&) = delete;
    SpectrumOver& operator=(const SpectrumOver&) = delete;

private:
    float* ownAmplitudes;
    float* ownPhases;
};

TEST(SpectrumOperators, ArgumentsOutOfRangeStayInsideTheSpectrum)
{
    // 64 canary floats on each side of every array: a write outside the bins changes one, and a
    // read outside brings in a million.
    constexpr int32_t margin = 64;
    constexpr float canary = 1.0e6f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each extreme goes into each of the three arguments in turn, NaN among them.
    const std::vector<float> extremes = {-1.0e9f, -300.0f, -1.0f,  0.0f,
                                         256.0f,  300.0f,  1.0e9f, nan};
    // Small input amplitudes, so any canary read into the output stands out.
    std::vector<float> inputStore(bins + 2 * margin, canary);
    std::vector<float> inputPhases(bins + 2 * margin, canary);
    std::vector<float> outputStore(bins + 2 * margin, canary);
    std::vector<float> outputPhases(bins + 2 * margin, canary);
    for (int32_t i = 0; i < bins; ++i)
        inputStore[margin + i] = 0.001f;
    SpectrumOver input(inputStore.data() + margin, inputPhases.data() + margin);
    SpectrumOver output(outputStore.data() + margin, outputPhases.data() + margin);

    for (int op = 0; op < spectrumOperatorCount; ++op)
        for (int argument = 0; argument < 3; ++argument)
            for (float extreme : extremes) {
                // Levels stay at 0 dB unless the extreme goes there, keeping sums small.
                float p[3] = {1.0f, 0.0f, 0.5f};
                p[argument] = extreme;
                const Spectrum* result = spectrumOperators[op](&input, &output, p[0], p[1], p[2]);
                // Checked after every call, so the message names the operator and argument that
                // wrote outside.
                for (int32_t i = 0; i < margin; ++i) {
                    ASSERT_EQ(outputStore[i], canary)
                        << "operator " << op << " argument " << argument;
                    ASSERT_EQ(outputStore[margin + bins + i], canary) << "operator " << op;
                    ASSERT_EQ(outputPhases[i], canary) << "operator " << op;
                    ASSERT_EQ(outputPhases[margin + bins + i], canary) << "operator " << op;
                }
                // The third argument always counts as a level, and the second does too for every
                // operator except those listed.
                const bool levelArgument =
                    (argument == 1 && op != keepEveryNth && op != removeEveryNth &&
                     op != clearBandStarts && op != keepBandStarts && op != gaussianGainDb &&
                     op != randomGaussianGains && op != sineRipple && op != invertedSineRipple) ||
                    argument == 2;
                if (levelArgument)
                    continue; // huge levels make huge amplitudes legitimately
                // Otherwise no bin may reach 1e5, far above anything the 0.001 inputs make at 0 dB
                // yet below a canary that leaked in.
                for (int32_t i = 0; i < bins; ++i)
                    ASSERT_FALSE(std::fabs(result->amplitudes()[i]) >= canary / 10.0f)
                        << "operator " << op << " argument " << argument << " value " << extreme
                        << " bin " << i;
            }
    // The input spectrum is never written.
    for (int32_t i = 0; i < bins; ++i)
        ASSERT_EQ(inputStore[margin + i], 0.001f);
}

// randomGaussianGains transcribed plainly: bumps half a spacing apart from h, one draw each.
std::vector<float> gaussianBumpsByHand(const float* input, float seed, float spacing, float depth)
{
    // Starts from the input and multiplies each bin by each bump's gain in turn.
    std::vector<float> a(input, input + bins);
    // The float seed is truncated to an integer before seedForIndex.
    RandomGenerator random(seedForIndex(static_cast<uint32_t>(static_cast<int32_t>(seed))));
    // h = spacing/2 is the first bump's centre; d = 2h² makes each bump exp(−distance²/(2h²)).
    const float h = static_cast<float>(static_cast<double>(spacing) * 0.5);
    const float d = static_cast<float>(2.0 * static_cast<double>(h) * static_cast<double>(h));
    // Bumps continue while x < bins + spacing: for spacing 6 they sit at 3, 9, ... 261, 44 in all.
    // The casts fix where float rounding happens, and the comparison is exact, so changing one
    // shows.
    for (float x = h; static_cast<double>(x) < static_cast<double>(bins) + spacing;
         x = static_cast<float>(static_cast<double>(x) + static_cast<double>(spacing))) {
        // One draw per bump, scaled by depth in decibels.
        const double gdb = static_cast<double>(gaussianRandom(random)) * depth;
        for (int32_t i = 0; i < bins; ++i) {
            const double distance = static_cast<double>(x) - i;
            const double gain = decibelsToGain(gdb * std::exp(-(distance * distance) / d));
            a[i] = static_cast<float>(static_cast<double>(a[i]) * gain);
        }
    }
    return a;
}

TEST(SpectrumOperators, RandomGaussianGainsKeepsNarrowSpacings)
{
    constexpr float seed = 9.0f;
    constexpr float depth = 4.0f;
    // A few bins of the transcription's results, pinned so that a change to the shared draws or
    // gains shows as well.
    struct Case {
        float spacing;
        float bin1;
        float bin100;
        float bin255;
    };
    // Exact float values of bins 1, 100 and 255 for each spacing, kept as written.
    const Case cases[] = {
        {0.05f, 0x1.62cc08p+1f, 0x1.e8b4e8p+5f, 0x1.93e792p+8f},
        {0.1f, 0x1.792824p+1f, 0x1.8e47f2p+6f, 0x1.559ec4p+8f},
        {0.24f, 0x1.71abaep+0f, 0x1.ea10ap+6f, 0x1.2204aep+8f},
    };
    for (const Case& c : cases) {
        Fixture f;
        const float* a = f.run(randomGaussianGains, seed, c.spacing, depth);
        const std::vector<float> expected =
            gaussianBumpsByHand(f.input.amplitudes(), seed, c.spacing, depth);
        // Transcription and operator must agree on every bin exactly.
        EXPECT_EQ(std::vector<float>(a, a + bins), expected) << c.spacing;
        EXPECT_EQ(a[1], c.bin1) << c.spacing;
        EXPECT_EQ(a[100], c.bin100) << c.spacing;
        EXPECT_EQ(a[255], c.bin255) << c.spacing;
    }
}

// Walks the bump positions as the operator does and says whether they reach the end.
bool bumpWalkReachesItsEnd(float spacing)
{
    // The same bound as the transcription, bins + spacing.
    const double end = static_cast<double>(bins) + static_cast<double>(spacing);
    for (float x = static_cast<float>(static_cast<double>(spacing) * 0.5);
         static_cast<double>(x) < end;) {
        const float next = static_cast<float>(static_cast<double>(x) + spacing);
        // Once adding the spacing no longer raises x, the walk would never reach its end.
        if (!(next > x))
            return false;
        x = next;
    }
    return true;
}

TEST(SpectrumOperators, RandomGaussianGainsLeavesTheSpectrumWhereTheWalkCannotAdvance)
{
    // Near 256 the gap between floats is 2^-15 bins: from there up the walk reaches its end.
    const float smallestAdvancing = 0x1p-15f;
    // The next float below 2^-15, which no longer moves the walk near 256.
    const float justBelow = std::nextafter(smallestAdvancing, 0.0f);
    struct Case {
        float spacing;
        bool advances;
    };
    const Case cases[] = {
        {smallestAdvancing, true},
        {0.001f, true},
        {6.0f, true},
        {300.0f, true},
        {justBelow, false},
        {0x1p-16f, false},
        {1e-30f, false},
        {0.0f, false},
        {-1.0f, false},
    };
    for (const Case& c : cases) {
        // bumpSpacingAdvances must give the same answer as actually walking.
        EXPECT_EQ(bumpSpacingAdvances(c.spacing, bins), c.advances) << c.spacing;
        // Only positive spacings are walked here.
        if (c.spacing > 0.0f) {
            EXPECT_EQ(bumpWalkReachesItsEnd(c.spacing), c.advances) << c.spacing;
        }
        if (!c.advances) {
            // Where the walk cannot advance, the operator must return the input unchanged.
            Fixture f;
            const float* a = f.run(randomGaussianGains, 9.0f, c.spacing, 4.0f);
            EXPECT_EQ(std::vector<float>(a, a + bins),
                      std::vector<float>(f.input.amplitudes(), f.input.amplitudes() + bins))
                << c.spacing;
        }
    }
}

TEST(ShapingCurves, CurvesMatchTheirFormulas)
{
    // Curve 0 is tanh and ignores its second argument of 7 here.
    EXPECT_EQ(shapingCurves[0](0.5f, 7.0f), static_cast<float>(std::tanh(0.5)));
    for (float x : {-3.0f, -1.0f, -0.25f, 0.0f, 0.5f, 1.0f, 2.0f}) {
        // Curve 1 at −0.5 gives 2x/(|x| + 1); curve 2 with argument 0 clamps to [−1, 1].
        EXPECT_FLOAT_EQ(shapingCurves[1](x, -0.5f), 2.0f * x / (std::fabs(x) + 1.0f)) << x;
        EXPECT_EQ(shapingCurves[2](x, 0.0f), x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x)) << x;
    }
    // Curve 1 at x = 1 and k = 3 gives exactly 1, and at k = −1 returns x unchanged.
    EXPECT_EQ(shapingCurves[1](1.0f, 3.0f), 1.0f);
    EXPECT_EQ(shapingCurves[1](-0.3f, -1.0f), -0.3f);
}

TEST(ShapingCurves, PairFormsGiveTheBitsOfTwoSingleCalls)
{
    // Magnitudes on both sides of the tangent's polynomial border (about 0.173) and of 1, with
    // the two samples of a pair always different so that swapped lanes would show.
    const float samples[] = {-25.0f, -3.0f, -1.0f, -0.5f, -0.17f, -1e-9f, 0.0f,
                             1e-9f,  0.1f,  0.18f, 0.75f, 1.0f,   4.5f,   30.0f};
    // Every curve, three negative k values and every ordered pair of distinct samples.
    for (int curve = 0; curve < shapingCurveCount; ++curve)
        for (float k : {-1.0f, -0.5f, -0.001f})
            for (float first : samples)
                for (float second : samples) {
                    if (first == second)
                        continue;
                    float a = first;
                    float b = second;
                    // The pair form updates a and b in place, and each must match the
                    // single-sample call bit for bit.
                    shapingCurvePairs[curve](a, b, k);
                    EXPECT_EQ(a, shapingCurves[curve](first, k)) << curve << " " << first;
                    EXPECT_EQ(b, shapingCurves[curve](second, k)) << curve << " " << second;
                }
}

} // namespace
} // namespace synth
