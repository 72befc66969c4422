// Tests that compare results across rounding modes: a scope that switches the mode and returns
// to the player's truncation after it, and the bits of a double for exact comparison.
#pragma once

#include <bit>
#include <cfenv>
#include <cstdint>

namespace synth::test {

class RoundingScope {
public:
    explicit RoundingScope(int mode) { std::fesetround(mode); }
    ~RoundingScope() { std::fesetround(FE_TOWARDZERO); }
    RoundingScope(const RoundingScope&) = delete;
    RoundingScope& operator=(const RoundingScope&) = delete;
};

constexpr int roundingModes[] = {FE_TONEAREST, FE_TOWARDZERO};

inline const char* modeName(int mode)
{
    return mode == FE_TONEAREST ? "round-to-nearest" : "round-toward-zero";
}

inline uint64_t bitsOf(double x)
{
    return std::bit_cast<uint64_t>(x);
}

} // namespace synth::test
