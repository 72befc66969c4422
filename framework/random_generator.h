// The system's pseudo-random generator: uniform floats in [-1, 1) with step 2^-22.
#pragma once

#include <cstdint>

namespace synth {

class RandomGenerator {
public:
    RandomGenerator() = default;
    explicit RandomGenerator(uint32_t seed) : state(seed) {}

    float next();

    uint32_t state = 0;
};

// Seed for the n-th instance of something that needs its own sequence.
uint32_t seedForIndex(uint32_t n);

} // namespace synth
