// The engine's own sine, cosine and tangent: the same bits on every machine, compiler, C library
// and build type.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "framework/double_double.h"

namespace synth {

// Method. |x| = k π/2 + r with |r| about π/4 at most, carried as a pair. Below 2^20, k π/2 is
// subtracted in three parts whose first two have 33 significant bits, so k times them is exact
// and the first difference is exact (the two are within a factor of two); from 2^20 on, the
// fraction of a quarter turn comes from an integer product with the bits of 2/π, which no
// rounding mode touches. sin r and cos r are their Taylor series, cut after degree 17 and 18
// (the first terms left out are below 2^-62 of the result at |r| = π/4); the small high-order
// terms are summed in plain doubles in r^2, the last steps as pairs. The quadrant k mod 4 picks
// ± sin r or ± cos r; the tangent is their quotient, corrected once by its residual. So every
// rounding but the last is far below an ulp of the result, and the last one costs at most an
// ulp even when it truncates. sin 0 = 0 and cos 0 = 1 exactly. Constants are exact hexadecimal
// literals (the series' coefficients rounded to nearest, and where a pair is carried, the rest
// as a second double).
namespace trigonometric_detail {

constexpr double half = 0.5;
constexpr double one = 1.0;
constexpr double twoOverPi = 0x1.45f306dc9c883p-1;
constexpr double piOver2Part1 = 0x1.921fb54400000p+0;
constexpr double piOver2Part2 = 0x1.0b4611a600000p-34;
constexpr double piOver2Part3 = 0x1.3198a2e037073p-69;
// Below this the three-part reduction keeps k below 2^20, so k times the parts is exact.
constexpr double mediumLimit = 0x1p20;
constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr double sine1High = -0x1.5555555555555p-3;
constexpr double sine1Low = -0x1.5555555555555p-57;
constexpr double sine2 = 0x1.1111111111111p-7;
constexpr double sine3 = -0x1.a01a01a01a01ap-13;
constexpr double sine4 = 0x1.71de3a556c734p-19;
constexpr double sine5 = -0x1.ae64567f544e4p-26;
constexpr double sine6 = 0x1.6124613a86d09p-33;
constexpr double sine7 = -0x1.ae7f3e733b81fp-41;
constexpr double sine8 = 0x1.952c77030ad4ap-49;

constexpr double cosine1 = -0x1.0000000000000p-1;
constexpr double cosine2High = 0x1.5555555555555p-5;
constexpr double cosine2Low = 0x1.5555555555555p-59;
constexpr double cosine3 = -0x1.6c16c16c16c17p-10;
constexpr double cosine4 = 0x1.a01a01a01a01ap-16;
constexpr double cosine5 = -0x1.27e4fb7789f5cp-22;
constexpr double cosine6 = 0x1.1eed8eff8d898p-29;
constexpr double cosine7 = -0x1.93974a8c07c9dp-37;
constexpr double cosine8 = 0x1.ae7f3e733b81fp-45;
constexpr double cosine9 = -0x1.6827863b97d97p-53;

// sin r as a pair, for |r| <= π/4 (and a little beyond, for a truncated k). The plain part
// weighs at most 2^-8 of the result.
template <typename Lanes>
inline double_double::Pair<Lanes> reducedSine(double_double::Pair<Lanes> r)
{
    using double_double::Pair;
    const Lanes zero(0.0);
    const Pair<Lanes> w = double_double::product(r, r);
    const Lanes u = w.high;
    Lanes tail = Lanes(sine8);
    tail = tail * u + Lanes(sine7);
    tail = tail * u + Lanes(sine6);
    tail = tail * u + Lanes(sine5);
    tail = tail * u + Lanes(sine4);
    tail = tail * u + Lanes(sine3);
    tail = tail * u + Lanes(sine2);
    Pair<Lanes> series =
        double_double::multiplyAdd(w, Pair<Lanes>{tail, zero}, Lanes(sine1High), Lanes(sine1Low));
    series = double_double::multiplyAdd(w, series, Lanes(one), zero);
    return double_double::product(r, series);
}

// cos r as a pair, for |r| <= π/4 (and a little beyond). The plain part weighs at most 2^-10 of
// the result.
template <typename Lanes>
inline double_double::Pair<Lanes> reducedCosine(double_double::Pair<Lanes> r)
{
    using double_double::Pair;
    const Lanes zero(0.0);
    const Pair<Lanes> w = double_double::product(r, r);
    const Lanes u = w.high;
    Lanes tail = Lanes(cosine9);
    tail = tail * u + Lanes(cosine8);
    tail = tail * u + Lanes(cosine7);
    tail = tail * u + Lanes(cosine6);
    tail = tail * u + Lanes(cosine5);
    tail = tail * u + Lanes(cosine4);
    tail = tail * u + Lanes(cosine3);
    Pair<Lanes> series = double_double::multiplyAdd(w, Pair<Lanes>{tail, zero}, Lanes(cosine2High),
                                                    Lanes(cosine2Low));
    series = double_double::multiplyAdd(w, series, Lanes(cosine1), zero);
    return double_double::multiplyAdd(w, series, Lanes(one), zero);
}

struct Reduction {
    double_double::Pair<double> r;
    unsigned quadrant; // k mod 4
};

// |x| = k π/2 + r for |x| >= mediumLimit, finite.
Reduction largeReduction(double a);

// |x| = k π/2 + r for finite a = |x|.
inline Reduction reduction(double a)
{
    if (!(a < mediumLimit))
        return largeReduction(a);
    // Truncation after adding a half rounds to nearest (or just below at a tie in truncating
    // arithmetic, which the series' range allows for).
    const int k = static_cast<int>(a * twoOverPi + half);
    const double kValue = static_cast<double>(k);
    const double_double::Pair<double> difference =
        double_double::sum(a - kValue * piOver2Part1, -(kValue * piOver2Part2));
    return {double_double::quickSum(difference.high, difference.low - kValue * piOver2Part3),
            static_cast<unsigned>(k) & 3u};
}

inline double withSign(double magnitude, bool negative)
{
    return negative ? -magnitude : magnitude;
}

} // namespace trigonometric_detail

// sin x, within one unit in the last place of the correctly rounded value in round-to-nearest
// and in round-toward-zero, for every finite x. Plain double arithmetic only, so the result
// depends on nothing but x and the rounding mode. Limits: ±0 gives ±0, ±inf and NaN give NaN.
inline double sinOf(double x)
{
    using namespace trigonometric_detail;
    const double a = std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~double_double::signBit);
    if (!(a > 0.0 && a < infinity))
        return a == 0.0 ? x : x - x;
    const Reduction reduced = reduction(a);
    const double_double::Pair<double> value =
        (reduced.quadrant & 1u) != 0 ? reducedCosine(reduced.r) : reducedSine(reduced.r);
    return withSign(value.high + value.low, ((reduced.quadrant & 2u) != 0) != (x < 0.0));
}

// cos x, with the accuracy and limits of sinOf; cos ±0 is exactly 1.
inline double cosOf(double x)
{
    using namespace trigonometric_detail;
    const double a = std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~double_double::signBit);
    if (!(a < infinity))
        return x - x;
    if (a == 0.0)
        return one;
    const Reduction reduced = reduction(a);
    const double_double::Pair<double> value =
        (reduced.quadrant & 1u) != 0 ? reducedSine(reduced.r) : reducedCosine(reduced.r);
    return withSign(value.high + value.low, ((reduced.quadrant + 1u) & 2u) != 0);
}

// tan x, with the accuracy and limits of sinOf. No double is a pole; next to one the result is
// large and exact to an ulp.
inline double tanOf(double x)
{
    using namespace trigonometric_detail;
    const double a = std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~double_double::signBit);
    if (!(a > 0.0 && a < infinity))
        return a == 0.0 ? x : x - x;
    const Reduction reduced = reduction(a);
    const double_double::Pair<double> sine = reducedSine(reduced.r);
    const double_double::Pair<double> cosine = reducedCosine(reduced.r);
    const bool odd = (reduced.quadrant & 1u) != 0;
    const double_double::Pair<double> value =
        odd ? double_double::quotient(cosine, sine) : double_double::quotient(sine, cosine);
    return withSign(value.high + value.low, odd != (x < 0.0));
}

} // namespace synth
