// Writes compiled song tables as the C++ source that the player is built with.
#pragma once

#include <string>

#include "tools/songc/compiled_song.h"

namespace synth {

// A translation unit defining `const SongTables songTables` from constant-initialised arrays.
std::string songTablesSource(const CompiledSong& song);

// Writes text to path through a temporary file and a rename, so that a failed or interrupted
// run never leaves a partial file behind. False when any step fails.
bool writeFileAtomically(const std::string& path, const std::string& text);

} // namespace synth
