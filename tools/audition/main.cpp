// The audition tool: plays or writes a song straight from its source files, a span of order
// positions at a time, picking up every saved change.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/memory.h"
#include "framework/numeric.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "player/render_threads.h"
#include "tools/audition/audition_options.h"
#include "tools/audition/engine_process.h"
#include "tools/audition/excerpt_file.h"
#include "tools/audition/playback_session.h"
#include "tools/audition/song_source.h"

namespace {

constexpr int exitUsage = 2;
constexpr int exitSongError = 65;   // EX_DATAERR
constexpr int exitOutOfMemory = 71; // EX_OSERR, as when rendering runs out

} // namespace

int main(int argc, char** argv)
{
    using namespace synth;

    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == engineSwitch)
        return runEngine();

    auto usageProblem = [](const std::string& problem) {
        writeError(("audition: " + problem + " (audition --help shows the options)\n").c_str());
        return exitUsage;
    };
    const bool help =
        std::ranges::any_of(args, [](const std::string& a) { return a == "--help" || a == "-h"; });
    if (help) {
        // With a song named as well, its channels are listed too.
        const auto song = std::ranges::find_if(
            args, [](const std::string& a) { return !a.empty() && a[0] != '-'; });
        if (song != args.end()) {
            const SongSource source = readSong(*song);
            if (source.compiled.ok()) {
                writeConsole(auditionUsage(&source.compiled.song.channelNames).c_str());
                return 0;
            }
        }
        writeConsole(auditionUsage().c_str());
        return 0;
    }
    AuditionOptions options = parseAuditionArguments(args);
    if (!options.error.empty())
        return usageProblem(options.error);
    installOutOfMemoryHandler("audition");
    SongSource source = readSong(options.songPath);
    if (!source.compiled.ok()) {
        writeError((errorLine(*source.compiled.error) + "\n").c_str());
        return source.compiled.error->outOfMemory ? exitOutOfMemory : exitSongError;
    }
    if (!chooseChannels(options, source.compiled.song.channelNames))
        return usageProblem(options.error);
    const int threads = renderThreadsFromEnvironment("audition");
    if (options.wavPath.empty()) {
        PlaybackSession session(options, std::move(source), threads);
        return session.run();
    }

    endOnInterrupt();
    ExcerptPlan plan;
    plan.from = options.from;
    plan.to = options.to;
    plan.cold = options.cold;
    plan.start = options.from;
    plan.channels = options.channels;
    plan.threads = threads;
    // The same start-up as the player's: truncating arithmetic before anything is built.
    useTruncatingArithmetic();
    static SongTablesView song(std::move(source.compiled.song));
    const int status = writeExcerptFile(song.tables(), plan, options.wavPath);
    if (status == 0)
        writeConsole(("audition: wrote " + options.wavPath + "\n").c_str());
    return status;
}
