// One song channel on its way through the piece: its Instrument, fed its rows block by block.
#pragma once

#include "player/row_tables.h"
#include "player/song_timeline.h"

namespace synth {

class AudioBuffer;
class Instrument;

// A channel's events, render and song position touch nothing of the other channels, so one
// channel may be any number of blocks ahead of another.
class ChannelRenderer {
public:
    ChannelRenderer(Instrument& instrument, const RowTables& rows, int channel);

    // One block into `target`, which is silent: a loop's release of every held note, the row's
    // events, the render, then the song position the next block starts at.
    void renderBlock(const BlockCue& cue, AudioBuffer& target);

private:
    void dispatchRow(int32_t row);

    Instrument& instrument;
    const RowTables& rows;
    int channel;
};

} // namespace synth
