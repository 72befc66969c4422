// A seeded shuffle of 0..255 and the hash table derived from it.
#include "framework/noise_tables.h"

#include <mutex>

#include "framework/random_generator.h"

namespace synth {

int32_t noisePermutation[noisePermutationSize];
int32_t noiseHashTable[noiseHashSize];

namespace {

constexpr uint32_t shuffleSeed = 0x579B913Eu;
// Engines may be built on several threads at once; the tables are built by the first.
std::once_flag noiseTablesBuilt;

void fillNoiseTables()
{
    for (int i = 0; i < noisePermutationSize; ++i)
        noisePermutation[i] = i;
    RandomGenerator random(shuffleSeed);
    for (int i = 0; i < noisePermutationSize - 1; ++i) {
        const int n = noisePermutationSize - i;
        const double x = random.next();
        const int j = i + static_cast<int>((x + 1.0) * n * 0.5);
        const int32_t swapped = noisePermutation[i];
        noisePermutation[i] = noisePermutation[j];
        noisePermutation[j] = swapped;
    }
    for (int k = 0; k < noisePermutationSize; ++k)
        for (int m = 0; m < noisePermutationSize; ++m)
            noiseHashTable[k * noisePermutationSize + m] =
                noisePermutation[(noisePermutation[m] + k) % noisePermutationSize];
}

} // namespace

void buildNoiseTables()
{
    std::call_once(noiseTablesBuilt, fillNoiseTables);
}

} // namespace synth
