// Accuracy sweeps of the engine's own elementary functions: a higher-precision reference value,
// the doubles it rounds to in either rounding mode, and running figures of a function's error.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "support/rounding_modes.h"

namespace synth::test {

struct Reference {
    long double exact;
    double nearest;
    double truncated;
    long double ulp; // of doubles next to the truncated value, on its far side from zero
};

// From a reference whose correctly rounded doubles are already known (from a multiple-precision
// library, say); `exact` is the value to long double precision.
inline Reference referenceFromRounded(long double exact, double nearest, double truncated)
{
    RoundingScope toNearest(FE_TONEAREST);
    Reference r;
    r.exact = exact;
    r.nearest = nearest;
    r.truncated = truncated;
    const double magnitude = std::fabs(truncated);
    r.ulp = static_cast<long double>(
                std::nextafter(magnitude, std::numeric_limits<double>::infinity())) -
            static_cast<long double>(magnitude);
    return r;
}

// `exact` must come from round-to-nearest arithmetic: the reference is only as good as it.
inline Reference referenceFrom(long double exact)
{
    RoundingScope toNearest(FE_TONEAREST);
    const double nearest = static_cast<double>(exact);
    double truncated = nearest;
    if (std::fabs(static_cast<long double>(nearest)) > std::fabs(exact))
        truncated = std::nextafter(nearest, 0.0);
    return referenceFromRounded(exact, nearest, truncated);
}

// Doubles between a and b, or a huge count if their signs differ.
inline int64_t stepsBetween(double a, double b)
{
    if (std::signbit(a) != std::signbit(b))
        return std::numeric_limits<int64_t>::max();
    const int64_t ia = static_cast<int64_t>(bitsOf(std::fabs(a)));
    const int64_t ib = static_cast<int64_t>(bitsOf(std::fabs(b)));
    return ia > ib ? ia - ib : ib - ia;
}

struct ErrorSummary {
    double maxUlps = 0.0;           // |result - exact| in ulps of the correctly rounded value
    int64_t maxRoundedDistance = 0; // steps from the correctly rounded value in that mode
    int64_t correctlyRounded = 0;
    double worstArgument = 0.0;
};

inline void account(ErrorSummary& summary, double x, double result, const Reference& r, int mode)
{
    const long double error = std::fabs(static_cast<long double>(result) - r.exact);
    const double ulps = static_cast<double>(error / r.ulp);
    if (ulps > summary.maxUlps) {
        summary.maxUlps = ulps;
        summary.worstArgument = x;
    }
    const int64_t distance = stepsBetween(result, mode == FE_TONEAREST ? r.nearest : r.truncated);
    if (distance > summary.maxRoundedDistance)
        summary.maxRoundedDistance = distance;
    if (distance == 0)
        ++summary.correctlyRounded;
}

} // namespace synth::test
