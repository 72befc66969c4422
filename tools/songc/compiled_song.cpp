// Bit-exact comparison of two sets of song tables.
#include "tools/songc/compiled_song.h"

#include <cstring>

namespace synth {

namespace {

template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

template <typename T, std::size_t n>
bool sameBits(const std::array<T, n>& a, const std::array<T, n>& b)
{
    return std::memcmp(a.data(), b.data(), n * sizeof(T)) == 0;
}

} // namespace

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

} // namespace synth
