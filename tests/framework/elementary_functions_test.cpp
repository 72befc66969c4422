// The engine's sine, cosine, tangent, e^x, logarithms and powers where the result is exact or
// defined by convention: zeros, ones, whole powers, infinities and NaN, in both rounding modes.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "framework/exponential.h"
#include "framework/lanes.h"
#include "framework/logarithm.h"
#include "framework/power.h"
#include "framework/trigonometric.h"
#include "support/rounding_modes.h"

namespace synth {
namespace {

using test::bitsOf;
using test::modeName;
using test::roundingModes;
using test::RoundingScope;

constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double largest = std::numeric_limits<double>::max();
constexpr double smallestSubnormal = std::numeric_limits<double>::denorm_min();

// Every function is called with two arguments. The one-argument ones are wrapped by adapters that
// ignore y.
struct Case {
    const char* name;
    double (*function)(double, double);
    double x;
    double y;
    double nearest;   // expected in round-to-nearest
    double truncated; // expected in round-toward-zero
};

double sine(double x, double)
{
    return sinOf(x);
}
double cosine(double x, double)
{
    return cosOf(x);
}
double tangent(double x, double)
{
    return tanOf(x);
}
double exponential(double x, double)
{
    return expOf(x);
}
double logarithm(double x, double)
{
    return logOf(x);
}
double commonLogarithm(double x, double)
{
    return log10Of(x);
}

// Expected results per rounding mode. Round-toward-zero turns overflow into the largest finite
// double instead of infinity (exp(710), 2^1024, 10^400). pow(x, 0) and pow(1, y) give 1 even for
// NaN.
const Case cases[] = {
    {"sin", sine, 0.0, 0, 0.0, 0.0},
    {"sin", sine, -0.0, 0, -0.0, -0.0},
    {"sin", sine, infinity, 0, nan, nan},
    {"sin", sine, -infinity, 0, nan, nan},
    {"sin", sine, nan, 0, nan, nan},
    {"sin", sine, smallestSubnormal, 0, smallestSubnormal, smallestSubnormal},
    {"cos", cosine, 0.0, 0, 1.0, 1.0},
    {"cos", cosine, -0.0, 0, 1.0, 1.0},
    {"cos", cosine, infinity, 0, nan, nan},
    {"cos", cosine, nan, 0, nan, nan},
    {"tan", tangent, 0.0, 0, 0.0, 0.0},
    {"tan", tangent, -0.0, 0, -0.0, -0.0},
    {"tan", tangent, -infinity, 0, nan, nan},
    {"tan", tangent, nan, 0, nan, nan},
    {"exp", exponential, 0.0, 0, 1.0, 1.0},
    {"exp", exponential, -0.0, 0, 1.0, 1.0},
    {"exp", exponential, infinity, 0, infinity, infinity},
    {"exp", exponential, -infinity, 0, 0.0, 0.0},
    {"exp", exponential, nan, 0, nan, nan},
    {"exp", exponential, 710.0, 0, infinity, largest},
    {"exp", exponential, 1e300, 0, infinity, largest},
    {"exp", exponential, -746.0, 0, 0.0, 0.0},
    {"exp", exponential, -1e300, 0, 0.0, 0.0},
    {"log", logarithm, 1.0, 0, 0.0, 0.0},
    {"log", logarithm, 0.0, 0, -infinity, -infinity},
    {"log", logarithm, -0.0, 0, -infinity, -infinity},
    {"log", logarithm, infinity, 0, infinity, infinity},
    {"log", logarithm, -1.0, 0, nan, nan},
    {"log", logarithm, -infinity, 0, nan, nan},
    {"log", logarithm, -smallestSubnormal, 0, nan, nan},
    {"log", logarithm, nan, 0, nan, nan},
    {"log10", commonLogarithm, 1.0, 0, 0.0, 0.0},
    {"log10", commonLogarithm, 0.0, 0, -infinity, -infinity},
    {"log10", commonLogarithm, infinity, 0, infinity, infinity},
    {"log10", commonLogarithm, -2.0, 0, nan, nan},
    {"pow", powOf, 0.3, 1.0, 0.3, 0.3},
    {"pow", powOf, -7.25, 1.0, -7.25, -7.25},
    {"pow", powOf, smallestSubnormal, 1.0, smallestSubnormal, smallestSubnormal},
    {"pow", powOf, nan, 0.0, 1.0, 1.0},
    {"pow", powOf, 0.3, -0.0, 1.0, 1.0},
    {"pow", powOf, 1.0, nan, 1.0, 1.0},
    {"pow", powOf, 1.0, infinity, 1.0, 1.0},
    {"pow", powOf, nan, 2.0, nan, nan},
    {"pow", powOf, 2.0, nan, nan, nan},
    {"pow", powOf, 3.0, 2.0, 9.0, 9.0},
    {"pow", powOf, -2.0, 3.0, -8.0, -8.0},
    {"pow", powOf, -2.0, 2.0, 4.0, 4.0},
    {"pow", powOf, -2.0, -3.0, -0.125, -0.125},
    {"pow", powOf, 1.5, 4.0, 5.0625, 5.0625},
    {"pow", powOf, 4.0, 0.5, 2.0, 2.0},
    {"pow", powOf, 0.25, -1.5, 8.0, 8.0},
    {"pow", powOf, 2.0, -1074.0, smallestSubnormal, smallestSubnormal},
    {"pow", powOf, 2.0, 1024.0, infinity, largest},
    {"pow", powOf, -8.0, 1.0 / 3.0, nan, nan},
    {"pow", powOf, 0.0, -1.0, infinity, infinity},
    {"pow", powOf, -0.0, -1.0, -infinity, -infinity},
    {"pow", powOf, -0.0, -2.0, infinity, infinity},
    {"pow", powOf, -0.0, 3.0, -0.0, -0.0},
    {"pow", powOf, -0.0, 2.0, 0.0, 0.0},
    {"pow", powOf, 0.0, 0.5, 0.0, 0.0},
    {"pow", powOf, infinity, -1.0, 0.0, 0.0},
    {"pow", powOf, infinity, 0.5, infinity, infinity},
    {"pow", powOf, -infinity, 3.0, -infinity, -infinity},
    {"pow", powOf, -infinity, -3.0, -0.0, -0.0},
    {"pow", powOf, -infinity, 2.0, infinity, infinity},
    {"pow", powOf, 0.5, infinity, 0.0, 0.0},
    {"pow", powOf, 0.5, -infinity, infinity, infinity},
    {"pow", powOf, 2.0, infinity, infinity, infinity},
    {"pow", powOf, 2.0, -infinity, 0.0, 0.0},
    {"pow", powOf, -1.0, infinity, 1.0, 1.0},
    {"pow", powOf, 10.0, 400.0, infinity, largest},
    {"pow", powOf, 10.0, -400.0, 0.0, 0.0},
};

TEST(ElementaryFunctions, ExactAndConventionalValuesInBothRoundingModes)
{
    for (int mode : roundingModes) {
        RoundingScope scope(mode);
        for (const Case& c : cases) {
            const double result = c.function(c.x, c.y);
            const double expected = mode == FE_TONEAREST ? c.nearest : c.truncated;
            const std::string where = std::string(c.name) + "(" + std::to_string(c.x) + ", " +
                                      std::to_string(c.y) + "), " + modeName(mode);
            // NaN is checked with isnan alone, leaving sign and payload free. Every other result
            // is compared by bits, so the sign of zero counts.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(result)) << where << " gives " << result;
            else
                EXPECT_EQ(bitsOf(result), bitsOf(expected)) << where << " gives " << result;
        }
    }
}

// The powers the engine takes for decibels and octaves, where the result is a double.
TEST(ElementaryFunctions, WholePowersOfTenAndEveryPowerOfTwoAreExact)
{
    // 10^22 is the largest power of ten that a double holds exactly. Up to it, repeated
    // multiplication by 10 is exact and serves as the reference.
    constexpr int largestExactPowerOfTen = 22;
    for (int mode : roundingModes) {
        RoundingScope scope(mode);
        double power = 1.0;
        for (int k = 0; k <= largestExactPowerOfTen; ++k) {
            EXPECT_EQ(powOf(10.0, k), power) << modeName(mode) << ", 10^" << k;
            power *= 10.0;
        }
        // Every exponent from the smallest subnormal to the largest finite power is checked, both
        // as 2^k and as 0.5^-k.
        for (int k = -1074; k <= 1023; ++k) {
            ASSERT_EQ(bitsOf(powOf(2.0, k)), bitsOf(std::ldexp(1.0, k)))
                << modeName(mode) << ", 2^" << k;
            ASSERT_EQ(bitsOf(powOf(0.5, -k)), bitsOf(std::ldexp(1.0, k)))
                << modeName(mode) << ", 2^" << k;
        }
        // Half and quarter octaves of 2^k are rounded once, as 2^x is.
        EXPECT_EQ(powOf(2.0, 0.5), std::sqrt(2.0)) << modeName(mode);
        // 4^0.25 must round to the same double as the square root of 2.
        EXPECT_EQ(powOf(4.0, 0.25), std::sqrt(2.0)) << modeName(mode);
    }
}

// The kernels are written once over the lane type; two lanes must give each lane the bits of the
// one-lane instance, in both rounding modes.
TEST(ElementaryFunctions, KernelsInTwoLanesGiveTheOneLaneBits)
{
    using double_double::Pair;
    using Lanes = DoubleLanes<2>;
    constexpr int pairCount = 200'000;
    constexpr double quarterTurn = 0.8;     // a little beyond pi/4
    constexpr double exponentSpan = 0.0056; // a little beyond ln2/128
    constexpr double logarithmSpan = 0.0057;
    constexpr uint64_t seed = 11u;
    // A fixed seed gives the same 200,000 pairs on every run.
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Packs two doubles into one two-lane value: the first into lane 0, the second into lane 1.
    auto lanes = [](double first, double second) {
        const double values[2] = {first, second};
        return lanesFrom<Lanes>(values);
    };
    auto lane = [](Lanes value, int index) { return laneValue(value, index); };
    // Compares both the high and low words of each lane against the matching one-lane result, bit
    // for bit.
    auto expectSame = [&](Pair<Lanes> two, Pair<double> first, Pair<double> second,
                          const char* kernel, int mode) {
        ASSERT_EQ(bitsOf(lane(two.high, 0)), bitsOf(first.high))
            << kernel << ", " << modeName(mode);
        ASSERT_EQ(bitsOf(lane(two.low, 0)), bitsOf(first.low)) << kernel << ", " << modeName(mode);
        ASSERT_EQ(bitsOf(lane(two.high, 1)), bitsOf(second.high))
            << kernel << ", " << modeName(mode);
        ASSERT_EQ(bitsOf(lane(two.low, 1)), bitsOf(second.low)) << kernel << ", " << modeName(mode);
    };
    for (int mode : roundingModes) {
        RoundingScope scope(mode);
        for (int i = 0; i < pairCount; ++i) {
            const double a = unit(random);
            const double b = unit(random);
            // The low words are scaled far below the high words, as a double-double's low word is,
            // with opposite signs in the two lanes.
            const double aLow = a * 0x1p-54;
            const double bLow = b * -0x1p-55;
            const Pair<double> angleA{a * quarterTurn, aLow};
            const Pair<double> angleB{b * quarterTurn, bLow};
            const Pair<Lanes> angles{lanes(angleA.high, angleB.high), lanes(aLow, bLow)};
            expectSame(trigonometric_detail::reducedSine(angles),
                       trigonometric_detail::reducedSine(angleA),
                       trigonometric_detail::reducedSine(angleB), "sine", mode);
            expectSame(trigonometric_detail::reducedCosine(angles),
                       trigonometric_detail::reducedCosine(angleA),
                       trigonometric_detail::reducedCosine(angleB), "cosine", mode);
            // The exponential kernel's inputs are scaled as a pair to a little beyond its reduced
            // interval.
            const Pair<double> smallA{a * exponentSpan, aLow * exponentSpan};
            const Pair<double> smallB{b * exponentSpan, bLow * exponentSpan};
            const Pair<Lanes> small{lanes(smallA.high, smallB.high), lanes(smallA.low, smallB.low)};
            expectSame(exponential_detail::reducedExponentialMinusOne(small),
                       exponential_detail::reducedExponentialMinusOne(smallA),
                       exponential_detail::reducedExponentialMinusOne(smallB), "e^r - 1", mode);
            // The logarithm kernel's inputs are scaled as a pair, near zero on both sides.
            const Pair<double> nearA{a * logarithmSpan, aLow * logarithmSpan};
            const Pair<double> nearB{b * logarithmSpan, bLow * logarithmSpan};
            const Pair<Lanes> near{lanes(nearA.high, nearB.high), lanes(nearA.low, nearB.low)};
            expectSame(logarithm_detail::reducedLogarithmOnePlus(near),
                       logarithm_detail::reducedLogarithmOnePlus(nearA),
                       logarithm_detail::reducedLogarithmOnePlus(nearB), "ln(1 + r)", mode);
        }
    }
}

} // namespace
} // namespace synth
