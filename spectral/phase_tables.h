// The process-wide random phase tables of the key tables, and their packing rotations.
#pragma once

#include <cstdint>

namespace synth {

constexpr int phaseTableCount = 11;
constexpr int32_t phaseTableLength = 65536;
// Bins of a key spectrum: half a key table.
constexpr int32_t keySpectrumBins = phaseTableLength / 2;
// Packing turns a phase by a quarter turn, held as a float.
constexpr double quarterTurnAsFloat = 1.570796012878418;

// Phases in radians in [0, 2 pi). Table k entry 2j + 1 equals table k - 1 entry j, so a
// harmonic's central bin keeps its phase when the periods per table double.
extern float phaseTables[phaseTableCount][phaseTableLength];

// Builds the tables on the first call (the first wavetable set's construction); later calls do
// nothing.
void buildPhaseTables();

// cos and sin of (entry + quarterTurnAsFloat) for entries 0 .. keySpectrumBins - 1 of one table,
// computed once with the tables. Both are null when the current rounding mode differs from the
// one they were computed in; the caller then computes them itself.
struct PhaseRotations {
    const double* cosines;
    const double* sines;
};
PhaseRotations phaseRotations(int table);

} // namespace synth
