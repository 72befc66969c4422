// The engine's own hyperbolic tangent: the same bits on every machine, compiler and build type.
#pragma once

namespace synth {

// tanh(x), within one unit in the last place of the correctly rounded value in round-to-nearest
// and in round-toward-zero. Plain double arithmetic only, so the result depends on nothing but x
// and the rounding mode. Limits: ±0 gives ±0, |x| below 2^-27 gives x, |x| of 22 or more
// (infinities included) gives exactly ±1, NaN gives NaN.
double hyperbolicTangent(double x);

struct DoublePair {
    double first;
    double second;
};

// Two independent tangents at once; each result has exactly the bits of hyperbolicTangent.
DoublePair hyperbolicTangentPair(double first, double second);

} // namespace synth
