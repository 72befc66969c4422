// Static start values of the row clock and its per-block step.
#include "player/row_clock.h"

#include <cmath>

namespace synth {

namespace {

// 0.06666666666666667 is the double nearest to 1/15: 60 seconds per minute / 4 rows per beat.
constexpr double minutesPerQuarterRowUnit = 0.06666666666666667;
constexpr uint32_t blockMask = ~static_cast<uint32_t>(blockFrames - 1);

RowClock computeInitialRowClock()
{
    RowClock clock{};
    clock.rowLength = sampleRateHz / (songTempoBpmDouble * minutesPerQuarterRowUnit);
    // Starting one block short of a row makes the very first block reach row 0.
    clock.rowAccumulator = clock.rowLength - blockFrames;
    clock.currentRow = -1;
    clock.framesRendered = 0;
    const long long negativeRows = std::llrint(clock.rowLength * -static_cast<double>(songRows));
    clock.totalFrames =
        static_cast<int32_t>(static_cast<uint32_t>((blockFrames - 1) - negativeRows) & blockMask);
    return clock;
}

} // namespace

const RowClock initialRowClock = computeInitialRowClock();

bool RowClock::advanceBlock()
{
    rowAccumulator += blockFrames;
    framesRendered += blockFrames;
    if (rowAccumulator < rowLength)
        return false;
    rowAccumulator -= rowLength;
    currentRow += 1;
    return true;
}

} // namespace synth
