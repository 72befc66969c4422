// The engine's own hyperbolic tangent, inline so that sample loops keep their state in registers:
// the same bits on every machine, compiler and build type, for a plain double or lanes of them.
#pragma once

#include <bit>
#include <cstdint>

#include "framework/lanes.h"

// As in framework/lanes.h: wide lanes only ever pass through inline calls.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace synth {

// Method. With a = |x| = k ln2 / 2 + h, |h| <= ln2 / 4, and K = 2^k:
//     tanh(a) = (K (1 + tanh h) - (1 - tanh h)) / (K (1 + tanh h) + (1 - tanh h)),
// because e^(2a) = K (1 + tanh h) / (1 - tanh h). tanh h comes from an odd polynomial; numerator
// and denominator are carried as double-double sums, and the quotient is corrected once with its
// exact residual. So every rounding but the last is far below an ulp of the result, and the last
// one costs at most an ulp even when it truncates. Below ln2 / 4 the polynomial alone is the
// result. Constants are exact hexadecimal literals, so the compiler has nothing to round.

// Implementation details shared by the one- and two-lane forms; not for use elsewhere.
namespace tangent_detail {

// Below this tanh(x) = x (1 - x^2 / 3 + ...) is x to within a third of an ulp.
constexpr double tinyLimit = 0x1p-27;
// From here on 1 - tanh(a) < 2^-62, far below half an ulp of 1.
constexpr double saturationLimit = 22.0;
// Below this (ln2 / 4) the polynomial alone gives tanh; from here on the reduction picks k >= 1,
// or k = 0 at the border in truncating arithmetic, for which the general formula holds as well.
constexpr double polynomialLimit = 0x1.62e42fefa39efp-3;
constexpr double one = 1.0;
constexpr double half = 0.5;
constexpr double twoOverLn2 = 0x1.71547652b82fep+1;
// ln2 / 2 in two parts; the high part has 46 significant bits, so k times it is exact for every
// k below saturationLimit × twoOverLn2 < 64.
constexpr double halfLn2High = 0x1.62e42fefa3980p-2;
constexpr double halfLn2Low = 0x1.bcd5e4f1d9cc0p-48;
// (tanh(h) - h) / h^3 as a polynomial in h^2 on |h| <= 0.17335 (just over ln2 / 4, to allow for
// a truncated k); near-minimax, relative error below 2^-53 including the rounding of the
// coefficients.
constexpr double tangentCoefficient0 = -0x1.5555555555555p-2;
constexpr double tangentCoefficient1 = 0x1.111111111105ep-3;
constexpr double tangentCoefficient2 = -0x1.ba1ba1b9be3cep-5;
constexpr double tangentCoefficient3 = 0x1.664f47f0e2951p-6;
constexpr double tangentCoefficient4 = -0x1.226dc8c64561bp-7;
constexpr double tangentCoefficient5 = 0x1.d680aa448b301p-9;
constexpr double tangentCoefficient6 = -0x1.6dc876156c899p-10;

constexpr uint64_t signBit = 0x8000000000000000u;
constexpr uint64_t oneBits = 0x3FF0000000000000u;
// Keeps the leading 26 significant bits, so products of two high halves are exact.
constexpr uint64_t highHalfMask = 0xFFFFFFFFF8000000u;
constexpr int exponentBias = 1023;
constexpr int mantissaBits = 52;

template <typename Lanes> inline Lanes highHalf(Lanes x)
{
    return bitsAnd(x, highHalfMask);
}

inline double powerOfTwo(int k)
{
    return std::bit_cast<double>(static_cast<uint64_t>(k + exponentBias) << mantissaBits);
}

// The rest of the work is written once for every lane type; Lanes is double or DoubleLanes, and
// each step is one IEEE operation per lane in the same order, so the lanes match the scalar bits.

// tanh(h) - h, for |h| <= 0.17335; at most a hundredth of tanh(h), so its few ulps of rounding
// are a small fraction of an ulp of the sum. Estrin's scheme keeps the dependency chain short.
template <typename Lanes> inline Lanes tangentCorrection(Lanes h)
{
    const Lanes t = h * h;
    const Lanes t2 = t * t;
    const Lanes t4 = t2 * t2;
    const Lanes p01 = Lanes(tangentCoefficient0) + Lanes(tangentCoefficient1) * t;
    const Lanes p23 = Lanes(tangentCoefficient2) + Lanes(tangentCoefficient3) * t;
    const Lanes p45 = Lanes(tangentCoefficient4) + Lanes(tangentCoefficient5) * t;
    const Lanes p456 = p45 + Lanes(tangentCoefficient6) * t2;
    const Lanes p0123 = p01 + p23 * t2;
    const Lanes polynomial = p0123 + p456 * t4;
    return h * t * polynomial;
}

// tanh(a) for k >= 1, from h = a - k × halfLn2High (exact), c = tanh(h) - h, k and K = 2^k.
template <typename Lanes> inline Lanes reconstructedTangent(Lanes h, Lanes c, Lanes k, Lanes scale)
{
    // tanh of the reduced argument as a rounded sum and what it lost. The argument is really
    // h - delta, and tanh moves by delta (1 - tanh^2 h) for it.
    const Lanes delta = k * Lanes(halfLn2Low);
    const Lanes tangentHigh = h + c;
    const Lanes tangentLow =
        ((h - tangentHigh) + c) - (delta - delta * (tangentHigh * tangentHigh));
    // 1 + tanh and 1 - tanh likewise; the low parts stay within an ulp or so of the high ones,
    // which one correction of the quotient below needs.
    const Lanes uHigh = Lanes(one) + tangentHigh;
    const Lanes uLow = (tangentHigh - (uHigh - Lanes(one))) + tangentLow;
    const Lanes vHigh = Lanes(one) - tangentHigh;
    const Lanes vLow = ((Lanes(one) - vHigh) - tangentHigh) - tangentLow;
    // Scaling by K is exact; K uHigh is the larger term of both sums.
    const Lanes kuHigh = scale * uHigh;
    const Lanes kuLow = scale * uLow;
    const Lanes numeratorHigh = kuHigh - vHigh;
    const Lanes numeratorLow = ((kuHigh - numeratorHigh) - vHigh) + (kuLow - vLow);
    const Lanes denominatorHigh = kuHigh + vHigh;
    const Lanes denominatorLow = ((kuHigh - denominatorHigh) + vHigh) + (kuLow + vLow);
    // A quotient good to a few ulps, then one correction by its residual. The denominator's high
    // part is cut to 26 bits and the quotient split in two, so both products of the residual's
    // leading term are exact.
    const Lanes reciprocal = Lanes(one) / denominatorHigh;
    const Lanes quotient = numeratorHigh * reciprocal;
    const Lanes shortDenominator = highHalf(denominatorHigh);
    const Lanes restOfDenominator = (denominatorHigh - shortDenominator) + denominatorLow;
    const Lanes quotientHigh = highHalf(quotient);
    const Lanes quotientLow = quotient - quotientHigh;
    const Lanes residual =
        ((numeratorHigh - quotientHigh * shortDenominator) - quotientLow * shortDenominator) +
        (numeratorLow - quotient * restOfDenominator);
    return quotient + residual * reciprocal;
}

inline double edgeValue(double x, double magnitude, uint64_t sign)
{
    if (magnitude < tinyLimit)
        return x;
    if (magnitude >= saturationLimit)
        return std::bit_cast<double>(oneBits | sign);
    return x; // NaN
}

} // namespace tangent_detail

// tanh(x), within one unit in the last place of the correctly rounded value in round-to-nearest
// and in round-toward-zero. Plain double arithmetic only, so the result depends on nothing but x
// and the rounding mode. Limits: ±0 gives ±0, |x| below 2^-27 gives x, |x| of 22 or more
// (infinities included) gives exactly ±1, NaN gives NaN.
inline double hyperbolicTangent(double x)
{
    using namespace tangent_detail;
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const uint64_t sign = bits & signBit;
    const double a = std::bit_cast<double>(bits & ~signBit);
    if (!(a >= tinyLimit && a < saturationLimit))
        return edgeValue(x, a, sign);
    double magnitude;
    if (a < polynomialLimit) {
        magnitude = a + tangentCorrection(a);
    } else {
        // Truncation after adding a half rounds to nearest (or just below at a tie in truncating
        // arithmetic, which the polynomial's range allows for).
        const int k = static_cast<int>(a * twoOverLn2 + half);
        const double kValue = static_cast<double>(k);
        const double h = a - kValue * halfLn2High;
        magnitude = reconstructedTangent(h, tangentCorrection(h), kValue, powerOfTwo(k));
    }
    return std::bit_cast<double>(std::bit_cast<uint64_t>(magnitude) | sign);
}

// Independent tangents in the lanes; each lane has exactly the bits of hyperbolicTangent.
// Inline so that loops around it keep their state in registers.
template <int n> inline DoubleLanes<n> hyperbolicTangent(DoubleLanes<n> x)
{
    using namespace tangent_detail;
    using Lanes = DoubleLanes<n>;
    const Lanes sign = bitsAnd(x, signBit);
    const Lanes a = bitsAnd(x, ~signBit);
    const LaneMask<n> inside = isLessOrEqual(Lanes(tinyLimit), a);
    if (!allLanes(inside & isLess(a, Lanes(saturationLimit)))) [[unlikely]] {
        Lanes result;
        for (int l = 0; l < n; ++l)
            result.v[l] = hyperbolicTangent(x.v[l]);
        return result;
    }
    const LaneMask<n> small = isLess(a, Lanes(polynomialLimit));
    Lanes magnitude;
    if (allLanes(small)) {
        magnitude = a + tangentCorrection(a);
    } else {
        const auto k = truncatedToInteger(a * Lanes(twoOverLn2) + Lanes(half));
        const Lanes kValue = fromInteger(k);
        const Lanes h = a - kValue * Lanes(halfLn2High);
        magnitude = reconstructedTangent(h, tangentCorrection(h), kValue, powerOfTwoLanes(k));
        if (anyLane(small))
            magnitude = select(small, a + tangentCorrection(a), magnitude);
    }
    return bitsOr(magnitude, sign);
}

struct DoublePair {
    double first;
    double second;
};

// Two independent tangents at once; each result has exactly the bits of hyperbolicTangent.
inline DoublePair hyperbolicTangentPair(double first, double second)
{
    const double values[] = {first, second};
    const DoubleLanes<2> results = hyperbolicTangent(lanesFrom<DoubleLanes<2>>(values));
    return {laneValue(results, 0), laneValue(results, 1)};
}

} // namespace synth

#pragma GCC diagnostic pop
