// Pseudo-random floats built from the recurrence's low mantissa bits.
#include "framework/random_generator.h"

#include <cstring>

#include "framework/numeric.h"

namespace synth {

namespace {

constexpr uint32_t mantissaMask = 0x007FFFFFu;
constexpr uint32_t exponentOfTwo = 0x40000000u; // floats in [2, 4)
constexpr uint32_t seedIndexStride = 694561145u;

} // namespace

float RandomGenerator::next()
{
    state = lcgStep(state);
    // The low 23 state bits become the mantissa of a float in [2, 4), whose values are 2^-22
    // apart; subtracting 3 in double gives [-1, 1) exactly.
    const uint32_t bits = (state & mantissaMask) | exponentOfTwo;
    float twoToFour;
    std::memcpy(&twoToFour, &bits, sizeof twoToFour);
    return static_cast<float>(static_cast<double>(twoToFour) - 3.0);
}

uint32_t seedForIndex(uint32_t n)
{
    // The index is scaled by the stride and subtracted from lcgIncrement, then stepped twice
    // through the recurrence.
    uint32_t s = lcgIncrement - n * seedIndexStride;
    s = lcgStep(s);
    return lcgStep(s);
}

} // namespace synth
