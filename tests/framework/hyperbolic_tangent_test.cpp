// The engine's hyperbolic tangent: exact limits, one-ulp accuracy in both rounding modes, and two
// lanes that match the single-value bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "framework/hyperbolic_tangent.h"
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
constexpr double smallestSubnormal = std::numeric_limits<double>::denorm_min();
// The largest double below 2^-28. The limit cases expect every argument up to this magnitude, and
// every smaller one listed, to come back unchanged with its sign.
constexpr double largestBelowTinyLimit = 0x1.fffffffffffffp-28;

TEST(HyperbolicTangent, LimitsAreExact)
{
    struct Case {
        double x;
        double expected;
    };
    // Each case is checked in every rounding mode, including the truncating one, so the results
    // must be exact rather than within an ulp. Tiny arguments come back as themselves, including
    // -0.0 and the smallest subnormal. Magnitudes from 22 up to infinity give exactly ±1.
    const Case cases[] = {
        {0.0, 0.0},
        {-0.0, -0.0},
        {smallestSubnormal, smallestSubnormal},
        {-smallestSubnormal, -smallestSubnormal},
        {0x1p-60, 0x1p-60},
        {-largestBelowTinyLimit, -largestBelowTinyLimit},
        {largestBelowTinyLimit, largestBelowTinyLimit},
        {22.0, 1.0},
        {-22.0, -1.0},
        {1e300, 1.0},
        {-std::numeric_limits<double>::max(), -1.0},
        {infinity, 1.0},
        {-infinity, -1.0},
    };
    for (int mode : roundingModes) {
        RoundingScope scope(mode);
        for (const Case& c : cases) {
            EXPECT_EQ(bitsOf(hyperbolicTangent(c.x)), bitsOf(c.expected))
                << modeName(mode) << ", x = " << c.x;
            // The lanes get x and -x, so the second lane also checks odd symmetry. For x = -0.0
            // the second lane receives +0.0 and must return +0.0, which is -expected.
            const DoublePair pair = hyperbolicTangentPair(c.x, -c.x);
            EXPECT_EQ(bitsOf(pair.first), bitsOf(c.expected)) << modeName(mode) << ", x = " << c.x;
            EXPECT_EQ(bitsOf(pair.second), bitsOf(-c.expected))
                << modeName(mode) << ", x = " << -c.x;
        }
        // NaN is checked with isnan rather than by bits, so neither its sign nor its payload is
        // pinned down. The pair calls check that a NaN lane stays NaN while the other lane holds
        // an ordinary 0.5.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        EXPECT_TRUE(std::isnan(hyperbolicTangent(nan))) << modeName(mode);
        EXPECT_TRUE(std::isnan(hyperbolicTangent(-nan))) << modeName(mode);
        EXPECT_TRUE(std::isnan(hyperbolicTangentPair(0.5, nan).second)) << modeName(mode);
        EXPECT_TRUE(std::isnan(hyperbolicTangentPair(nan, 0.5).first)) << modeName(mode);
    }
}

// Arguments over everything the ladders and the waveshaper feed in, by region: tiny to small
// magnitudes spaced logarithmically, the busy middle, the approach to saturation, and close
// neighbours of the points where the argument reduction changes its multiple of ln2 / 2, where
// the reduced argument is largest. Signs are random.
std::vector<double> denseArguments()
{
    // The four counts add up to 10,000,000, the figure in the accuracy test's name, and the
    // reserve below sizes the vector for exactly that many.
    constexpr int smallCount = 2'000'000;
    constexpr int middleCount = 4'000'000;
    constexpr int saturationCount = 2'000'000;
    constexpr int seamCount = 2'000'000;
    constexpr double smallestExponent = -28.0;
    constexpr double middleStart = 0.125;
    constexpr double middleEnd = 4.0;
    constexpr double saturationEnd = 23.0;
    constexpr double halfLn2 = 0.34657359027997264;
    constexpr int seamCountUpToSaturation = 64;
    constexpr double seamWidth = 1e-12;
    // A fixed seed gives the same argument set on every run, so a printed worst argument can be
    // reproduced.
    constexpr uint64_t seed = 20261213u;

    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::bernoulli_distribution negative(0.5);
    std::vector<double> arguments;
    arguments.reserve(smallCount + middleCount + saturationCount + seamCount);
    auto add = [&](double magnitude) {
        arguments.push_back(negative(random) ? -magnitude : magnitude);
    };
    for (int i = 0; i < smallCount; ++i)
        add(std::exp2(smallestExponent * unit(random)));
    for (int i = 0; i < middleCount; ++i)
        add(middleStart + (middleEnd - middleStart) * unit(random));
    for (int i = 0; i < saturationCount; ++i)
        add(middleEnd + (saturationEnd - middleEnd) * unit(random));
    for (int i = 0; i < seamCount; ++i) {
        // i % 64 cycles through the seams, so each of the 64 gets exactly 2,000,000 / 64 = 31,250
        // arguments.
        const int seam = i % seamCountUpToSaturation;
        // Seams sit at odd multiples of ln2 / 4, each jittered by at most ±1e-12. Seam 0 lands
        // near 0.1733 and seam 63 near 63.5 × 0.34657 ≈ 22.007, just past the 22 at which the
        // limit test expects ±1.
        add((seam + 0.5) * halfLn2 + seamWidth * (2.0 * unit(random) - 1.0));
    }
    return arguments;
}

// tanh(x) from the 64-bit long double reference.
Reference referenceFor(double x)
{
    // The reference is always taken in round-to-nearest, whatever mode the caller holds, so the
    // same reference serves both modes under test.
    RoundingScope toNearest(FE_TONEAREST);
    return referenceFrom(tanhl(static_cast<long double>(x)));
}

TEST(HyperbolicTangent, WithinOneUlpOverTenMillionArgumentsInBothRoundingModes)
{
    // Work goes in chunks of 65,536 arguments, so only one chunk of references and results is
    // stored at a time. std::min at the loop head shortens the final, partial chunk.
    constexpr size_t chunkSize = 1 << 16;
    const std::vector<double> arguments = denseArguments();
    ErrorSummary ours[2];
    ErrorSummary library[2];
    std::vector<Reference> references(chunkSize);
    std::vector<double> oursResults[2];
    std::vector<double> libraryResults[2];
    for (int m = 0; m < 2; ++m) {
        oursResults[m].resize(chunkSize);
        libraryResults[m].resize(chunkSize);
    }
    for (size_t start = 0; start < arguments.size(); start += chunkSize) {
        const size_t count = std::min(chunkSize, arguments.size() - start);
        // Each chunk's references are computed once and shared by both rounding modes.
        for (size_t i = 0; i < count; ++i)
            references[i] = referenceFor(arguments[start + i]);
        for (int m = 0; m < 2; ++m) {
            // Our function and the C library run under the same mode. Their results are accounted
            // after this scope has closed, outside the mode under test.
            RoundingScope scope(roundingModes[m]);
            for (size_t i = 0; i < count; ++i) {
                oursResults[m][i] = hyperbolicTangent(arguments[start + i]);
                libraryResults[m][i] = std::tanh(arguments[start + i]);
            }
        }
        for (int m = 0; m < 2; ++m)
            for (size_t i = 0; i < count; ++i) {
                const double x = arguments[start + i];
                account(ours[m], x, oursResults[m][i], references[i], roundingModes[m]);
                account(library[m], x, libraryResults[m][i], references[i], roundingModes[m]);
            }
    }
    // The C library's figures are only printed for comparison; the expectations below apply to our
    // function alone.
    for (int m = 0; m < 2; ++m) {
        std::printf("%s over %zu arguments: ours %.4f ulp (worst at %a), %lld step(s) from the "
                    "correctly rounded value; the C library's %.4f ulp (worst at %a), %lld "
                    "step(s)\n",
                    modeName(roundingModes[m]), arguments.size(), ours[m].maxUlps,
                    ours[m].worstArgument, static_cast<long long>(ours[m].maxRoundedDistance),
                    library[m].maxUlps, library[m].worstArgument,
                    static_cast<long long>(library[m].maxRoundedDistance));
        // Whichever mode is tested, the result is at most one representable step from the
        // correctly rounded value.
        EXPECT_LE(ours[m].maxRoundedDistance, 1) << modeName(roundingModes[m]);
        // Rounding a value good to a small fraction of an ulp: to nearest stays below one ulp,
        // truncation below two.
        EXPECT_LT(ours[m].maxUlps, roundingModes[m] == FE_TONEAREST ? 1.0 : 2.0)
            << modeName(roundingModes[m]);
    }
}

TEST(HyperbolicTangentPair, LanesGiveTheSingleValueBits)
{
    constexpr int pairCount = 1'000'000;
    constexpr double spread = 24.0;
    constexpr uint64_t seed = 7u;
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> argument(-spread, spread);
    std::uniform_real_distribution<double> smallArgument(-0.2, 0.2);
    for (int mode : roundingModes) {
        RoundingScope scope(mode);
        for (int i = 0; i < pairCount; ++i) {
            // Below ln2 / 4 the polynomial alone answers: pairs with none, one or two such lanes.
            const double first = i % 4 < 2 ? smallArgument(random) : argument(random);
            const double second = i % 2 == 0 ? smallArgument(random) : argument(random);
            const DoublePair pair = hyperbolicTangentPair(first, second);
            // ASSERT stops at the first mismatch instead of reporting up to a million failures.
            ASSERT_EQ(bitsOf(pair.first), bitsOf(hyperbolicTangent(first)))
                << modeName(mode) << ", x = " << first;
            ASSERT_EQ(bitsOf(pair.second), bitsOf(hyperbolicTangent(second)))
                << modeName(mode) << ", x = " << second;
        }
    }
}

} // namespace
} // namespace synth
