// The one check of a song's tables before the patch loader and the row decoder walk them: the
// embedded song at start-up and every song an audition rendering process is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "player/song_tables.h"

namespace synth {

// How many entries each list of a SongTables holds. The embedded song's lists are exactly as
// long as its counts say (the song compiler wrote both), so they default to unbounded.
struct SongTableSizes {
    static constexpr std::size_t unbounded = SIZE_MAX;
    std::size_t patchRecordBytes = unbounded;
    std::size_t connections = unbounded; // three-byte entries
    std::size_t parameterValues = unbounded;
    std::size_t routings = unbounded;
    std::size_t notes = unbounded; // entries of noteNumbers, noteVelocities and noteLengths each
    std::size_t parameterChanges = unbounded;
    std::size_t eventCodes = unbounded;
};

// Empty when the loader and the decoder can take `song` as it is, else one line saying what is
// wrong. Checked: the tempo and position lengths the row clock is built for; every record,
// connection, parameter value and route within its list and naming slots, ports, outputs and
// parameters its module has, with values in the module descriptors' ranges; every channel's
// patch within its queue; every pattern event within the song's rows and the per-row limits,
// and every change naming a parameter of the channel that plays it. A module type the registry
// does not know, or knows at another level, is left to the loader's refusal (its exit code
// names the type). Reads no entry at or past its list's size.
std::string songTablesProblem(const SongTables& song, const SongTableSizes& sizes);

} // namespace synth
