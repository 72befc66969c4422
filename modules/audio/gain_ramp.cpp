// The pan law: a quadratic through the chosen centre gain, clamped to unity.
#include "modules/audio/gain_ramp.h"

#include <cmath>

#include "framework/numeric.h"
#include "framework/parameter_input.h"

namespace synth {

namespace {

constexpr int centreLawCount = 5;
constexpr double centreAttenuationsDb[centreLawCount] = {0.0, -1.5, -3.0, -4.5, -6.0};
constexpr double lawConstant = 2.0;
constexpr double lawCentreFactor = 4.0;

} // namespace

float panLawCentreGain(float setting)
{
    const int law = static_cast<int>(setting);
    const double attenuation =
        law >= 0 && law < centreLawCount ? centreAttenuationsDb[law] : static_cast<double>(setting);
    // Held in single precision: the make-up gain 1 / c then lands on 1.4125376 for -3 dB.
    return static_cast<float>(decibelsToGain(attenuation));
}

float panLawCurve(float centreGain)
{
    return static_cast<float>(lawConstant - lawCentreFactor * static_cast<double>(centreGain));
}

float panLaw(const ParameterInput& modulation, float position, float lawCurve, int side, int frame)
{
    float v = static_cast<float>(static_cast<double>(modulation.modulatedValue(frame, true)) +
                                 static_cast<double>(position));
    if (side == 0)
        v = static_cast<float>(1.0 - static_cast<double>(v));
    const float x = v < 0.0f ? 0.0f : lesserOf(v, 1.0f);
    const double d = static_cast<double>(lawCurve);
    const double xd = static_cast<double>(x);
    const double y = xd * (1.0 - d + d * xd);
    return y < 0.0 ? 0.0f : lesserOf(static_cast<float>(y), 1.0f);
}

} // namespace synth
