// The fast inverse transform against the textbook one (bit for bit) and against the closed formula.
#include "spectral/inverse_real_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/random_generator.h"
#include "spectral/reference_transform.h"

namespace synth {
namespace {

std::vector<float> randomPoints(int32_t n, uint32_t seed)
{
    RandomGenerator random(seed);
    std::vector<float> points(static_cast<std::size_t>(n < 2 ? 2 : n));
    for (float& value : points)
        value = random.next();
    return points;
}

TEST(InverseRealTransform, MatchesTheTextbookAlgorithmBitForBitAtEveryLength)
{
    for (int32_t n = 1; n <= maxTransformLength; n *= 2) {
        const std::vector<float> points = randomPoints(n, static_cast<uint32_t>(n));
        std::vector<float> fast(static_cast<std::size_t>(n));
        std::vector<float> plain(static_cast<std::size_t>(n));
        inverseRealTransform(points.data(), n, fast.data());
        reference::inverseRealTransform(points.data(), n, plain.data());
        EXPECT_EQ(
            0, std::memcmp(fast.data(), plain.data(), sizeof(float) * static_cast<std::size_t>(n)))
            << "n = " << n;
    }
}

// out[j] = sum of a_k sin(2 pi (k + 1) j / n - phase_k) plus half the last point's real part
// times (-1)^j; with p_k = a_k (cos(phase_k + pi/2), sin(phase_k + pi/2)) the harmonic term is
// re_k cos(angle) + im_k sin(angle).
double closedFormula(const std::vector<float>& points, int32_t n, int32_t j)
{
    constexpr double twoPi = 6.283185307179586;
    double sum = 0.0;
    for (int32_t k = 0; k < n / 2 - 1; ++k) {
        const int64_t turns = (static_cast<int64_t>(k + 1) * j) % n; // keeps the angle exact
        const double angle = twoPi * static_cast<double>(turns) / static_cast<double>(n);
        sum += static_cast<double>(points[2 * k]) * std::cos(angle) +
               static_cast<double>(points[2 * k + 1]) * std::sin(angle);
    }
    const double nyquist = 0.5 * static_cast<double>(points[n - 2]);
    return sum + (j % 2 == 0 ? nyquist : -nyquist);
}

TEST(InverseRealTransform, FollowsTheClosedFormula)
{
    for (int32_t n : {4, 8, 64, 1024, 65536}) {
        const std::vector<float> points = randomPoints(n, static_cast<uint32_t>(n) + 7u);
        std::vector<float> out(static_cast<std::size_t>(n));
        inverseRealTransform(points.data(), n, out.data());
        const int32_t step = n > 1024 ? 997 : 1;
        double worst = 0.0;
        for (int32_t j = 0; j < n; j += step)
            worst = std::max(
                worst, std::fabs(out[static_cast<std::size_t>(j)] - closedFormula(points, n, j)));
        // Float rounding grows about with the square root of the number of terms; a wrong
        // term would be off by the size of the values themselves (about 1 to 100).
        EXPECT_LT(worst, 2e-6 * std::sqrt(static_cast<double>(n))) << "n = " << n;
    }
}

TEST(InverseRealTransform, ShortLengths)
{
    const float points[2] = {0.75f, 0.25f};
    float out[2] = {9.0f, 9.0f};
    inverseRealTransform(points, 1, out);
    EXPECT_EQ(out[0], 0.0f);
    inverseRealTransform(points, 2, out);
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(out[1], -0.75f);
}

} // namespace
} // namespace synth
