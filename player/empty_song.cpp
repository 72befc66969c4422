// The empty song, for start-up measurements and as a base for hand-made test songs.
#include "player/empty_song.h"

#include "player/row_clock.h"

namespace synth {

namespace {

constexpr uint16_t rowsPerPosition = songRows / songPositions;

constexpr uint8_t noRecords[songChannelCount * patchTargets] = {};
constexpr uint16_t positionLengths[songPositions] = {
    rowsPerPosition, rowsPerPosition, rowsPerPosition, rowsPerPosition, rowsPerPosition,
    rowsPerPosition, rowsPerPosition, rowsPerPosition, rowsPerPosition, rowsPerPosition,
    rowsPerPosition, rowsPerPosition, rowsPerPosition, rowsPerPosition, rowsPerPosition,
    rowsPerPosition, rowsPerPosition, rowsPerPosition};
constexpr uint32_t noEvents[maxPatterns] = {};
constexpr uint8_t silence[songChannelCount * songPositions] = {};

constexpr SongTables empty{noRecords, positionLengths, nullptr, nullptr, nullptr,
                           nullptr,   noEvents,        nullptr, nullptr, nullptr,
                           nullptr,   nullptr,         silence, 331.0f,  songTempoBpm};

} // namespace

const SongTables& emptySong()
{
    return empty;
}

} // namespace synth
