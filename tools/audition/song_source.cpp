// Reading the song through the compiler while noting what was read.
#include "tools/audition/song_source.h"

#include <new>

namespace synth {

SongSource readSong(const std::string& songPath)
{
    SongSource source;
    const SourceLoader disk = diskLoader();
    // Stamped before reading: a save that lands in between is then seen as a later change.
    const SourceLoader noting = [&source, &disk](const std::string& path) -> SourceFile {
        source.files.push_back(path);
        source.stamps.push_back(stampOf(path));
        return disk(path);
    };
    // Without the process's out-of-memory handler, which would end it blaming the player: the
    // compiler says which file it was reading.
    std::new_handler handler = std::set_new_handler(nullptr);
    source.compiled = compileSong(songPath, noting);
    std::set_new_handler(handler);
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
    return errorLine(error, "audition");
}

} // namespace synth
