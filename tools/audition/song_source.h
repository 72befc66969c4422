// The song as read from its files: compiled with the song compiler's own checks, with the files it
// read and how they looked, so that a later save can be noticed.
#pragma once

#include <string>
#include <vector>

#include "platform/file_stamp.h"
#include "tools/songc/song_compiler.h"

namespace synth {

struct SongSource {
    CompileResult compiled;
    std::vector<std::string> files; // every file the compiler asked for, in that order
    std::vector<FileStamp> stamps;  // each taken just before the file was read
};

// Compiles the song at `songPath` from disk (round-to-nearest, whatever the caller runs in).
SongSource readSong(const std::string& songPath);

// The stamps of `files` now.
std::vector<FileStamp> stampsOf(const std::vector<std::string>& files);

// The song compiler's errorLine, naming this tool.
std::string errorLine(const SongError& error);

} // namespace synth
