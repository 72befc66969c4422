// Responses, edge limits, peak and section counts of the multimode filter design.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "dsp/multimode_filter.h"

namespace synth {
namespace {

// The filter takes its rate as float; responseDb works in double with fs, the same 44100 Hz.
constexpr float sampleRateHz = 44100.0f;
constexpr double fs = 44100.0;

// Magnitude in dB of the cascade's designed sections at f Hz, from their transfer functions.
double responseDb(const BiquadCascade& cascade, double f)
{
    // z^-1 on the unit circle at f: angle -2πf/fs, so 11025 Hz gives -π/2, that is -j, and 0 Hz
    // gives 1.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (int32_t i = 0; i < cascade.sectionCount; ++i) {
        const BiquadSection& s = cascade.sections[static_cast<std::size_t>(i)];
        // Each section's response is a0 * (b0 + b1 z^-1 + b2 z^-2) / (1 + a0 a1 z^-1 + a0 a2
        // z^-2), so a0 scales the numerator and the feedback terms alike; with a0 = 1 this is the
        // plain biquad. The cascade's response is the product over its sections.
        h *= s.a0 * (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a0 * s.a1 * z1 + s.a0 * s.a2 * z2);
    }
    return 20.0 * std::log10(std::abs(h));
}

// Sets up a filter for one mode and slope at 44100 Hz; design fills cascade 0's current sections.
struct Filter {
    Filter(FilterMode mode, FilterSlope slope, bool peak = false)
    {
        filter.initFilter(false, peak);
        filter.setFilterSampleRate(sampleRateHz);
        filter.mode = mode;
        filter.slope = slope;
    }

    BiquadCascade& design(double f, double bw = 0.0, double gainDb = 0.0, double width = 0.0)
    {
        BiquadCascade& cascade = filter.cascades[0];
        // designFilter takes the array to fill separately from the cascade, so the same call can
        // fill the targets instead, as the ramp test does.
        filter.designFilter(cascade.sections, cascade, f, bw, gainDb, width);
        return cascade;
    }

    MultimodeFilter filter;
};

// Tolerance for designs reached by different arithmetic, such as band edges from pow;
// expectSameCoefficients is for designs that must match exactly.
void expectNearCoefficients(const BiquadSection& a, const BiquadSection& b)
{
    EXPECT_NEAR(a.b0, b.b0, 1e-12);
    EXPECT_NEAR(a.b1, b.b1, 1e-12);
    EXPECT_NEAR(a.b2, b.b2, 1e-12);
    EXPECT_NEAR(a.a0, b.a0, 1e-12);
    EXPECT_NEAR(a.a1, b.a1, 1e-12);
    EXPECT_NEAR(a.a2, b.a2, 1e-12);
}

void expectSameCoefficients(const BiquadSection& a, const BiquadSection& b)
{
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.b2, b.b2);
    EXPECT_EQ(a.a0, b.a0);
    EXPECT_EQ(a.a1, b.a1);
    EXPECT_EQ(a.a2, b.a2);
}

// About -3.0103 dB, the level at the half-power edge.
const double halfPowerDb = 20.0 * std::log10(std::sqrt(0.5));

TEST(MultimodeFilterDesign, LowpassFourPoleIsUnityAtDcAndHalfPowerAtItsEdge)
{
    Filter lp(FilterMode::lowpass, FilterSlope::fourPole);
    const BiquadCascade& cascade = lp.design(1000.0);
    // A four-pole slope is two biquads, each with an a0 of exactly 1.
    ASSERT_EQ(cascade.sectionCount, 2);
    EXPECT_EQ(cascade.sections[0].a0, 1.0);
    EXPECT_EQ(cascade.sections[1].a0, 1.0);
    EXPECT_NEAR(responseDb(cascade, 0.0), 0.0, 1e-9);
    EXPECT_NEAR(responseDb(cascade, 1000.0), halfPowerDb, 1e-4);
    EXPECT_NEAR(responseDb(cascade, 1000.0), -3.0, 0.02);
    // 4000 Hz is two octaves above the edge, so that slope predicts about -48 dB, leaving a 2 dB
    // margin on the check.
    EXPECT_LT(responseDb(cascade, 4000.0), -46.0); // 24 dB per octave beyond the edge
}

TEST(MultimodeFilterDesign, EveryLowAndHighPassSlopeIsHalfPowerAtItsEdge)
{
    for (FilterMode mode : {FilterMode::lowpass, FilterMode::highpass}) {
        for (FilterSlope slope :
             {FilterSlope::onePole, FilterSlope::twoPole, FilterSlope::fourPole}) {
            // Folds mode and slope into one number for the trace.
            SCOPED_TRACE(static_cast<int>(mode) * 10 + static_cast<int>(slope));
            Filter f(mode, slope);
            const BiquadCascade& cascade = f.design(2500.0);
            EXPECT_NEAR(responseDb(cascade, 2500.0), halfPowerDb, 1e-4);
            if (mode == FilterMode::lowpass)
                EXPECT_NEAR(responseDb(cascade, 0.0), 0.0, 1e-9);
            else
                EXPECT_NEAR(responseDb(cascade, 21000.0), 0.0, 0.05);
        }
    }
}

// The edges come from 2^(bw / 2), which the truncating pow gives a few ulps short of 2.
TEST(MultimodeFilterDesign, BandpassEdgesSitHalfTheBandwidthEitherSide)
{
    // A band-pass of 2 octaves around 1000 Hz is expected to be the low-pass at 2000 Hz followed
    // by the high-pass at 500 Hz, their sections laid end to end.
    for (FilterSlope slope : {FilterSlope::onePole, FilterSlope::fourPole}) {
        Filter bp(FilterMode::bandpass, slope);
        Filter lp(FilterMode::lowpass, slope);
        Filter hp(FilterMode::highpass, slope);
        const BiquadCascade& band = bp.design(1000.0, 2.0);
        const BiquadCascade& low = lp.design(2000.0);
        const BiquadCascade& high = hp.design(500.0);
        ASSERT_EQ(band.sectionCount, 2 * low.sectionCount);
        for (int32_t i = 0; i < low.sectionCount; ++i) {
            const auto k = static_cast<std::size_t>(i);
            expectNearCoefficients(band.sections[k], low.sections[k]);
            expectNearCoefficients(band.sections[k + static_cast<std::size_t>(low.sectionCount)],
                                   high.sections[k]);
        }
    }
}

TEST(MultimodeFilterDesign, EdgesAreLimitedToTwentyHertzAndNineTenthsOfNyquist)
{
    MultimodeFilter filter;
    filter.initFilter(false, true);
    filter.setFilterSampleRate(sampleRateHz);
    // Nine tenths of the 22050 Hz Nyquist: 0.45 * 44100 = 19845.
    EXPECT_EQ(filter.lowpassMaxHz, 19845.0);
    EXPECT_EQ(filter.highpassMaxHz, 19845.0);
    EXPECT_EQ(filter.peakMaxHz, 19845.0);
    EXPECT_EQ(filter.lowpassMinHz, 20.0);
    // The rate reaches the second cascade too.
    EXPECT_EQ(filter.cascades[1].sampleRate, sampleRateHz);
    filter.setFilterSampleRate(96000.0f);
    // At 96000 Hz nine tenths of Nyquist would be 43200, yet the limit is 22050, so an absolute
    // cap also applies.
    EXPECT_EQ(filter.lowpassMaxHz, 22050.0);

    struct Case {
        FilterMode mode;
        double requested;
        double limited;
    };
    const Case cases[] = {{FilterMode::lowpass, 30000.0, 19845.0},
                          {FilterMode::highpass, 30000.0, 19845.0},
                          {FilterMode::lowpass, 5.0, 20.0},
                          {FilterMode::highpass, 0.0, 20.0}};
    for (const Case& c : cases) {
        // Peak enabled, so three sections: two four-pole biquads and the peak, and the comparison
        // covers the peak as well.
        Filter over(c.mode, FilterSlope::fourPole, true);
        Filter at(c.mode, FilterSlope::fourPole, true);
        // Requests past a limit must yield the very coefficients of a request at the limit: 30000
        // becomes 19845, and 5 or 0 become 20.
        const BiquadCascade& limited = over.design(c.requested, 0.0, 6.0, 0.5);
        const BiquadCascade& exact = at.design(c.limited, 0.0, 6.0, 0.5);
        for (std::size_t i = 0; i < 3; ++i) // includes the peak
            expectSameCoefficients(limited.sections[i], exact.sections[i]);
    }

    // Two octaves around 1000 Hz put the edges at exactly 2000 and 500 Hz.
    Filter twoOctaves(FilterMode::bandpass, FilterSlope::twoPole);
    const BiquadCascade& octaveBand = twoOctaves.design(1000.0, 2.0);
    Filter at2000(FilterMode::lowpass, FilterSlope::twoPole);
    Filter at500(FilterMode::highpass, FilterSlope::twoPole);
    expectSameCoefficients(octaveBand.sections[0], at2000.design(2000.0).sections[0]);
    expectSameCoefficients(octaveBand.sections[1], at500.design(500.0).sections[0]);

    // Band-pass edges are limited one by one: 10 octaves around 1000 Hz.
    Filter wide(FilterMode::bandpass, FilterSlope::twoPole);
    Filter lp(FilterMode::lowpass, FilterSlope::twoPole);
    Filter hp(FilterMode::highpass, FilterSlope::twoPole);
    // Ten octaves put the upper edge at 1000 * 2^5 = 32000, clamped to 19845, and the lower at
    // 1000 / 32 = 31.25, which stays above 20.
    const BiquadCascade& band = wide.design(1000.0, 10.0);
    expectSameCoefficients(band.sections[0], lp.design(19845.0).sections[0]);
    expectSameCoefficients(band.sections[1], hp.design(1000.0 / 32.0).sections[0]);
}

TEST(PeakingSection, ZeroDecibelsIsUnityAndTheCentreGainIsTheSetting)
{
    BiquadSection flat;
    // Arguments are the centre as a fraction of the rate, the gain in dB and Q; at 0 dB numerator
    // and denominator coincide.
    peakingSection(flat, 1000.0 / fs, 0.0, 3.0);
    EXPECT_EQ(flat.b0, flat.a0);
    EXPECT_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b2, flat.a2);

    for (double gainDb : {12.0, -12.0}) {
        BiquadCascade cascade;
        cascade.sectionCount = 1;
        peakingSection(cascade.sections[0], 1000.0 / fs, gainDb, 2.0);
        // After normalizeSection the response at the centre equals the gain and DC stays at 0 dB,
        // for a boost and a cut alike.
        normalizeSection(cascade.sections[0]);
        EXPECT_NEAR(responseDb(cascade, 1000.0), gainDb, 1e-9);
        EXPECT_NEAR(responseDb(cascade, 0.0), 0.0, 1e-9);
    }
}

TEST(MultimodeFilterDesign, PeakWidthMapsToQualityFromOneHundredAndOneToOnePointOne)
{
    struct Case {
        double width;
        double q;
    };
    // The two ends of the width range: width 1 gives Q 1.1 and width 0 gives Q 101.1.
    for (const Case& c : {Case{1.0, 1.1}, Case{0.0, 101.1}}) {
        Filter f(FilterMode::lowpass, FilterSlope::twoPole, true);
        const BiquadCascade& cascade = f.design(1500.0, 0.0, 9.0, c.width);
        ASSERT_EQ(cascade.sectionCount, 2);
        BiquadSection expected;
        peakingSection(expected, 1500.0 / fs, 9.0, c.q);
        normalizeSection(expected);
        // With a two-pole low-pass the peak follows its single biquad as section 1.
        const BiquadSection& peak = cascade.sections[1];
        EXPECT_NEAR(peak.b0, expected.b0, 1e-12);
        EXPECT_NEAR(peak.b2, expected.b2, 1e-12);
        EXPECT_NEAR(peak.a2, expected.a2, 1e-12);
    }
}

TEST(MultimodeFilterDesign, SectionCountsPerModeSlopeAndPeak)
{
    struct Case {
        FilterMode mode;
        FilterSlope slope;
        bool peak;
        int32_t sections;
    };
    // Slope gives 1, 1 or 2 sections, band-pass doubles that for its two edges, and the peak adds
    // one.
    const Case cases[] = {
        {FilterMode::lowpass, FilterSlope::onePole, false, 1},
        {FilterMode::lowpass, FilterSlope::twoPole, true, 2},
        {FilterMode::highpass, FilterSlope::fourPole, false, 2},
        {FilterMode::highpass, FilterSlope::fourPole, true, 3},
        {FilterMode::bandpass, FilterSlope::onePole, false, 2},
        {FilterMode::bandpass, FilterSlope::twoPole, true, 3},
        {FilterMode::bandpass, FilterSlope::fourPole, false, 4},
        {FilterMode::bandpass, FilterSlope::fourPole, true, 5},
    };
    for (const Case& c : cases) {
        Filter f(c.mode, c.slope, c.peak);
        EXPECT_EQ(f.design(800.0, 1.0, 6.0, 0.5).sectionCount, c.sections)
            << static_cast<int>(c.mode) << " " << static_cast<int>(c.slope) << " " << c.peak;
    }
}

// Values outside the enumerations cannot index past the prototypes: they design a one-pole
// low-pass.
TEST(MultimodeFilterDesign, UnknownModeAndSlopeFallBackToOnePoleLowpass)
{
    // 9 and -3 lie outside both enumerations.
    Filter odd(static_cast<FilterMode>(9), static_cast<FilterSlope>(-3), true);
    Filter plain(FilterMode::lowpass, FilterSlope::onePole, true);
    const BiquadCascade& oddDesign = odd.design(700.0, 1.0, 3.0, 0.5);
    const BiquadCascade& plainDesign = plain.design(700.0, 1.0, 3.0, 0.5);
    // A one-pole low-pass plus the peak.
    ASSERT_EQ(oddDesign.sectionCount, 2);
    expectSameCoefficients(oddDesign.sections[0], plainDesign.sections[0]);
    expectSameCoefficients(oddDesign.sections[1], plainDesign.sections[1]);
}

// Designing into the targets leaves the current sections alone; the next process ramps to them.
TEST(MultimodeFilterDesign, TargetsRampDuringTheNextBlock)
{
    Filter f(FilterMode::lowpass, FilterSlope::fourPole, true);
    BiquadCascade& cascade = f.design(1000.0, 0.0, 6.0, 0.5);
    // Copy of the peak section, taken before the target design.
    const BiquadSection before = cascade.sections[2];
    f.filter.designFilter(cascade.targets, cascade, 1200.0, 0.0, 6.0, 0.5);
    EXPECT_EQ(cascade.sections[2].b1, before.b1);
    float block[256] = {};
    // A silent 256-frame block is enough to drive the ramp; by its end the section is within 1e-6
    // of the target.
    cascade.process(block, block, 256);
    EXPECT_NE(cascade.sections[2].b1, before.b1);
    EXPECT_NEAR(cascade.sections[2].b1, cascade.targets[2].b1, 1e-6);
}

TEST(MultimodeFilterLifecycle, InitAndResetClearStateAndRequestDirectCoefficients)
{
    MultimodeFilter filter;
    filter.initFilter(true, false);
    EXPECT_TRUE(filter.keyTracking);
    EXPECT_FALSE(filter.peakEnabled);
    EXPECT_TRUE(filter.needsInit);

    filter.setFilterSampleRate(sampleRateHz);
    BiquadCascade& cascade = filter.cascades[1];
    filter.designFilter(cascade.sections, cascade, 500.0, 0.0, 0.0, 0.0);
    // A unit impulse, first frame 1 and the rest 0, leaves nonzero memory in section 0.
    float impulse[8] = {1.0f};
    cascade.process(impulse, impulse, 8);
    EXPECT_NE(cascade.sections[0].state1, 0.0);
    // Clears needsInit and sets a gain so the reset and re-init below have something to undo.
    filter.needsInit = false;
    filter.filterGain.current = 0.7f;

    // resetFilter clears the section memories and sets needsInit again, but keeps the designed
    // coefficients.
    filter.resetFilter();
    EXPECT_TRUE(filter.needsInit);
    EXPECT_EQ(cascade.sections[0].state1, 0.0);
    EXPECT_EQ(cascade.sections[0].state2, 0.0);
    EXPECT_NE(cascade.sections[0].b0, 0.0); // coefficients stay

    // initFilter goes further: it zeroes the current gain and the section count and takes the new
    // peak flag.
    filter.initFilter(false, true);
    EXPECT_EQ(filter.filterGain.current, 0.0f);
    EXPECT_EQ(filter.cascades[1].sectionCount, 0);
    EXPECT_TRUE(filter.peakEnabled);
}

} // namespace
} // namespace synth
