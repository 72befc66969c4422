// Equiripple low-pass designs: the two the synthesizer uses, array reuse, degenerate band layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "dsp/fir_design.h"

namespace synth {
namespace {

// Zero-phase amplitude of a symmetric filter at frequency f (relative to the sample rate).
double amplitudeAt(const FirTaps& record, double f)
{
    const double centre = (record.tapCount - 1) / 2.0;
    double sum = 0.0;
    for (int n = 0; n < record.tapCount; ++n)
        sum += static_cast<double>(record.taps[n]) *
               std::cos(2.0 * std::numbers::pi * f * (n - centre));
    return sum;
}

FirDesignReport designResamplingFilter(FirTaps& record)
{
    return designLowpassFir(record, 31, 1, 0.0625f, 0.0625f, -60.0f, 1.22f);
}

TEST(FirDesign, ResamplingFilterMeetsItsBands)
{
    FirTaps record;
    const FirDesignReport report = designResamplingFilter(record);

    EXPECT_EQ(report.gridSize, 224);
    EXPECT_TRUE(report.converged);
    EXPECT_LE(report.iterations, 7);
    ASSERT_EQ(record.tapCount, 31);
    for (int n = 0; n < 15; ++n) {
        EXPECT_EQ(record.tapsDouble[n], record.tapsDouble[30 - n]) << "tap " << n;
        EXPECT_EQ(record.taps[n], record.taps[30 - n]) << "tap " << n;
    }
    EXPECT_NEAR(record.taps[15], 0.1633644f, 1e-7);
    EXPECT_NEAR(record.taps[0], -0.0003319f, 1e-7);
    EXPECT_EQ(record.taps[31], 0.0f);
    EXPECT_EQ(record.tapsDouble[31], 0.0);

    EXPECT_NEAR(amplitudeAt(record, 0.0), 0.871, 0.001);
    EXPECT_NEAR(amplitudeAt(record, 0.0625), 0.871, 0.001);
    // The equiripple level is 0.00098; between grid points the response may rise a little above it.
    constexpr int stopbandSamples = 3000;
    double worst = 0.0;
    for (int i = 0; i <= stopbandSamples; ++i)
        worst =
            std::fmax(worst, std::fabs(amplitudeAt(record, 0.125 + 0.375 * i / stopbandSamples)));
    EXPECT_LT(worst, 0.00101);
}

TEST(FirDesign, InterpolatorTableFilterConverges)
{
    FirTaps record;
    const FirDesignReport report =
        designLowpassFir(record, 767, 2, 0.00703125f, 0.005078125f, -85.0f, 0.08f);

    EXPECT_EQ(report.gridSize, 6081);
    EXPECT_TRUE(report.converged);
    EXPECT_LE(report.iterations, 13);
    ASSERT_EQ(record.tapCount, 767);
    double sum = 0.0;
    for (int n = 0; n < 767; ++n)
        sum += record.tapsDouble[n];
    EXPECT_NEAR(sum, 0.9946, 0.0001);
    for (int n = 0; n < 383; ++n)
        EXPECT_EQ(record.tapsDouble[n], record.tapsDouble[766 - n]) << "tap " << n;
    for (int n = 767; n < 769; ++n) {
        EXPECT_EQ(record.taps[n], 0.0f);
        EXPECT_EQ(record.tapsDouble[n], 0.0);
    }
}

TEST(FirDesign, RecordArraysAreReusedOnlyForTheSameLength)
{
    FirTaps record;
    designResamplingFilter(record);
    const float* taps = record.taps;
    const double* tapsDouble = record.tapsDouble;
    const float centre = record.taps[15];

    designResamplingFilter(record);
    EXPECT_EQ(record.taps, taps);
    EXPECT_EQ(record.tapsDouble, tapsDouble);
    EXPECT_EQ(record.taps[15], centre);

    // More trailing zeros than the arrays hold: they must grow rather than be overrun.
    designLowpassFir(record, 31, 9, 0.0625f, 0.0625f, -60.0f, 1.22f);
    EXPECT_EQ(record.tapCount, 31);
    EXPECT_GE(record.capacity, 40);
    EXPECT_EQ(record.taps[15], centre);
    for (int n = 31; n < 40; ++n)
        EXPECT_EQ(record.taps[n], 0.0f) << "entry " << n;

    designLowpassFir(record, 21, 3, 0.0625f, 0.0625f, -60.0f, 1.22f);
    EXPECT_EQ(record.tapCount, 21);
    EXPECT_EQ(record.taps[0], record.taps[20]);
    EXPECT_NE(record.taps[10], 0.0f);
    for (int n = 21; n < 24; ++n) {
        EXPECT_EQ(record.taps[n], 0.0f) << "entry " << n;
        EXPECT_EQ(record.tapsDouble[n], 0.0) << "entry " << n;
    }
}

// Band layouts the exchange cannot solve normally. Each must stay inside its arrays and end.
struct DegenerateCase {
    const char* name;
    int tapCount;
    int trailingZeros;
    float passbandEdge;
    float transitionWidth;
    int expectedTapCount;
    bool expectAllZero;
};

class FirDesignDegenerate : public ::testing::TestWithParam<DegenerateCase> {};

TEST_P(FirDesignDegenerate, StaysInBoundsAndWritesTheTrailingZeros)
{
    const DegenerateCase& c = GetParam();
    FirTaps record; // fresh: tapCount 0 and no arrays
    designLowpassFir(record, c.tapCount, c.trailingZeros, c.passbandEdge, c.transitionWidth, -60.0f,
                     1.22f);

    ASSERT_EQ(record.tapCount, c.expectedTapCount);
    ASSERT_NE(record.taps, nullptr);
    for (int n = 0; n < record.tapCount; ++n) {
        EXPECT_TRUE(std::isfinite(record.tapsDouble[n])) << "tap " << n;
        if (c.expectAllZero) {
            EXPECT_EQ(record.tapsDouble[n], 0.0) << "tap " << n;
        }
    }
    for (int n = record.tapCount; n < record.tapCount + c.trailingZeros; ++n) {
        EXPECT_EQ(record.taps[n], 0.0f) << "entry " << n;
        EXPECT_EQ(record.tapsDouble[n], 0.0) << "entry " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    BandLayouts, FirDesignDegenerate,
    ::testing::Values(
        // No taps: only the zeros are written, into arrays that a fresh record does not have yet.
        DegenerateCase{"NoTaps", 0, 3, 0.1f, 0.1f, 0, true},
        DegenerateCase{"NegativeTapCount", -5, 2, 0.1f, 0.1f, 0, true},
        // An empty pass band has no last point to pin; the all-zero error has no extrema.
        DegenerateCase{"EmptyPassBand", 31, 1, 0.0f, 0.1f, 31, true},
        // Five grid points cannot hold 17 extremal frequencies.
        DegenerateCase{"GridSmallerThanExtremalSet", 31, 1, 0.0f, 0.49f, 31, true},
        // The stop band starts beyond Nyquist and vanishes.
        DegenerateCase{"StopBandBeyondNyquist", 31, 1, 0.6f, 0.1f, 31, false},
        DegenerateCase{"SingleTap", 1, 1, 0.1f, 0.1f, 1, false}),
    [](const ::testing::TestParamInfo<DegenerateCase>& info) {
        return std::string(info.param.name);
    });

TEST(FirDesign, NoiseLevelErrorWithManyExtremaYieldsAnImpulse)
{
    // Without a stop band the best filter is a unit impulse and the error is rounding noise,
    // whose local extrema outnumber twice the extremal set.
    FirTaps record;
    designLowpassFir(record, 15, 0, 0.3f, 0.2f, -60.0f, 1.22f);
    for (int n = 0; n < 15; ++n)
        EXPECT_NEAR(record.tapsDouble[n], n == 7 ? 1.0 : 0.0, 1e-9) << "tap " << n;
}

} // namespace
} // namespace synth
