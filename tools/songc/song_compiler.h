// Reads the song source (YAML) and builds checked song tables, or says exactly what is wrong.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tools/songc/compiled_song.h"

namespace synth {

struct SongError {
    std::string file;
    int line = 0; // 1-based; 0 when the whole file is meant
    std::string message;

    // "file:line: message", the form compilers use so that editors can jump to it.
    std::string text() const;
};

// Returns the text of a source file, or nothing when it cannot be read.
using SourceLoader = std::function<std::optional<std::string>(const std::string& path)>;

struct CompileResult {
    CompiledSong song;              // complete only when error is empty
    std::optional<SongError> error; // the first error found
    bool ok() const { return !error.has_value(); }
};

// Compiles the song whose top file is songPath; channel files named there are read through load,
// with paths relative to the song file's folder.
CompileResult compileSong(const std::string& songPath, const SourceLoader& load);

// Reads files from disk.
SourceLoader diskLoader();

} // namespace synth
