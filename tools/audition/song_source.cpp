// Reading the song through the compiler while noting what was read.
#include "tools/audition/song_source.h"

namespace synth {

SongSource readSong(const std::string& songPath)
{
    SongSource source;
    const SourceLoader disk = diskLoader();
    // Stamped before reading: a save that lands in between is then seen as a later change.
    const SourceLoader noting = [&source, &disk](const std::string& path) {
        source.files.push_back(path);
        source.stamps.push_back(stampOf(path));
        return disk(path);
    };
    source.compiled = compileSong(songPath, noting);
    // A song file that could not be read at all is still worth watching for.
    if (source.files.empty()) {
        source.files.push_back(songPath);
        source.stamps.push_back(stampOf(songPath));
    }
    return source;
}

std::vector<FileStamp> stampsOf(const std::vector<std::string>& files)
{
    std::vector<FileStamp> stamps;
    for (const std::string& file : files)
        stamps.push_back(stampOf(file));
    return stamps;
}

std::string errorLine(const SongError& error)
{
    return error.file + ":" + std::to_string(error.line) + ": error: " + error.message;
}

} // namespace synth
