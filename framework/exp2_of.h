// The engine's one power of two, 2^x, for pitches, corners, decays and slopes.
#pragma once

namespace synth {

// 2^x, within one unit in the last place of the correctly rounded value in round-to-nearest and
// in round-toward-zero; exact whenever 2^x is a double, so whole octaves double and halve
// exactly. Plain double arithmetic only, so the result depends on nothing but x and the
// rounding mode. Limits: x beyond ±1100 is taken as ±1100 (overflow or underflow as the
// rounding mode gives them), NaN gives NaN.
double exp2Of(double x);

} // namespace synth
