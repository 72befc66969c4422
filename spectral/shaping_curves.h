// Scalar transfer curves of the waveshaper, selected by number.
#pragma once

namespace synth {

// x is the driven sample, k the shape argument (ignored by curves 0 and 2).
using ShapingCurve = float (*)(float x, float k);

constexpr int shapingCurveCount = 3;

// 0: tanh(x); 1: x / ((1 + k) |x| - k), through +-1 at x = +-1; 2: x clipped to [-1, 1].
extern const ShapingCurve shapingCurves[shapingCurveCount];

} // namespace synth
