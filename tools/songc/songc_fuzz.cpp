// Fuzz entry for the song compiler's front end: any bytes as the song file must compile or fail
// with a message, never crash or hang; whatever compiles must also survive the dump.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/songc/song_compiler.h"
#include "tools/songc/song_dumper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace synth;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string songPath = "fuzz/song.yaml";
    // Channel files resolve to nothing, so only inline channels can compile.
    const SourceLoader load = [&](const std::string& path) -> std::optional<std::string> {
        if (path == songPath)
            return text;
        return std::nullopt;
    };
    const CompileResult result = compileSong(songPath, load);
    if (!result.ok()) {
        if (result.error->message.empty())
            std::abort(); // every failure must say what is wrong
        return 0;
    }
    const DumpResult dumped = dumpSong(result.song);
    if (!dumped.error.empty())
        std::abort();
    const SourceLoader reload = [&](const std::string& path) -> std::optional<std::string> {
        if (path == songPath)
            return dumped.text;
        return std::nullopt;
    };
    const CompileResult again = compileSong(songPath, reload);
    if (!again.ok() || !sameTables(again.song, result.song))
        std::abort();
    return 0;
}
