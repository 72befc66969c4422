// The engine's own x^y, with exact and short roads for the powers it takes most: decibels
// (10^y), octaves (2^y) and whole exponents.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "framework/double_double.h"
#include "framework/exp2_of.h"
#include "framework/exponential.h"
#include "framework/logarithm.h"

namespace synth {

// Method. For a whole y up to wholePowerLimit, x^|y| by repeated squaring with every product
// checked for exactness; when all were exact the result is exact, and 1 / x^|y| for y < 0 is
// rounded once. For x a power of two, 2^(e y) when e y is exact. Otherwise x^y = e^(y ln x), with
// ln x as a pair good to about 2^-70 of itself (ln 10 is a constant pair), y ln x as a pair, and
// e^x's kernel, which takes the pair: the error before the last rounding stays far below an ulp
// for every result in the double range.
namespace power_detail {

constexpr double ln10High = 0x1.26bb1bbb55516p+1;
constexpr double ln10Low = -0x1.f48ad494ea3e9p-53;
constexpr double ten = 10.0;
constexpr double one = 1.0;
constexpr double two = 2.0;
constexpr double wholePowerLimit = 64.0;
// Products are checked for exactness only where their halves cannot underflow or overflow.
constexpr double exactProductLow = 0x1p-900;
constexpr double exactProductHigh = 0x1p+900;
// y ln x beyond this overflows or underflows whatever its low part.
constexpr double exponentLimit = 1000.0;
// From here on every double is even.
constexpr double evenLimit = 0x1p53;
constexpr double infinity = std::numeric_limits<double>::infinity();

// a × b if that product is exact and well inside the normal range.
inline bool exactProduct(double a, double b, double& result)
{
    const double_double::Pair<double> p = double_double::product(a, b);
    const double magnitude = std::fabs(p.high);
    if (!(magnitude >= exactProductLow && magnitude <= exactProductHigh) || p.low != 0.0)
        return false;
    result = p.high;
    return true;
}

// x^n for 1 <= n <= wholePowerLimit and x > 0, if it is exact.
inline bool exactWholePower(double x, unsigned n, double& result)
{
    double base = x;
    double accumulated = one;
    for (;;) {
        if ((n & 1u) != 0 && !exactProduct(accumulated, base, accumulated))
            return false;
        n >>= 1;
        if (n == 0)
            break;
        if (!exactProduct(base, base, base))
            return false;
    }
    result = accumulated;
    return true;
}

// e^(y × (high + low)).
inline double exponentialOfProduct(double y, double high, double low)
{
    const double leading = y * high;
    if (!(std::fabs(leading) < exponentLimit))
        return exponential_detail::exponentialOfPair(leading, 0.0);
    const double_double::Pair<double> p = double_double::product(y, high);
    return exponential_detail::exponentialOfPair(p.high, p.low + y * low);
}

// |x|^y for finite x != 0 and finite y != 0.
inline double magnitudePower(double x, double y)
{
    const double a = std::fabs(x);
    const double magnitude = std::fabs(y);
    if (y == std::floor(y) && magnitude <= wholePowerLimit) {
        double whole;
        if (exactWholePower(a, static_cast<unsigned>(magnitude), whole))
            return y > 0.0 ? whole : one / whole;
    }
    const uint64_t bits = std::bit_cast<uint64_t>(a);
    if ((bits & double_double::mantissaMask) == 0 && (bits & double_double::exponentMask) != 0) {
        const double e = static_cast<double>(static_cast<int>(bits >> double_double::mantissaBits) -
                                             double_double::exponentBias);
        double scaled;
        if (exactProduct(e, y, scaled) || e == 0.0)
            return exp2Of(e * y);
    }
    if (a == ten)
        return exponentialOfProduct(y, ln10High, ln10Low);
    const double_double::Pair<double> ln = logarithm_detail::logarithmPair(a);
    return exponentialOfProduct(y, ln.high, ln.low);
}

// Results where x or y is zero, infinite or NaN, as the C library defines them.
inline double edgePower(double x, double y, bool negative)
{
    if (x != x || y != y)
        return x + y;
    const double a = std::fabs(x);
    if (std::fabs(y) == infinity) {
        if (a == one)
            return one;
        return (a < one) == (y > 0.0) ? 0.0 : infinity;
    }
    // x is ±0 or ±inf here.
    const bool large = (a == infinity) == (y > 0.0);
    const double magnitude = large ? infinity : 0.0;
    return negative ? -magnitude : magnitude;
}

} // namespace power_detail

// x^y, within one unit in the last place of the correctly rounded value in round-to-nearest and
// in round-toward-zero. Exact where the power is a double reached by exact products: x^1 = x,
// x^0 = 1, 10^k for whole k from 0 to 22, 2^y wherever 2^y is a double, and whole powers of
// small whole numbers. Plain double arithmetic only, so the result depends on nothing but x, y
// and the rounding mode. Limits as the C library's pow: x^0 = 1 and 1^y = 1 even for NaN,
// x < 0 with y not whole gives NaN, zeros and infinities give signed zeros and infinities, and
// results beyond the double range overflow or underflow as the rounding mode gives them.
inline double powOf(double x, double y)
{
    using namespace power_detail;
    if (y == 0.0 || x == one)
        return one;
    if (y == one)
        return x;
    const bool whole = y == std::floor(y);
    const bool odd = whole && std::fabs(y) < evenLimit && std::fmod(y, two) != 0.0;
    const bool negative = std::signbit(x) && odd;
    const double a = std::fabs(x);
    if (!(a > 0.0 && a < infinity && std::fabs(y) < infinity))
        return edgePower(x, y, negative);
    if (x < 0.0 && !whole)
        return (x - x) / (x - x) + std::numeric_limits<double>::quiet_NaN();
    const double magnitude = magnitudePower(a, y);
    return negative ? -magnitude : magnitude;
}

} // namespace synth
