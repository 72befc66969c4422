// Double-double arithmetic for the engine's elementary functions: sums and products carried with
// the part that their rounding lost, written once over the lane type of hyperbolic_tangent.h.
#pragma once

#include <bit>
#include <cstdint>

#include "framework/hyperbolic_tangent.h"

namespace synth::double_double {

// Lanes is double or DoubleLanes<n>. Each step is one IEEE operation per lane in the
// same order, so every lane gives the bits of the one-lane instance.
using tangent_detail::highHalf;

constexpr uint64_t signBit = 0x8000000000000000u;
constexpr uint64_t exponentMask = 0x7FF0000000000000u;
constexpr uint64_t mantissaMask = 0x000FFFFFFFFFFFFFu;
constexpr int exponentBias = 1023;
constexpr int mantissaBits = 52;

// A value as high + low, with |low| at most about an ulp of high.
template <typename Lanes> struct Pair {
    Lanes high;
    Lanes low;
};

// 2^k for -1022 <= k <= 1023.
inline double powerOfTwo(int k)
{
    return std::bit_cast<double>(static_cast<uint64_t>(k + exponentBias) << mantissaBits);
}

// a × b as the rounded product and what it lost. The halves have 26 significant bits, so their
// products are exact in any rounding mode; only the last additions round, far below an ulp of
// the loss. Needs |a × b| well inside the normal range.
template <typename Lanes> inline Pair<Lanes> product(Lanes a, Lanes b)
{
    const Lanes p = a * b;
    const Lanes aHigh = highHalf(a);
    const Lanes aLow = a - aHigh;
    const Lanes bHigh = highHalf(b);
    const Lanes bLow = b - bHigh;
    return {p, (((aHigh * bHigh - p) + aHigh * bLow) + aLow * bHigh) + aLow * bLow};
}

// a + b where |a| >= |b| (or a is 0): the sum and what it lost. a - s is exact in any rounding
// mode; the loss is exact to nearest and within an ulp of itself when truncating.
template <typename Lanes> inline Pair<Lanes> quickSum(Lanes a, Lanes b)
{
    const Lanes s = a + b;
    return {s, (a - s) + b};
}

// a + b in either order of magnitude.
template <typename Lanes> inline Pair<Lanes> sum(Lanes a, Lanes b)
{
    const Lanes s = a + b;
    const Lanes bPart = s - a;
    const Lanes aPart = s - bPart;
    return {s, (a - aPart) + (b - bPart)};
}

// a + b for two pairs, renormalised.
template <typename Lanes> inline Pair<Lanes> sum(Pair<Lanes> a, Pair<Lanes> b)
{
    const Pair<Lanes> s = sum(a.high, b.high);
    return quickSum(s.high, s.low + (a.low + b.low));
}

// a × b for two pairs, renormalised.
template <typename Lanes> inline Pair<Lanes> product(Pair<Lanes> a, Pair<Lanes> b)
{
    const Pair<Lanes> p = product(a.high, b.high);
    return quickSum(p.high, p.low + (a.high * b.low + a.low * b.high));
}

// c + a × b where |c| exceeds |a × b|: one step of Horner's scheme carried as a pair.
template <typename Lanes>
inline Pair<Lanes> multiplyAdd(Pair<Lanes> a, Pair<Lanes> b, Lanes cHigh, Lanes cLow)
{
    const Pair<Lanes> p = product(a.high, b.high);
    const Lanes pLow = p.low + (a.high * b.low + a.low * b.high);
    const Lanes high = cHigh + p.high;
    return quickSum(high, ((cHigh - high) + p.high) + (pLow + cLow));
}

// a / b for two pairs: a quotient, then one correction by its residual.
template <typename Lanes> inline Pair<Lanes> quotient(Pair<Lanes> a, Pair<Lanes> b)
{
    const Lanes q = a.high / b.high;
    const Pair<Lanes> qb = product(q, b.high);
    const Lanes residual = (((a.high - qb.high) - qb.low) + a.low) - q * b.low;
    return quickSum(q, residual / b.high);
}

} // namespace synth::double_double
