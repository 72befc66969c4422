// Scalar transfer curves of the waveshaper, selected by number.
#pragma once

namespace synth {

// x is the driven sample, k the shape argument (ignored by curves 0 and 2).
using ShapingCurve = float (*)(float x, float k);

constexpr int shapingCurveCount = 3;

// 0: tanh(x); 1: x / ((1 + k) |x| - k), through +-1 at x = +-1; 2: x clipped to [-1, 1].
extern const ShapingCurve shapingCurves[shapingCurveCount];

// The same curves applied to two samples in place (the two channels), with exactly the bits of
// two calls of the single-sample curve.
using ShapingCurvePair = void (*)(float& first, float& second, float k);
extern const ShapingCurvePair shapingCurvePairs[shapingCurveCount];

} // namespace synth
