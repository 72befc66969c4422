// Reads the song source (YAML) and builds checked song tables, or says exactly what is wrong.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tools/songc/compiled_song.h"

namespace synth {

struct SongError {
    std::string file;
    int line = 0; // 1-based; 0 when the whole file is meant
    std::string message;
    bool outOfMemory = false; // the message then says only what was being read

    // "file:line: message", the form compilers use so that editors can jump to it.
    std::string text() const;
};

// The largest song file diskLoader reads; a bigger one is refused unread. A channel of the piece
// is about 20 KiB, and the parser can need some 240 bytes of memory for every byte of dense
// text (a flow list of one-digit numbers), so this keeps a hostile file's cost near 60 MB.
constexpr std::size_t maxSourceFileBytes = std::size_t{256} << 10;

// The text of a source file, or why there is none (empty when it simply could not be read).
struct SourceFile {
    SourceFile(std::optional<std::string> text = std::nullopt) : text(std::move(text)) {}
    static SourceFile refused(std::string problem)
    {
        SourceFile file;
        file.problem = std::move(problem);
        return file;
    }

    std::optional<std::string> text;
    std::string problem; // the whole message: "'x.yaml' is a directory, not a file"
};

using SourceLoader = std::function<SourceFile(const std::string& path)>;

struct CompileResult {
    CompiledSong song;              // complete only when error is empty
    std::optional<SongError> error; // the first error found
    bool ok() const { return !error.has_value(); }
};

// Compiles the song whose top file is songPath; channel files named there are read through load,
// with paths relative to the song file's folder.
CompileResult compileSong(const std::string& songPath, const SourceLoader& load);

// Reads regular files from disk, at most maxSourceFileBytes each; anything else (a directory, a
// named pipe, a device, a socket) is refused with what it is, before it is opened.
SourceLoader diskLoader();

// The line a program prints for `error`: "file:line: error: message" (no line when there is
// none), or "program: out of memory while reading file".
std::string errorLine(const SongError& error, std::string_view program);

} // namespace synth
