// Song time: frames per row, the row accumulator and the length of the piece.
#pragma once

#include <cstdint>

#include "framework/song_format.h"

namespace synth {

constexpr int blockFrames = 256;
constexpr int sampleRateHz = 44100;

struct RowClock {
    double rowLength;      // frames per row (a quarter beat)
    double rowAccumulator; // frames accumulated towards the next row
    int32_t currentRow;    // last row reached, -1 before the first block
    int32_t framesRendered;
    int32_t totalFrames; // whole blocks covering every row

    // Advances one block; true when a row boundary was reached.
    bool advanceBlock();
};

// Computed before main, with round-to-nearest arithmetic, in the order
// rowLength, rowAccumulator, totalFrames.
extern const RowClock initialRowClock;

} // namespace synth
