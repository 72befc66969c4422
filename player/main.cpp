// Program entry: banner, truncating arithmetic, then WAV export or real-time playback.
#include <cstdlib>
#include <string>

#include "framework/memory.h"
#include "framework/numeric.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "player/banner.h"
#include "player/block_renderer.h"
#include "player/command_line.h"
#include "player/patch_refusal_report.h"
#include "player/realtime_playback.h"
#include "player/render_threads.h"
#include "player/song_table_check.h"
#include "player/song_tables.h"
#include "player/wav_file.h"

namespace {

constexpr int exitSongUnplayable = 70; // EX_SOFTWARE: the build itself is at fault

} // namespace

int main(int argc, char** argv)
{
    using namespace synth;

    installOutOfMemoryHandler();
    writeConsole(banner);
    useTruncatingArithmetic();

    // WAV mode only has a temporary file to remove; playback stops the device first.
    const bool wavMode = wantsWavMode(argc, argv);
    if (wavMode)
        endOnInterrupt();
    else
        deferInterrupts();

    // The song compiler checked the tables; this guards against a build that embedded others.
    if (const std::string problem = songTablesProblem(songTables, SongTableSizes{});
        !problem.empty()) {
        writeError(("player: the embedded song cannot be played: " + problem + "\n").c_str());
        std::exit(exitSongUnplayable);
    }

    static BlockRenderer renderer(songTables, RenderOptions{renderThreadsFromEnvironment()});
    if (const auto refusal = renderer.patchRefusal()) {
        writeError(refusal->line.c_str());
        std::exit(refusal->exitCode);
    }

    if (wavMode)
        std::exit(writeWavFile(renderer, "music.wav"));
    const PlaybackEnd end =
        playThroughDevice(renderer, framesToPlayFromEnvironment(BlockRenderer::totalFrames()));
    if (const int signal = pendingInterrupt(); signal != 0)
        endWithInterrupt(signal);
    return end.exitStatus;
}
