// The empty song, for start-up measurements and as a base for hand-made test songs.
#include "player/empty_song.h"

#include <array>

namespace synth {

namespace {

// One zero count per channel and target, matching the index patchTargets * c + k used when the
// records are walked.
constexpr uint8_t noRecords[songChannelCount * patchTargets] = {};
// The lambda fills the array at compile time, giving each position songPositionRows rows rather
// than zero.
constexpr std::array<uint16_t, songPositions> positionLengths = [] {
    std::array<uint16_t, songPositions> lengths{};
    lengths.fill(songPositionRows);
    return lengths;
}();
constexpr uint32_t noEvents[maxPatterns] = {};
constexpr uint8_t silence[songChannelCount * songPositions] = {};

// The null pointers are reached only through records or events, and every count here is zero; the
// count and order tables are indexed per channel, target, pattern or position, so they point at
// zero-filled arrays instead.
constexpr SongTables empty{.patchRecordCounts = noRecords,
                           .positionLengths = positionLengths.data(),
                           .patchRecords = nullptr,
                           .connections = nullptr,
                           .parameterValues = nullptr,
                           .routings = nullptr,
                           .patternEventCounts = noEvents,
                           .noteNumbers = nullptr,
                           .noteVelocities = nullptr,
                           .noteLengths = nullptr,
                           .parameterChanges = nullptr,
                           .eventCodes = nullptr,
                           .orderTable = silence,
                           .tempo = songTempoBpm,
                           .tempoDouble = songTempoBpmDouble};

} // namespace

const SongTables& emptySong()
{
    return empty;
}

} // namespace synth
