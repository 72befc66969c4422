// What a saved version of the song changes, decided from its compiled tables: which channels
// sound different and from which order position on, so that only that much is rendered again.
#pragma once

#include <array>
#include <string>

#include "player/song_tables.h"
#include "tools/songc/compiled_song.h"

namespace synth {

struct VersionChange {
    // Channels whose samples may differ; the others are the earlier version's, block for block.
    std::array<bool, songChannelCount> channels{};
    // The order position at whose start each changed channel first sounds different (0 for a
    // new patch); songPositions for an unchanged channel.
    std::array<int, songChannelCount> fromPosition{};
    // A change no channel keeps to itself (tempo, position lengths, the order table): every
    // channel counts as changed.
    bool shared = false;
    // A patch, the tempo or the position lengths differ: the engine is built anew, and nothing
    // the earlier version's engine rendered can be gone on from.
    bool rebuild = false;
    // Channels whose patch differs in parameter values and route amounts only: such a channel
    // alone can be built anew beside the others, its buffer seeds unmoved.
    std::array<bool, songChannelCount> newValues{};
    // A patch differs in modules, connections or routes, or the tempo or position lengths do.
    bool newEngine = false;

    // The earliest position that sounds different; songPositions when none does.
    int firstPosition() const;
    bool any() const { return firstPosition() < songPositions; }
};

// How `saved` differs from `earlier`. A patch whose modules or connections change moves the
// seeds that every later channel's buffers draw (they are drawn in creation order), so those
// channels change from the start too; new parameter values move nothing.
VersionChange compareVersions(const CompiledSong& earlier, const CompiledSong& saved);

// "kick, bass from position 9", "every channel from the start", "nothing heard", with the
// channels named as in the song.
std::string describeChange(const VersionChange& change, const CompiledSong& song);

} // namespace synth
