// The song expanded per channel and row into the note-ons, note-offs and parameter changes to send.
#pragma once

#include <cstdint>

#include "player/song_tables.h"

namespace synth {

constexpr int playableRows = 4608;
constexpr int rowTableRows = 2 * playableRows; // note-offs may fall after the last playable row
constexpr int maxEventsPerRow = 10;

struct RowNoteOn {
    uint8_t note;
    uint8_t velocity;
};

struct RowTables {
    int32_t noteOnCount[songChannelCount][rowTableRows];
    int32_t noteOffCount[songChannelCount][rowTableRows];
    int32_t paramCount[songChannelCount][rowTableRows];
    RowNoteOn noteOns[songChannelCount][rowTableRows][maxEventsPerRow];
    uint8_t noteOffs[songChannelCount][rowTableRows][maxEventsPerRow];
    float paramValues[songChannelCount][rowTableRows][maxEventsPerRow];
    int32_t paramIds[songChannelCount][playableRows][maxEventsPerRow];
};

// Fills zeroed row tables from the song's patterns and order table.
void decodeRows(const SongTables& song, RowTables& rows);

} // namespace synth
