// Expanding the patterns of every song position into per-row event lists.
#include "player/row_tables.h"

namespace synth {

void decodeRows(const SongTables& song, RowTables& rows)
{
    // Pattern p's events start after those of every lower-numbered pattern. For example, counts 3,
    // 0, 5 give starts 0, 3, 3.
    uint32_t patternStart[maxPatterns];
    uint32_t sum = 0;
    for (int p = 0; p < maxPatterns; ++p) {
        patternStart[p] = sum;
        sum += song.patternEventCounts[p];
    }

    for (int c = 0; c < songChannelCount; ++c) {
        int32_t positionStart = 0;
        // Each channel plays its positions in order. positionStart is the song row where position
        // s begins, so pattern rows become song rows.
        for (int s = 0; s < songPositions; ++s) {
            const int p = song.orderTable[songPositions * c + s];
            // Note and parameter entries are consumed in stream order, so a pattern's first
            // entries follow from how many events of each kind precede it.
            uint32_t noteEntry = 0;
            uint32_t parameterEntry = 0;
            // Notes and parameter changes index separate lists, so each kind is counted apart.
            // Every event of every earlier pattern is scanned again for each position.
            for (uint32_t e = 0; e < patternStart[p]; ++e) {
                if (song.eventCodes[e] < firstParameterCode)
                    noteEntry += 1;
                else
                    parameterEntry += 1;
            }
            int32_t row = positionStart;
            for (uint32_t e = patternStart[p]; e < patternStart[p] + song.patternEventCounts[p];
                 ++e) {
                const uint16_t code = song.eventCodes[e];
                if (code < firstParameterCode) {
                    // A note code is the row distance from the previous event in the pattern. Rows
                    // accumulate from the position's start.
                    row += code;
                    // The note-off lands length rows later and may fall past the last song row.
                    // This is why the note tables span noteOffRowLimit rows.
                    const int32_t offRow = row + song.noteLengths[noteEntry];
                    int32_t& ons = rows.noteOnCount[c][row];
                    rows.noteOns[c][row][ons] = {song.noteNumbers[noteEntry],
                                                 song.noteVelocities[noteEntry]};
                    // Each count starts at zero in the zeroed tables and always names the next
                    // free entry of its row.
                    ons += 1;
                    int32_t& offs = rows.noteOffCount[c][offRow];
                    rows.noteOffs[c][offRow][offs] = song.noteNumbers[noteEntry];
                    offs += 1;
                    noteEntry += 1;
                } else {
                    // A parameter code carries its row distance above firstParameterCode.
                    row += code - firstParameterCode;
                    const SongParameterChange& change = song.parameterChanges[parameterEntry];
                    int32_t& count = rows.paramCount[c][row];
                    rows.paramIds[c][row][count] = change.paramId;
                    rows.paramValues[c][row][count] = change.value;
                    count += 1;
                    parameterEntry += 1;
                }
            }
            positionStart += song.positionLengths[s];
        }
    }
}

} // namespace synth
