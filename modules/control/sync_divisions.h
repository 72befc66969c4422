// Tempo divisions and the song-aligned cycle phase shared by the tempo-synchronised modules.
#pragma once

#include <cstdint>

#include "framework/module_descriptor.h"

namespace synth {

constexpr int syncDivisionCount = 20;

// Cycles per four beats (one 4/4 bar), by sync index; index 0 means a free rate and is never
// read as a division.
inline constexpr float syncDivisions[syncDivisionCount] = {
    0.0f,        64.0f,       32.0f,       16.0f,       8.0f,        4.0f,        2.0f,
    1.0f,        1.0f / 2.0f, 1.0f / 4.0f, 3.0f,        3.0f / 2.0f, 4.0f / 3.0f, 6.0f,
    8.0f / 3.0f, 1.0f / 8.0f, 1.0f / 16.f, 1.0f / 32.f, 1.0f / 3.0f, 1.0f / 6.0f};

// Sync index 0, the free rate, as the song source may write it.
inline constexpr ValueWord syncWords[] = {{"free", 0}};
constexpr ParameterRange syncRange = selectorRange(syncDivisionCount);

// 2 pi in single precision: song-aligned phases are reduced modulo this value.
constexpr double twoPiSingle = 6.2831854820251465;

// The cycle rate in Hz: freeRateHz for sync index 0, otherwise the division at the tempo.
float cycleRateHz(int32_t syncIndex, float freeRateHz, float beatsPerSecond);

// Radians into the cycle at songPosition beats, reduced to [0, 2 pi) of single precision, so
// an instrument-level modulator shows the same phase at the same song position on every run.
float songAlignedPhase(int32_t syncIndex, float freeRateHz, float songPosition,
                       float beatsPerSecond);

} // namespace synth
