// Row events into one Instrument's queue, then its render.
#include "player/channel_renderer.h"

#include "engine/instrument.h"
#include "player/block_renderer.h"

namespace synth {

// Keeps references to the instrument and the rows, so both must outlive this renderer.
ChannelRenderer::ChannelRenderer(Instrument& instrument, const RowTables& rows, int channel)
    : instrument(instrument), rows(rows), channel(channel)
{
}

// Parameters are pushed first, then note-offs, then note-ons. A row that releases a note and
// strikes it again therefore queues the off before the on.
void ChannelRenderer::dispatchRow(int32_t row)
{
    EventQueue& queue = *instrument.incoming;
    for (int i = 0; i < rows.paramCount[channel][row]; ++i)
        instrument.pushParameter(rows.paramIds[channel][row][i], rows.paramValues[channel][row][i]);
    // Notes and velocities are stored as bytes but read as signed values.
    for (int i = 0; i < rows.noteOffCount[channel][row]; ++i)
        queue.pushNoteOff(static_cast<int8_t>(rows.noteOffs[channel][row][i]));
    for (int i = 0; i < rows.noteOnCount[channel][row]; ++i) {
        const RowNoteOn& on = rows.noteOns[channel][row][i];
        queue.pushNoteOn(static_cast<int8_t>(on.note), static_cast<int8_t>(on.velocity));
    }
}

void ChannelRenderer::renderBlock(const BlockCue& cue, AudioBuffer& target)
{
    // On a loop restart, the all-notes-off event is queued before the row's own events, so held
    // notes are released before the repeated row starts its notes.
    if (cue.restart) {
        Event release{};
        release.type = AllNotesOff;
        instrument.incoming->append(release);
    }
    // A negative row means that no row begins in this block.
    if (cue.row >= 0)
        dispatchRow(cue.row);
    instrument.render(target);
    // cue.framesRendered already includes this block, so the position set here is the one at the
    // start of the next block.
    instrument.songPosition = songPositionAfter(cue.framesRendered, instrument.beatsPerSecond);
}

} // namespace synth
