// Small numeric routines shared across the synthesizer, and the run-time rounding switch.
#pragma once

#include <cstdint>

namespace synth {

// b if b < a, otherwise a: a NaN in either place yields a.
inline float lesserOf(float a, float b)
{
    return b < a ? b : a;
}
inline double lesserOfDouble(double a, double b)
{
    return b < a ? b : a;
}

// Smallest power of two >= n for 1 <= n <= 2^31; 0 for 0.
uint32_t nextPowerOfTwo(uint32_t n);

// 10^(db * 0.05), the 0.05 held as a float.
double decibelsToGain(double db);

double log2Of(double x);

// From here on every floating-point result and store rounds toward zero.
void useTruncatingArithmetic();

// The one pseudo-random recurrence of the system.
constexpr uint32_t lcgMultiplier = 1234567u;
constexpr uint32_t lcgIncrement = 890123u;
constexpr uint32_t lcgStep(uint32_t x)
{
    return x * lcgMultiplier + lcgIncrement;
}

} // namespace synth
