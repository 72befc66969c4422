// Program entry: banner, truncating arithmetic, then WAV export or real-time playback.
#include <cstdlib>

#include "framework/memory.h"
#include "framework/numeric.h"
#include "platform/console.h"
#include "player/banner.h"
#include "player/block_renderer.h"
#include "player/command_line.h"
#include "player/realtime_playback.h"
#include "player/render_threads.h"
#include "player/song_tables.h"
#include "player/wav_file.h"

int main(int argc, char** argv)
{
    using namespace synth;

    installOutOfMemoryHandler();
    writeConsole(banner);
    useTruncatingArithmetic();

    static BlockRenderer renderer(songTables, RenderOptions{renderThreadsFromEnvironment()});

    if (wantsWavMode(argc, argv))
        std::exit(writeWavFile(renderer, "music.wav"));
    return static_cast<int>(playThroughDevice(renderer));
}
