// Song time block by block: the row each block reaches, from the start of the piece or a cold
// start at a row, played through or with a span looped.
#pragma once

#include <cstdint>

#include "player/row_clock.h"

namespace synth {

// What one block does to song time.
struct BlockCue {
    int32_t row = -1;           // row whose events the block dispatches, -1 for none
    int32_t currentRow = -1;    // the last row reached once the block is done
    int32_t framesRendered = 0; // song time in frames once the block is done
    bool restart = false;       // a loop went back: every held note is released first
};

class SongTimeline {
public:
    SongTimeline();

    // Moves song time, rendering nothing, to the start of the block that reaches `row` (the
    // end of the piece at most).
    void startAtRow(int32_t row);

    // From now on, whenever the block ahead would reach `endRow`, it reaches `firstRow`
    // instead; song time runs on.
    void loopRows(int32_t firstRow, int32_t endRow);

    // The next block's cue; song time moves on by one block.
    BlockCue next();

    bool looping() const { return loopEnd >= 0; }

    // Song time so far, and blocks from here to the end of the piece.
    int32_t framesRendered() const { return clock.framesRendered; }
    int32_t currentRow() const { return clock.currentRow; }
    int32_t blocksToEnd() const;

private:
    RowClock clock;
    int32_t loopFirst = -1;
    int32_t loopEnd = -1;
};

} // namespace synth
