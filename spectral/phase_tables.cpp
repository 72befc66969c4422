// Random phases drawn once per process, and the rotations the key table packing derives from them.
#include "spectral/phase_tables.h"

#include <atomic>
#include <cfenv>
#include <cmath>
#include <mutex>

#include "framework/random_generator.h"
#include "framework/trigonometric.h"

namespace synth {

float phaseTables[phaseTableCount][phaseTableLength];

namespace {

constexpr uint32_t phaseSeed = 0xFE508B3Au; // set directly, not through seedForIndex
constexpr double twoPi = 6.283185307179586;

// Engines may be built on several threads at once; the first draws the phases. Renders read
// the flag to find the rotations.
std::once_flag phaseTablesDrawn;
std::atomic<bool> phaseTablesBuilt{false};
int rotationRoundingMode = -1;
double rotationCosines[phaseTableCount][keySpectrumBins];
double rotationSines[phaseTableCount][keySpectrumBins];

float drawPhase(RandomGenerator& random)
{
    return static_cast<float>((static_cast<double>(random.next()) + 1.0) * 0.5 * twoPi);
}

void computeRotations()
{
    for (int k = 0; k < phaseTableCount; ++k)
        for (int32_t b = 0; b < keySpectrumBins; ++b) {
            // Odd entries repeat the previous table's entry b / 2, and so do their rotations.
            if (k > 0 && (b & 1) != 0) {
                rotationCosines[k][b] = rotationCosines[k - 1][b >> 1];
                rotationSines[k][b] = rotationSines[k - 1][b >> 1];
                continue;
            }
            const double angle = static_cast<double>(phaseTables[k][b]) + quarterTurnAsFloat;
            rotationCosines[k][b] = cosOf(angle);
            rotationSines[k][b] = sinOf(angle);
        }
    rotationRoundingMode = std::fegetround();
}

} // namespace

void drawPhaseTables()
{
    RandomGenerator random(phaseSeed);
    for (int32_t i = 0; i < phaseTableLength; ++i)
        phaseTables[0][i] = drawPhase(random);
    for (int k = 1; k < phaseTableCount; ++k)
        for (int32_t j = phaseTableLength / 2 - 1; j >= 0; --j) {
            phaseTables[k][2 * j + 1] = phaseTables[k - 1][j];
            phaseTables[k][2 * j] = drawPhase(random);
        }
    computeRotations();
    phaseTablesBuilt = true;
}

void buildPhaseTables()
{
    std::call_once(phaseTablesDrawn, drawPhaseTables);
}

PhaseRotations phaseRotations(int table)
{
    if (!phaseTablesBuilt || std::fegetround() != rotationRoundingMode)
        return {nullptr, nullptr};
    return {rotationCosines[table], rotationSines[table]};
}

} // namespace synth
