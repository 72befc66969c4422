// Cold starts and loops on the row clock.
#include "player/song_timeline.h"

#include "framework/song_format.h"

namespace synth {

SongTimeline::SongTimeline() : clock(initialRowClock) {}

void SongTimeline::startAtRow(int32_t row)
{
    // Each block is tried on a copy and kept only when it does not reach the row. The clock
    // therefore stops just before the block that reaches it, or at totalFrames.
    while (clock.framesRendered < clock.totalFrames) {
        RowClock ahead = clock;
        if (ahead.advanceBlock() && ahead.currentRow >= row)
            return;
        clock = ahead;
    }
}

void SongTimeline::loopRows(int32_t firstRow, int32_t endRow)
{
    loopFirst = firstRow;
    loopEnd = endRow;
}

BlockCue SongTimeline::next()
{
    BlockCue cue;
    if (looping()) {
        RowClock ahead = clock;
        // The loop looks one block ahead. If that block would reach loopEnd, the row is set one
        // below loopFirst so that the advance below reaches it instead. For loopFirst 16 and
        // loopEnd 32, the row becomes 15 and the block reaches 16.
        if (ahead.advanceBlock() && ahead.currentRow == loopEnd) {
            clock.currentRow = loopFirst - 1;
            cue.restart = true;
        }
    }
    const bool reached = clock.advanceBlock();
    // Rows at or past songRows dispatch nothing, though the clock keeps counting them.
    cue.row = reached && clock.currentRow < songRows ? clock.currentRow : -1;
    cue.currentRow = clock.currentRow;
    cue.framesRendered = clock.framesRendered;
    return cue;
}

int32_t SongTimeline::blocksToEnd() const
{
    // totalFrames is a whole number of blocks, so the division leaves no remainder.
    return clock.framesRendered < clock.totalFrames
               ? (clock.totalFrames - clock.framesRendered) / blockFrames
               : 0;
}

} // namespace synth
