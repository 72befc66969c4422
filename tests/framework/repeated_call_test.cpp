// The one-entry memory of an exact call: a repeat reuses the result, anything that could change
// the bits calls again.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "framework/repeated_call.h"
#include "support/rounding_modes.h"

namespace synth {
namespace {

using test::bitsOf;

// Only the previous call is remembered, so each step is compared with the one before it.
TEST(RepeatedCall, CallsAgainForAnyArgumentOrRoundingModeThatCouldChangeTheBits)
{
    RepeatedCall call;
    int calls = 0;
    const auto power = [&](double base, double exponent) {
        ++calls;
        return std::pow(base, exponent);
    };
    // Bits matter and not equality: 0.0 == -0.0, yet pow(±0, -1) gives ±infinity; -nan differs
    // from nan only in its sign bit.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Step {
        double x;
        double y;
        int mode;
        bool callsAgain;
    };
    const Step steps[] = {
        {0.97, 5.8049887, FE_TOWARDZERO, true}, {0.97, 5.8049887, FE_TOWARDZERO, false},
        {0.97, 5.8049888, FE_TOWARDZERO, true}, {0.97, 5.8049888, FE_TONEAREST, true},
        {0.0, -1.0, FE_TONEAREST, true},        {-0.0, -1.0, FE_TONEAREST, true},
        {-0.0, -1.0, FE_TONEAREST, false},      {nan, 2.0, FE_TONEAREST, true},
        {-nan, 2.0, FE_TONEAREST, true},        {-nan, 2.0, FE_TONEAREST, false},
    };
    for (const Step& s : steps) {
        // Switches the rounding mode for this step, since the cached result depends on it.
        test::RoundingScope rounding(s.mode);
        const int before = calls;
        const double result = call(s.x, s.y, power);
        EXPECT_EQ(calls - before, s.callsAgain ? 1 : 0) << s.x << " ^ " << s.y;
        // A reused result must match a fresh pow bit for bit, including the sign of zero and of
        // NaN.
        EXPECT_EQ(bitsOf(result), bitsOf(std::pow(s.x, s.y))) << s.x << " ^ " << s.y;
    }
}

} // namespace
} // namespace synth
