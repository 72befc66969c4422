// The waveshaper's three transfer curves.
#include "spectral/shaping_curves.h"

#include <cmath>

#include "framework/hyperbolic_tangent.h"

namespace synth {

namespace {

float tangentCurve(float x, float)
{
    return static_cast<float>(hyperbolicTangent(static_cast<double>(x)));
}

void tangentCurvePair(float& first, float& second, float)
{
    const DoublePair shaped =
        hyperbolicTangentPair(static_cast<double>(first), static_cast<double>(second));
    first = static_cast<float>(shaped.first);
    second = static_cast<float>(shaped.second);
}

float rationalCurve(float x, float k)
{
    const double shape = static_cast<double>(k);
    // k = 0 gives x / |x|, the sign of x; at x = ±1 the denominator is 1 for any k, so the curve
    // passes through ±1. With k = -0.5, x = 0.5 gives 0.5 / 0.75, about 0.667.
    return static_cast<float>(static_cast<double>(x) /
                              ((1.0 + shape) * std::fabs(static_cast<double>(x)) - shape));
}

float hardClip(float x, float)
{
    if (x > 1.0f)
        return 1.0f;
    // NaN fails both tests and is returned unchanged.
    if (x < -1.0f)
        return -1.0f;
    return x;
}

template <ShapingCurve curve> void curveTwice(float& first, float& second, float k)
{
    // Two single-sample calls in turn, so the pair results equal those of the scalar table entry.
    first = curve(first, k);
    second = curve(second, k);
}

} // namespace

// Array position is the curve number; the pair table below keeps the same order.
const ShapingCurve shapingCurves[shapingCurveCount] = {tangentCurve, rationalCurve, hardClip};

const ShapingCurvePair shapingCurvePairs[shapingCurveCount] = {
    tangentCurvePair, curveTwice<rationalCurve>, curveTwice<hardClip>};

} // namespace synth
