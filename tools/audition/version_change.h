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
    // A patch, the tempo or the position lengths differ: something is built anew.
    bool rebuild = false;
    // Channels whose patch differs: each is built anew beside the others and rendered from the
    // start, with every later channel whose buffer seeds its new patch moves (decided once
    // built: only a patch that makes another number of buffers moves them).
    std::array<bool, songChannelCount> newPatch{};
    // The tempo or the position lengths differ: every channel's engine is built anew, and
    // nothing the earlier version's engine rendered can be gone on from.
    bool newEngine = false;

    // The earliest position that sounds different; songPositions when none does.
    int firstPosition() const;
    bool any() const { return firstPosition() < songPositions; }
};

// How `saved` differs from `earlier`. A channel with a new patch changes from the start; whether
// it also moves the buffer seeds of the channels after it is left to the engine that builds it.
VersionChange compareVersions(const CompiledSong& earlier, const CompiledSong& saved);

// "kick, bass from position 9", "every channel from the start", "nothing heard", with the
// channels named as in the song.
std::string describeChange(const VersionChange& change, const CompiledSong& song);

} // namespace synth
