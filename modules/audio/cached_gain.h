// A decibel-to-gain conversion that remembers its last argument and result.
#pragma once

#include <bit>
#include <cstdint>

#include "framework/numeric.h"

namespace synth {

// Gains that stand still reach the conversion with the same argument block after block, and
// the library power function is the costly part. The same argument gives the same result, so
// the remembered one is exact; arguments are compared bit for bit.
struct CachedGain {
    double operator()(double db)
    {
        const uint64_t bits = std::bit_cast<uint64_t>(db);
        if (!valid || bits != argumentBits) {
            gain = decibelsToGain(db);
            argumentBits = bits;
            valid = true;
        }
        return gain;
    }

    uint64_t argumentBits = 0;
    double gain = 0.0;
    bool valid = false;
};

} // namespace synth
