// The engine's own e^x: the same bits on every machine, compiler, C library and build type.
#pragma once

#include "framework/double_double.h"

namespace synth {

// Method. x = (64 k + j) ln2/64 + r with k, j whole, 0 <= j < 64 and |r| <= ln2/128 or a little
// more; e^x = 2^k × 2^(j/64) × e^r. ln2/64 is taken in two parts whose high part has 36
// significant bits, so n = 64 k + j times it is exact, and x minus it is exact (the two are
// within a factor of two); the rest of the reduction is carried as a second term. 2^(j/64) comes
// from a table of pairs, good to about 2^-100, built once in round-to-nearest; e^r - 1 is
// r + r^2/2 (a pair) plus a short Taylor polynomial (plain doubles, at most 2^-16 of the whole;
// the first term left out is below 2^-70). So every rounding but the last is far below an ulp
// of the result, and the last one costs at most an ulp even when it truncates; scaling by 2^k is
// exact. At x = 0, r and j are 0 and the result is exactly 1. Constants are exact hexadecimal
// literals.
namespace exponential_detail {

constexpr int tableBits = 6;
constexpr int tableSize = 1 << tableBits;

struct PowerTable {
    double_double::Pair<double> entries[tableSize]; // 2^(j/64)
};

// Computes the table in round-to-nearest whatever the caller's mode, so its bits never vary.
PowerTable buildPowerTable();

// Built on first use.
inline const PowerTable& powerTable()
{
    static const PowerTable table = buildPowerTable();
    return table;
}

// Beyond this e^x overflows or is below the smallest subnormal; clamping keeps n an int.
constexpr double argumentLimit = 760.0;
constexpr double half = 0.5;
constexpr double one = 1.0;
constexpr double sixtyFourOverLn2 = 0x1.71547652b82fep+6;
constexpr double ln2Over64High = 0x1.62e42fefa0000p-7;
constexpr double ln2Over64Low = 0x1.cf79abc9e3b3ap-46;

constexpr double c3 = 0x1.5555555555555p-3;
constexpr double c4 = 0x1.5555555555555p-5;
constexpr double c5 = 0x1.1111111111111p-7;
constexpr double c6 = 0x1.6c16c16c16c17p-10;
constexpr double c7 = 0x1.a01a01a01a01ap-13;

// e^r - 1 as a pair for |r| <= 0.0055 (a pair itself).
template <typename Lanes>
inline double_double::Pair<Lanes> reducedExponentialMinusOne(double_double::Pair<Lanes> r)
{
    const Lanes h = r.high;
    Lanes q = Lanes(c7);
    q = q * h + Lanes(c6);
    q = q * h + Lanes(c5);
    q = q * h + Lanes(c4);
    q = q * h + Lanes(c3);
    const double_double::Pair<Lanes> square = double_double::product(h, h);
    const Lanes halfSquareHigh = square.high * Lanes(half);
    const double_double::Pair<Lanes> leading = double_double::quickSum(h, halfSquareHigh);
    const Lanes rest =
        ((square.low + Lanes(2.0) * h * r.low) * Lanes(half) + r.low) + square.high * h * q;
    return double_double::quickSum(leading.high, leading.low + rest);
}

// T (1 + m) for a table pair T and a small pair m, as a pair.
template <typename Lanes>
inline double_double::Pair<Lanes> scaledByOnePlus(double_double::Pair<Lanes> t,
                                                  double_double::Pair<Lanes> m)
{
    const double_double::Pair<Lanes> p = double_double::product(t.high, m.high);
    const double_double::Pair<Lanes> s = double_double::quickSum(t.high, p.high);
    return double_double::quickSum(s.high,
                                   s.low + (p.low + (t.low + (t.high * m.low + t.low * m.high))));
}

// e^(high + low) where |low| is at most about an ulp of high: the kernel of e^x and of x^y.
// NaN in high gives NaN, infinities give infinity and zero.
inline double exponentialOfPair(double high, double low)
{
    if (!(high > -argumentLimit && high < argumentLimit)) {
        if (high != high || high == 2.0 * high) // NaN, or infinities: e^x is exact there
            return high < 0.0 ? 0.0 : high;
        high = high < 0.0 ? -argumentLimit : argumentLimit;
        low = 0.0;
    }
    // Truncation after adding a half rounds to nearest (or just below at a tie in truncating
    // arithmetic, which the polynomial's range allows for).
    const int n = static_cast<int>(high * sixtyFourOverLn2 + (high < 0.0 ? -half : half));
    const double nValue = static_cast<double>(n);
    const double rHigh = high - nValue * ln2Over64High;
    const double rLow = low - nValue * ln2Over64Low;
    const double_double::Pair<double> m =
        reducedExponentialMinusOne(double_double::sum(rHigh, rLow));
    const double_double::Pair<double> power =
        scaledByOnePlus(powerTable().entries[n & (tableSize - 1)], m);
    const double result = power.high + power.low;
    // Two steps, each by a power of two in range: exact, unless the result leaves the normal
    // range, where the last step rounds it (to a subnormal, zero or the overflow value). The
    // shift is arithmetic: k = floor(n / 64).
    const int k = (n - (n & (tableSize - 1))) / tableSize;
    const int firstHalf = k / 2;
    return result * double_double::powerOfTwo(firstHalf) * double_double::powerOfTwo(k - firstHalf);
}

} // namespace exponential_detail

// e^x, within one unit in the last place of the correctly rounded value in round-to-nearest and
// in round-toward-zero; e^0 is exactly 1. Plain double arithmetic only, so the result depends on
// nothing but x and the rounding mode. Limits: beyond about ±709 the result overflows (infinity
// to nearest, the largest double when truncating) or underflows to a subnormal or zero; inf and
// -inf give inf and 0, NaN gives NaN.
inline double expOf(double x)
{
    return exponential_detail::exponentialOfPair(x, 0.0);
}

} // namespace synth
