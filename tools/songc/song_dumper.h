// Prints compiled song tables back as song source that compiles to the same tables.
#pragma once

#include <string>

#include "tools/songc/compiled_song.h"

namespace synth {

struct DumpResult {
    std::string text;  // one self-contained song file, channels inline
    std::string error; // empty on success; says which table entry has no source form
};

DumpResult dumpSong(const CompiledSong& song);

} // namespace synth
