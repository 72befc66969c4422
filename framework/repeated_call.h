// A one-entry memory of an exact function of up to two doubles, for calls that often repeat
// their arguments from one block or control point to the next.
#pragma once

#include <bit>
#include <cfenv>
#include <cstdint>

namespace synth {

// Gives the bits the function would give, never an approximation: the arguments are compared
// bit for bit (so -0.0 and +0.0, or two NaNs with different payloads, are different arguments),
// and so is the rounding mode, which the library functions' results depend on.
class RepeatedCall {
public:
    template <typename Function> double operator()(double x, double y, Function function)
    {
        const uint64_t xBits = std::bit_cast<uint64_t>(x);
        const uint64_t yBits = std::bit_cast<uint64_t>(y);
        const int rounding = std::fegetround();
        if (!(known && xBits == lastX && yBits == lastY && rounding == lastRounding)) {
            lastResult = function(x, y);
            lastX = xBits;
            lastY = yBits;
            lastRounding = rounding;
            known = true;
        }
        return lastResult;
    }

    template <typename Function> double operator()(double x, Function function)
    {
        return (*this)(x, 0.0, [&](double a, double) { return function(a); });
    }

private:
    uint64_t lastX = 0;
    uint64_t lastY = 0;
    double lastResult = 0.0;
    int lastRounding = 0;
    bool known = false;
};

} // namespace synth
