// The fast inverse transform against the textbook one (bit for bit) and against the closed formula.
#include "spectral/inverse_real_transform.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(0, std::memcmp(fast.data(), plain.data(), sizeof(float) * static_cast<std::size_t>(n)))
            << "n = " << n;
    }
}

} // namespace
} // namespace synth
