// The engine's power of two: exact whole powers and one-ulp accuracy in both rounding modes,
// measured against a long double reference.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "framework/exp2_of.h"
#include "support/rounding_modes.h"
#include "support/ulp_accounting.h"

namespace synth {
namespace {

using test::account;
using test::bitsOf;
using test::ErrorSummary;
using test::modeName;
using test::Reference;
using test::referenceFrom;
using test::roundingModes;
using test::RoundingScope;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr int smallestSubnormalExponent = -1074;
constexpr int largestExponent = 1023;

TEST(Exp2Of, WholeExponentsAreExactPowersOfTwo)
{
    for (int mode : roundingModes) {
        RoundingScope scope(mode);
        for (int k = smallestSubnormalExponent; k <= largestExponent; ++k)
            ASSERT_EQ(bitsOf(exp2Of(k)), bitsOf(std::ldexp(1.0, k))) << modeName(mode) << ", " << k;
        // Whole octaves of the pitch formula: 69 -> 440 Hz, 81 -> 880, 57 -> 220, 45 -> 110.
        EXPECT_EQ(exp2Of((81.0 - 69.0) / 12.0) * 440.0, 880.0) << modeName(mode);
        EXPECT_EQ(exp2Of((57.0 - 69.0) / 12.0) * 440.0, 220.0) << modeName(mode);
        EXPECT_EQ(exp2Of((45.0 - 69.0) / 12.0) * 440.0, 110.0) << modeName(mode);
        EXPECT_EQ(exp2Of(-0.0), 1.0) << modeName(mode);
    }
}

TEST(Exp2Of, LimitsFollowTheRoundingMode)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    RoundingScope toNearest(FE_TONEAREST);
    EXPECT_EQ(exp2Of(1024.0), infinity);
    EXPECT_EQ(exp2Of(infinity), infinity);
    EXPECT_EQ(bitsOf(exp2Of(-1075.5)), bitsOf(0.0));
    EXPECT_EQ(bitsOf(exp2Of(-infinity)), bitsOf(0.0));
    EXPECT_TRUE(std::isnan(exp2Of(nan)));
    std::fesetround(FE_TOWARDZERO);
    EXPECT_EQ(exp2Of(1024.0), std::numeric_limits<double>::max());
    EXPECT_EQ(exp2Of(infinity), std::numeric_limits<double>::max());
    EXPECT_EQ(bitsOf(exp2Of(-1074.5)), bitsOf(0.0));
    EXPECT_TRUE(std::isnan(exp2Of(-nan)));
}

// Arguments by region: the pitch and corner range in fine detail, the reduced interval itself,
// tiny magnitudes spaced logarithmically, the envelopes' long slopes, and close neighbours of
// the half-integers where the reduction changes its whole part.
std::vector<double> sampledArguments()
{
    constexpr int pitchCount = 2'000'000;
    constexpr int reducedCount = 1'000'000;
    constexpr int tinyCount = 500'000;
    constexpr int wideCount = 500'000;
    constexpr int seamCount = 500'000;
    constexpr double pitchSpan = 8.0; // octaves either side of 440 Hz
    constexpr double tinyExponent = -60.0;
    constexpr double wideSpan = 1000.0;
    constexpr int seamSpan = 20;
    constexpr double seamWidth = 1e-9;
    constexpr uint64_t seed = 20261213u;

    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::bernoulli_distribution negative(0.5);
    std::vector<double> arguments;
    arguments.reserve(pitchCount + reducedCount + tinyCount + wideCount + seamCount);
    for (int i = 0; i < pitchCount; ++i)
        arguments.push_back(pitchSpan * (2.0 * unit(random) - 1.0));
    for (int i = 0; i < reducedCount; ++i)
        arguments.push_back(unit(random) - 0.5);
    for (int i = 0; i < tinyCount; ++i) {
        const double magnitude = std::exp2(tinyExponent * unit(random));
        arguments.push_back(negative(random) ? -magnitude : magnitude);
    }
    for (int i = 0; i < wideCount; ++i)
        arguments.push_back(wideSpan * (2.0 * unit(random) - 1.0));
    for (int i = 0; i < seamCount; ++i) {
        const int whole = static_cast<int>(unit(random) * 2 * seamSpan) - seamSpan;
        arguments.push_back(whole + 0.5 + seamWidth * (2.0 * unit(random) - 1.0));
    }
    return arguments;
}

// 2^x from the long double reference. The reduction to |u| <= 1/2 is exact, so the reference
// keeps its full precision everywhere.
Reference referenceFor(double x)
{
    RoundingScope toNearest(FE_TONEAREST);
    const double whole = std::nearbyint(x);
    const long double u = static_cast<long double>(x) - static_cast<long double>(whole);
    return referenceFrom(std::ldexp(exp2l(u), static_cast<int>(whole)));
}

void print(const char* name, int mode, const ErrorSummary& s, std::size_t count)
{
    std::printf("%s, %s: max %.5f ulp (worst at %a), %lld step(s) from the correctly rounded "
                "value, %.4f %% correctly rounded\n",
                name, modeName(mode), s.maxUlps, s.worstArgument,
                static_cast<long long>(s.maxRoundedDistance),
                100.0 * static_cast<double>(s.correctlyRounded) / static_cast<double>(count));
}

// The C library's exp2 and pow(2, x) are measured alongside for comparison only: their
// figures depend on the machine's library.
TEST(Exp2Of, WithinOneUlpOverFourAndAHalfMillionArgumentsInBothRoundingModes)
{
    const std::vector<double> arguments = sampledArguments();
    std::vector<Reference> references;
    references.reserve(arguments.size());
    for (double x : arguments)
        references.push_back(referenceFor(x));
    for (int mode : roundingModes) {
        ErrorSummary ours;
        ErrorSummary libraryExp2;
        ErrorSummary libraryPow;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const double x = arguments[i];
            double results[3];
            {
                RoundingScope scope(mode);
                results[0] = exp2Of(x);
                results[1] = std::exp2(x);
                results[2] = std::pow(2.0, x);
            }
            account(ours, x, results[0], references[i], mode);
            account(libraryExp2, x, results[1], references[i], mode);
            account(libraryPow, x, results[2], references[i], mode);
        }
        print("ours", mode, ours, arguments.size());
        print("the C library's exp2", mode, libraryExp2, arguments.size());
        print("the C library's pow(2, x)", mode, libraryPow, arguments.size());
        EXPECT_LE(ours.maxRoundedDistance, 1) << modeName(mode);
        // A value good to a small fraction of an ulp before its last rounding; the bounds
        // allow for the reference's own error (a 64-bit significand on x86-64).
        EXPECT_LT(ours.maxUlps, mode == FE_TONEAREST ? 0.502 : 1.002) << modeName(mode);
        EXPECT_GT(static_cast<double>(ours.correctlyRounded),
                  0.999 * static_cast<double>(arguments.size()))
            << modeName(mode);
    }
}

} // namespace
} // namespace synth
