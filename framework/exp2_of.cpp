// The engine's power of two: a reduction to |u| <= 1/2 and a Taylor series of 2^u.
#include "framework/exp2_of.h"

#include "framework/double_double.h"

namespace synth {

namespace {

// Method. x = k + u with k whole and |u| <= 1/2, both exact; 2^x = 2^u × 2^k and scaling by 2^k
// is exact. 2^u = sum of c_i u^i with c_i = ln2^i / i!, cut after degree 15 (the first term
// left out is below 2^-68). The small high-order terms are summed in plain doubles; the last
// five Horner steps, whose terms are large, are carried as double-double pairs. So every
// rounding but the last is far below an ulp of the result, and the last one costs at most an
// ulp even when it truncates. For a whole x, u is 0, every term vanishes and the pair is exactly
// 1. Constants are exact hexadecimal literals (the c_i rounded to nearest, and where a pair is
// carried, the rest of c_i as a second double), so the compiler has nothing to round.

// Beyond this, 2^x overflows or is below the smallest subnormal; clamping keeps k an int.
constexpr double exponentLimit = 1100.0;
constexpr double half = 0.5;
constexpr double one = 1.0;

constexpr double c1High = 0x1.62e42fefa39efp-1;
constexpr double c1Low = 0x1.abc9e3b39803fp-56;
constexpr double c2High = 0x1.ebfbdff82c58fp-3;
constexpr double c2Low = -0x1.5e43a53e44da3p-57;
constexpr double c3High = 0x1.c6b08d704a0c0p-5;
constexpr double c3Low = -0x1.d331627513351p-59;
constexpr double c4High = 0x1.3b2ab6fba4e77p-7;
constexpr double c4Low = 0x1.4e65df05a9f75p-62;
constexpr double c5 = 0x1.5d87fe78a6731p-10;
constexpr double c6 = 0x1.430912f86c787p-13;
constexpr double c7 = 0x1.ffcbfc588b0c7p-17;
constexpr double c8 = 0x1.62c0223a5c824p-20;
constexpr double c9 = 0x1.b5253d395e7c4p-24;
constexpr double c10 = 0x1.e4cf5158b8ecap-28;
constexpr double c11 = 0x1.e8cac7351bb25p-32;
constexpr double c12 = 0x1.c3bd650fc2986p-36;
constexpr double c13 = 0x1.816193166d0f9p-40;
constexpr double c14 = 0x1.314964d5878a9p-44;
constexpr double c15 = 0x1.c36e843b04022p-49;

using Pair = double_double::Pair<double>;

// c + u × r; c is the larger term at every step, so the sum's lost part is found by one
// subtraction.
Pair hornerStep(double u, Pair r, double cHigh, double cLow)
{
    const Pair p = double_double::product(u, r.high);
    const double pLow = p.low + u * r.low;
    const double high = cHigh + p.high;
    return {high, ((cHigh - high) + p.high) + (pLow + cLow)};
}

} // namespace

double exp2Of(double x)
{
    if (x != x)
        return x;
    const double clamped =
        x < -exponentLimit ? -exponentLimit : (x > exponentLimit ? exponentLimit : x);
    // The conversion truncates in every rounding mode; x - k and u ∓ 1 are exact.
    int k = static_cast<int>(clamped);
    double u = clamped - static_cast<double>(k);
    if (u > half) {
        u = u - one;
        ++k;
    } else if (u < -half) {
        u = u + one;
        --k;
    }
    double tail = c15;
    tail = tail * u + c14;
    tail = tail * u + c13;
    tail = tail * u + c12;
    tail = tail * u + c11;
    tail = tail * u + c10;
    tail = tail * u + c9;
    tail = tail * u + c8;
    tail = tail * u + c7;
    tail = tail * u + c6;
    tail = tail * u + c5;
    Pair sum = hornerStep(u, {tail, 0.0}, c4High, c4Low);
    sum = hornerStep(u, sum, c3High, c3Low);
    sum = hornerStep(u, sum, c2High, c2Low);
    sum = hornerStep(u, sum, c1High, c1Low);
    sum = hornerStep(u, sum, one, 0.0);
    const double power = sum.high + sum.low;
    // Two steps, each by a power of two in range: exact, unless the result leaves the normal
    // range, where the last step rounds it (to a subnormal, zero or the overflow value).
    const int firstHalf = k / 2;
    return power * double_double::powerOfTwo(firstHalf) * double_double::powerOfTwo(k - firstHalf);
}

} // namespace synth
