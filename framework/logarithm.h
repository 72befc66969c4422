// The engine's own natural and common logarithms: the same bits on every machine, compiler,
// C library and build type.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "framework/double_double.h"

namespace synth {

// Method. x = 2^e m1 with 1 <= m1 < 2; i is 128 (m1 - 1) rounded to a whole number, 0 to 128.
// For i up to 53 (m1 below about sqrt 2) m = m1, above it m = m1 / 2 and e grows by one, so m
// stays within about [sqrt(1/2), sqrt 2). A table gives c_i, a 24-bit double next to 1 / m for
// the middle of the interval, and -ln c_i as a pair good to about 2^-100, built once in
// round-to-nearest. Then m = (1 + r) / c_i with |r| <= 0.0056 and
//     ln x = e ln2 - ln c_i + ln(1 + r).
// With m cut into a 26-bit high part and the rest, both products with c_i are exact, and so is
// the high product minus 1: r is exact as a pair. ln(1 + r) is r - r^2/2 (a pair) plus a short
// Taylor polynomial (plain doubles, at most 2^-16 of the whole; the first term left out is below
// 2^-70 of it). e ln2 is taken in two parts whose high part has 42 significant bits, so e times
// it is exact. For m near 1, c_i is 1 and ln c_i is 0, so the result keeps its relative
// precision. The result is a pair good to about 2^-67 of itself: enough for x^y = e^(y ln x)
// with |y ln x| up to the overflow limit. At x = 1 every term vanishes and the result is
// exactly 0. Constants are exact hexadecimal literals.
namespace logarithm_detail {

constexpr int indexBits = 7;
constexpr int tableSize = (1 << indexBits) + 1;
// Above this index m1 is halved.
constexpr int lastUnhalvedIndex = 53;

struct LogarithmEntry {
    double inverse;                        // c_i, 24 significant bits
    double_double::Pair<double> logarithm; // -ln c_i
};

struct LogarithmTable {
    LogarithmEntry entries[tableSize];
};

// Computes the table in round-to-nearest whatever the caller's mode, so its bits never vary.
LogarithmTable buildLogarithmTable();

// Built on first use.
inline const LogarithmTable& logarithmTable()
{
    static const LogarithmTable table = buildLogarithmTable();
    return table;
}

constexpr double one = 1.0;
constexpr double half = 0.5;
constexpr double ln2High = 0x1.62e42fefa3800p-1;
constexpr double ln2Low = 0x1.ef35793c76730p-45;
constexpr int indexShift = double_double::mantissaBits - indexBits;
constexpr uint64_t indexRounding = uint64_t{1} << (indexShift - 1);
constexpr double subnormalScale = 0x1p54;
constexpr int subnormalScaleExponent = 54;
constexpr double largestFinite = 0x1.fffffffffffffp+1023;

// (-1)^(i+1) / i, rounded to nearest.
constexpr double c3 = 0x1.5555555555555p-2;
constexpr double c4 = -0x1.0000000000000p-2;
constexpr double c5 = 0x1.999999999999ap-3;
constexpr double c6 = -0x1.5555555555555p-3;
constexpr double c7 = 0x1.2492492492492p-3;
constexpr double c8 = -0x1.0000000000000p-3;
constexpr double c9 = 0x1.c71c71c71c71cp-4;

// ln(1 + r) as a pair for |r| <= 0.0057 (a pair itself), its low part within a few ulps of the
// high one (not renormalised, which would only lengthen the dependency chain, as Horner's
// scheme would: Estrin's keeps it short).
template <typename Lanes>
inline double_double::Pair<Lanes> reducedLogarithmOnePlus(double_double::Pair<Lanes> r)
{
    const Lanes h = r.high;
    const Lanes h2 = h * h;
    const Lanes h4 = h2 * h2;
    const Lanes p34 = Lanes(c3) + Lanes(c4) * h;
    const Lanes p56 = Lanes(c5) + Lanes(c6) * h;
    const Lanes p78 = Lanes(c7) + Lanes(c8) * h;
    const Lanes p789 = p78 + Lanes(c9) * h2;
    const Lanes q = (p34 + p56 * h2) + p789 * h4;
    const double_double::Pair<Lanes> square = double_double::product(h, h);
    const double_double::Pair<Lanes> leading =
        double_double::quickSum(h, square.high * Lanes(-half));
    // r.low, up to an ulp of 1 + h, moves the result by r.low / (1 + h).
    const Lanes lowTerm = r.low * ((Lanes(one) - h) + h2);
    const Lanes rest = (lowTerm - square.low * Lanes(half)) + square.high * h * q;
    return {leading.high, leading.low + rest};
}

// ln x as a pair for finite x > 0, its low part within a few ulps of the high one.
inline double_double::Pair<double> logarithmPair(double x)
{
    uint64_t bits = std::bit_cast<uint64_t>(x);
    int exponent = static_cast<int>(bits >> double_double::mantissaBits);
    if (exponent == 0) { // subnormal: scaling by 2^54 is exact
        bits = std::bit_cast<uint64_t>(x * subnormalScale);
        exponent = static_cast<int>(bits >> double_double::mantissaBits) - subnormalScaleExponent;
    }
    const uint64_t mantissa = bits & double_double::mantissaMask;
    const int i = static_cast<int>((mantissa + indexRounding) >> indexShift);
    const int halved = i > lastUnhalvedIndex ? 1 : 0;
    exponent += halved - double_double::exponentBias;
    const double m = std::bit_cast<double>(
        mantissa | (static_cast<uint64_t>(double_double::exponentBias - halved)
                    << double_double::mantissaBits));
    const LogarithmEntry& entry = logarithmTable().entries[i];
    // m c_i - 1 is exact once m c_i is rounded (Sterbenz); what that rounding lost is the exact
    // high product minus it, plus the exact low product.
    const double mc = m * entry.inverse;
    const double mHigh = double_double::highHalf(m);
    const double_double::Pair<double> r{mc - one,
                                        (mHigh * entry.inverse - mc) + (m - mHigh) * entry.inverse};
    const double_double::Pair<double> lnOnePlus = reducedLogarithmOnePlus(r);
    const double e = static_cast<double>(exponent);
    // e ln2High is exact. Each sum's larger term comes first: |e ln2| >= ln2 exceeds |ln c_i|
    // unless e is 0, and |ln c_i| exceeds |ln(1 + r)| unless c_i is 1.
    const double_double::Pair<double> a =
        double_double::quickSum(e * ln2High, entry.logarithm.high);
    const double_double::Pair<double> b = double_double::quickSum(a.high, lnOnePlus.high);
    return {b.high, b.low + (a.low + (lnOnePlus.low + (entry.logarithm.low + e * ln2Low)))};
}

// Results outside finite x > 0: NaN for NaN and below zero, -inf at ±0, inf at inf.
inline double logarithmEdge(double x)
{
    if (x == 0.0)
        return -std::numeric_limits<double>::infinity();
    if (x > 0.0)
        return x;
    return (x - x) / (x - x);
}

constexpr double inverseLn10High = 0x1.bcb7b1526e50ep-2;
constexpr double inverseLn10Low = 0x1.95355baaafad3p-57;

} // namespace logarithm_detail

// ln x, within one unit in the last place of the correctly rounded value in round-to-nearest and
// in round-toward-zero; ln 1 is exactly 0. Plain double arithmetic only, so the result depends
// on nothing but x and the rounding mode. Limits: ±0 gives -inf, inf gives inf, NaN and x < 0
// give NaN.
inline double logOf(double x)
{
    using namespace logarithm_detail;
    if (!(x > 0.0 && x <= largestFinite))
        return logarithmEdge(x);
    const double_double::Pair<double> ln = logarithmPair(x);
    return ln.high + ln.low;
}

// log10 x, with the accuracy and limits of logOf; log10 1 is exactly 0.
inline double log10Of(double x)
{
    using namespace logarithm_detail;
    if (!(x > 0.0 && x <= largestFinite))
        return logarithmEdge(x);
    const double_double::Pair<double> common = double_double::product(
        logarithmPair(x), double_double::Pair<double>{inverseLn10High, inverseLn10Low});
    return common.high + common.low;
}

} // namespace synth
