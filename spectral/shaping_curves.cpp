// The waveshaper's three transfer curves.
#include "spectral/shaping_curves.h"

#include <cmath>

namespace synth {

namespace {

float hyperbolicTangent(float x, float)
{
    return static_cast<float>(std::tanh(static_cast<double>(x)));
}

float rationalCurve(float x, float k)
{
    const double shape = static_cast<double>(k);
    return static_cast<float>(static_cast<double>(x) /
                              ((1.0 + shape) * std::fabs(static_cast<double>(x)) - shape));
}

float hardClip(float x, float)
{
    if (x > 1.0f)
        return 1.0f;
    if (x < -1.0f)
        return -1.0f;
    return x;
}

} // namespace

const ShapingCurve shapingCurves[shapingCurveCount] = {hyperbolicTangent, rationalCurve, hardClip};

} // namespace synth
