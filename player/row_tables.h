// The song expanded per channel and row into the note-ons, note-offs and parameter changes to send.
#pragma once

#include <cstdint>

#include "player/song_tables.h"

namespace synth {

struct RowNoteOn {
    uint8_t note;
    uint8_t velocity;
};

struct RowTables {
    int32_t noteOnCount[songChannelCount][noteOffRowLimit];
    int32_t noteOffCount[songChannelCount][noteOffRowLimit];
    int32_t paramCount[songChannelCount][noteOffRowLimit];
    RowNoteOn noteOns[songChannelCount][noteOffRowLimit][maxEventsPerRow];
    uint8_t noteOffs[songChannelCount][noteOffRowLimit][maxEventsPerRow];
    float paramValues[songChannelCount][noteOffRowLimit][maxEventsPerRow];
    int32_t paramIds[songChannelCount][songRows][maxEventsPerRow];
};

// Fills zeroed row tables from the song's patterns and order table.
void decodeRows(const SongTables& song, RowTables& rows);

} // namespace synth
