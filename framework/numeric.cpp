// Small numeric routines shared across the synthesizer.
#include "framework/numeric.h"

#include <cfenv>
#include <cmath>

#include "framework/logarithm.h"
#include "framework/power.h"

namespace synth {

// Smears the highest set bit of n - 1 into every lower bit, then adds one. Examples: 5 becomes 4 =
// 0b100, then 0b111 = 7, so the result is 8. 8 becomes 7, so the result is 8. 0 wraps to
// 0xFFFFFFFF and back to 0.
uint32_t nextPowerOfTwo(uint32_t n)
{
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

double decibelsToGain(double db)
{
    constexpr float twentieth = 0.05f;
    return powOf(10.0, db * static_cast<double>(twentieth));
}

double log2Of(double x)
{
    return logOf(x) / logOf(2.0);
}

void useTruncatingArithmetic()
{
    // std::fesetround changes the calling thread's floating-point environment.
    std::fesetround(FE_TOWARDZERO);
}

} // namespace synth
