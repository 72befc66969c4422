// The random generator, seeds, noise tables and small numeric routines.
#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <limits>

#include "framework/noise_tables.h"
#include "framework/numeric.h"
#include "framework/random_generator.h"

namespace synth {
namespace {

// Pins the exact first three outputs of a default-constructed generator, so any change to its
// state update or to its conversion to float fails here.
TEST(RandomGenerator, FirstValuesFromStateZero)
{
    RandomGenerator random;
    EXPECT_EQ(random.next(), -0.7877781391143799f);
    EXPECT_EQ(random.next(), -0.6816501617431641f);
    EXPECT_EQ(random.next(), -0.5830109119415283f);
}

TEST(RandomGenerator, StaysInMinusOneToOne)
{
    RandomGenerator random(12345u);
    // 100000 draws from seed 12345 must all lie in the half-open range [-1, 1): -1 may occur, 1
    // never.
    for (int i = 0; i < 100000; ++i) {
        const float x = random.next();
        ASSERT_GE(x, -1.0f);
        ASSERT_LT(x, 1.0f);
    }
}

TEST(SeedForIndex, MatchesItsClosedForm)
{
    EXPECT_EQ(seedForIndex(0), 396013555u);
    // Both operands are uint32_t, so the product and the subtraction wrap modulo 2^32; n =
    // 0xFFFFFFFF checks that wrap and not a widened result.
    for (uint32_t n : {1u, 2u, 31u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(seedForIndex(n), 396013555u - n * 1232114473u) << n;
}

TEST(NoiseTables, PermutationIsCompleteAndBuiltOnce)
{
    buildNoiseTables();
    std::array<int, 256> seen{};
    for (int i = 0; i < noisePermutationSize; ++i) {
        ASSERT_GE(noisePermutation[i], 0);
        ASSERT_LT(noisePermutation[i], 256);
        seen[static_cast<std::size_t>(noisePermutation[i])] += 1;
    }
    // With a 256-entry histogram, a count of exactly 1 everywhere means every value 0..255 occurs
    // once and no value repeats.
    for (int count : seen)
        EXPECT_EQ(count, 1);

    int identity = 0;
    for (int i = 0; i < noisePermutationSize; ++i)
        identity += noisePermutation[i] == i;
    // Counts the entries left in place; 32 or more of 256 fixed points fails the test.
    EXPECT_LT(identity, 32) << "the shuffle moved almost nothing";

    const int32_t before = noisePermutation[17];
    // The tables are process-wide, so entry 17 is poisoned and then restored; a surviving -1 after
    // the second build proves the build ran only once.
    noisePermutation[17] = -1;
    buildNoiseTables();
    EXPECT_EQ(noisePermutation[17], -1) << "a second call must not rebuild";
    noisePermutation[17] = before;

    // Row k, column m of the hash table is permutation[(permutation[m] + k) % 256]; for k = 200, m
    // = 5 it reads permutation[(permutation[5] + 200) % 256].
    for (int k : {0, 1, 200, 255})
        for (int m : {0, 5, 255})
            EXPECT_EQ(noiseHashTable[k * 256 + m],
                      noisePermutation[(noisePermutation[m] + k) % 256]);
}

TEST(Numeric, NextPowerOfTwo)
{
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {1, 1},       {2, 2},       {3, 4},
        {5, 8}, {1024, 1024}, {1025, 2048}, {0x80000000u, 0x80000000u}};
    // Rounds up to the smallest power of two not below n; 0 stays 0 and 0x80000000 is the largest
    // one that fits.
    for (auto [n, expected] : cases)
        EXPECT_EQ(nextPowerOfTwo(n), expected) << n;
}

TEST(Numeric, LesserOfKeepsTheFirstArgumentWhenTheComparisonFails)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(lesserOf(3.0f, 2.0f), 2.0f);
    EXPECT_EQ(lesserOf(2.0f, 3.0f), 2.0f);
    // The second argument wins only when it compares less; any comparison with NaN is false, so a
    // NaN second argument returns the first, and a NaN first argument is returned as is.
    EXPECT_EQ(lesserOf(1.5f, nan), 1.5f);
    EXPECT_TRUE(std::isnan(lesserOf(nan, 1.5f)));
    EXPECT_EQ(lesserOfDouble(1.5, std::nan("")), 1.5);
}

TEST(Numeric, DecibelsAndLogarithm)
{
    EXPECT_EQ(decibelsToGain(0.0), 1.0);
    // Gain is 10^(dB / 20): -6 dB gives 0.5011872 and +20 dB gives 10.
    EXPECT_NEAR(decibelsToGain(-6.0), 0.5011872, 1e-7);
    EXPECT_NEAR(decibelsToGain(20.0), 10.0, 1e-6);
    EXPECT_NEAR(log2Of(8.0), 3.0, 1e-15);
}

TEST(Numeric, RunTimeConversionsTruncate)
{
    // The test runs with rounding toward zero already in force; volatile keeps the compiler from
    // folding the conversions, so they happen at run time under that mode.
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    volatile double negative = -0.7;
    volatile double positive = 2.9;
    EXPECT_EQ(static_cast<int>(negative), 0);
    EXPECT_EQ(static_cast<int>(positive), 2);
    volatile double third = 1.0;
    third = third / 3.0;
    // Under rounding toward zero, 1/3 narrows to 0.33333331f instead of the nearer 0.33333334f.
    EXPECT_EQ(static_cast<float>(third), 0.33333331f) << "stores round toward zero";
}

} // namespace
} // namespace synth
