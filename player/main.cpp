// Program entry: banner, truncating arithmetic, then WAV export or real-time playback.
#include <cstdio>
#include <cstdlib>

#include "engine/instrument.h"
#include "framework/memory.h"
#include "framework/numeric.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "player/banner.h"
#include "player/block_renderer.h"
#include "player/command_line.h"
#include "player/realtime_playback.h"
#include "player/render_threads.h"
#include "player/song_tables.h"
#include "player/wav_file.h"

namespace {

// A patch that asked for a module its level does not allow ends the program before it plays,
// with the message and code of the first such request in channel order.
void endOnPatchRefusal(const synth::BlockRenderer& renderer)
{
    for (const synth::Instrument* instrument : renderer.instruments) {
        if (!instrument->patchRefusal)
            continue;
        const synth::PatchRefusal& refusal = *instrument->patchRefusal;
        char line[128];
        std::snprintf(line, sizeof line, "player: the patch asks for module type %d, which %s\n",
                      refusal.type,
                      refusal.notBuilt ? "this build cannot make yet"
                                       : "is not allowed at this level");
        synth::writeError(line);
        std::exit(synth::refusedTypeExitCode(refusal.level, refusal.type));
    }
}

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

    static BlockRenderer renderer(songTables, RenderOptions{renderThreadsFromEnvironment()});
    endOnPatchRefusal(renderer);

    if (wavMode)
        std::exit(writeWavFile(renderer, "music.wav"));
    const int64_t position =
        playThroughDevice(renderer, framesToPlayFromEnvironment(renderer.clock.totalFrames));
    if (const int signal = pendingInterrupt(); signal != 0)
        endWithInterrupt(signal);
    return static_cast<int>(position);
}
