// Process-wide lattice tables for gradient noise, built once by the first Instrument.
#pragma once

#include <cstdint>

namespace synth {

constexpr int noisePermutationSize = 256;
constexpr int noiseHashSize = 65536;

extern int32_t noisePermutation[noisePermutationSize];
// Entry k * 256 + m = noisePermutation[(noisePermutation[m] + k) mod 256].
extern int32_t noiseHashTable[noiseHashSize];

// Builds both tables on the first call; later calls do nothing.
void buildNoiseTables();

} // namespace synth
