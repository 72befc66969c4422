// Reads and prints decimal numbers with round-to-nearest whatever mode the caller runs in.
#pragma once

#include <cfenv>

namespace synth {

// Decimal conversion follows the current rounding mode; the song's values must not depend on
// whether the compiler runs in the build or inside a program that truncates (as the tests do).
class NearestRounding {
public:
    NearestRounding() : saved(std::fegetround()) { std::fesetround(FE_TONEAREST); }
    ~NearestRounding() { std::fesetround(saved); }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

private:
    int saved;
};

} // namespace synth
