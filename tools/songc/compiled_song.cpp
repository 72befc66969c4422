// Bit-exact comparison of two sets of song tables, and their stored form.
#include "tools/songc/compiled_song.h"

#include <cstring>
#include <utility>

namespace synth {

namespace {

// Compares two vectors byte for byte. The lengths must match first, and memcmp is skipped when
// both are empty, because data() of an empty vector need not point to storage. Float contents
// therefore compare by bit pattern: 0.0f and -0.0f differ, and two NaNs match only when their bits
// match.
template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Arrays of the same type already have equal lengths, so only their bytes are compared.
template <typename T, std::size_t n>
bool sameBits(const std::array<T, n>& a, const std::array<T, n>& b)
{
    return std::memcmp(a.data(), b.data(), n * sizeof(T)) == 0;
}

} // namespace

// Arrays of integers and vectors of floats or float-bearing structs go through sameBits. Records,
// connections, note data, event codes and the order table use operator==. tempo and tempoDouble
// are compared with memcmp so that their bit patterns must match as well. channelNames takes no
// part in the comparison.
bool sameTables(const CompiledSong& a, const CompiledSong& b)
{
    return sameBits(a.patchRecordCounts, b.patchRecordCounts) &&
           sameBits(a.positionLengths, b.positionLengths) && a.patchRecords == b.patchRecords &&
           a.connections == b.connections && sameBits(a.parameterValues, b.parameterValues) &&
           sameBits(a.routings, b.routings) &&
           sameBits(a.patternEventCounts, b.patternEventCounts) && a.noteNumbers == b.noteNumbers &&
           a.noteVelocities == b.noteVelocities && a.noteLengths == b.noteLengths &&
           sameBits(a.parameterChanges, b.parameterChanges) && a.eventCodes == b.eventCodes &&
           a.orderTable == b.orderTable && std::memcmp(&a.tempo, &b.tempo, sizeof a.tempo) == 0 &&
           std::memcmp(&a.tempoDouble, &b.tempoDouble, sizeof a.tempoDouble) == 0;
}

// Walks patchRecordCounts in order and uses r as a running index into patchRecords. The records
// must therefore lie in the same order as the counts: channel by channel, and target by target
// within a channel. The target is i modulo patchTargets. For example, if patchTargets is 4, then i
// = 6 is channel 1, target 2. A fifth byte is written only for records under targetControl.
std::vector<uint8_t> storedPatchRecords(const CompiledSong& song)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0, r = 0; i < song.patchRecordCounts.size(); ++i) {
        const bool control = static_cast<int>(i % patchTargets) == targetControl;
        for (int k = 0; k < song.patchRecordCounts[i]; ++k, ++r) {
            const PatchRecord& record = song.patchRecords[r];
            bytes.insert(bytes.end(),
                         {record.slot, record.type, record.parameterCount, record.connectionCount});
            if (control)
                bytes.push_back(record.routeCount);
        }
    }
    return bytes;
}

std::vector<uint8_t> storedConnections(const CompiledSong& song)
{
    std::vector<uint8_t> bytes;
    for (const Connection& c : song.connections)
        bytes.insert(bytes.end(), {c.port, c.sourceSlot, c.sourceOutput});
    return bytes;
}

// Only pointers into song, records and connections are stored. All three must stay alive and must
// not reallocate while the returned tables are in use.
SongTables tablesOver(const CompiledSong& song, const std::vector<uint8_t>& records,
                      const std::vector<uint8_t>& connections)
{
    return SongTables{song.patchRecordCounts.data(),
                      song.positionLengths.data(),
                      records.data(),
                      connections.data(),
                      song.parameterValues.data(),
                      song.routings.data(),
                      song.patternEventCounts.data(),
                      song.noteNumbers.data(),
                      song.noteVelocities.data(),
                      song.noteLengths.data(),
                      song.parameterChanges.data(),
                      song.eventCodes.data(),
                      song.orderTable.data(),
                      song.tempo,
                      song.tempoDouble};
}

// Members are initialised in declaration order. song is moved in first, then records and
// connections are built from it, and view points into all three. The declaration order must stay
// as it is. Copying is deleted because a copied view would still point into the original's
// members.
SongTablesView::SongTablesView(CompiledSong compiled)
    : song(std::move(compiled)), records(storedPatchRecords(song)),
      connections(storedConnections(song)), view(tablesOver(song, records, connections))
{
}

} // namespace synth
