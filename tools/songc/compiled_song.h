// The song tables as the compiler builds them, before they are written out as C++.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "player/song_tables.h"

namespace synth {

// A patch record as stored: slot, type, parameter count, connection count and, for control
// modules, route count.
struct PatchRecord {
    uint8_t slot = 0;
    uint8_t type = noModuleType;
    uint8_t parameterCount = 0;
    uint8_t connectionCount = 0;
    uint8_t routeCount = 0;
    bool operator==(const PatchRecord&) const = default;
};

struct Connection {
    uint8_t port = 0;
    uint8_t sourceSlot = 0;
    uint8_t sourceOutput = 0;
    bool operator==(const Connection&) const = default;
};

struct CompiledSong {
    std::array<uint8_t, songChannelCount * patchTargets> patchRecordCounts{};
    std::array<uint16_t, songPositions> positionLengths{};
    std::vector<PatchRecord> patchRecords; // channel by channel, target 0..3 within a channel
    std::vector<Connection> connections;
    std::vector<float> parameterValues;
    std::vector<SongRouting> routings;
    std::array<uint32_t, maxPatterns> patternEventCounts{};
    std::vector<uint8_t> noteNumbers;
    std::vector<uint8_t> noteVelocities;
    std::vector<uint16_t> noteLengths;
    std::vector<SongParameterChange> parameterChanges;
    std::vector<uint16_t> eventCodes;
    std::array<uint8_t, songChannelCount * songPositions> orderTable{};
    float tempo = songTempoBpm;
    double tempoDouble = songTempoBpmDouble;
    // Not part of the tables: for tools that show the channels.
    std::array<std::string, songChannelCount> channelNames;
};

// Exact equality of every table (names are not tables); floats compare by bit pattern so that -0
// and NaN are caught.
bool sameTables(const CompiledSong& a, const CompiledSong& b);

// The patch records as the player stores them: slot, type, parameter count, connection count
// and, for target-2 records, route count.
std::vector<uint8_t> storedPatchRecords(const CompiledSong& song);
// The connections as the player stores them: port, source slot, source output.
std::vector<uint8_t> storedConnections(const CompiledSong& song);

// The player's table form over `song` and its stored records and connections, which must outlive
// it.
SongTables tablesOver(const CompiledSong& song, const std::vector<uint8_t>& records,
                      const std::vector<uint8_t>& connections);

// A compiled song in the player's table form, for rendering it without generating C++.
class SongTablesView {
public:
    explicit SongTablesView(CompiledSong compiled);
    SongTablesView(const SongTablesView&) = delete;
    SongTablesView& operator=(const SongTablesView&) = delete;

    const SongTables& tables() const { return view; }

private:
    CompiledSong song;
    std::vector<uint8_t> records;
    std::vector<uint8_t> connections;
    SongTables view;
};

} // namespace synth
