// Render threads compute in the rounding mode of the thread that made the renderer. Threads on
// Windows start in round-to-nearest whatever their creator's mode, so there this only holds
// because the workers take the mode over themselves.
#include <gtest/gtest.h>

#include <cfenv>
#include <vector>

#include "player/block_renderer.h"
#include "player/song_tables.h"
#include "support/rounding_modes.h"

namespace synth {
namespace {

// Long enough for the first notes, which sound within the first dozen blocks, and for the
// workers to run several spans.
constexpr int stretchBlocks = 64;
constexpr std::size_t blockSamples = static_cast<std::size_t>(blockFrames) * 2;

std::vector<int16_t> renderStretch(int threads)
{
    BlockRenderer renderer(songTables, RenderOptions{threads});
    std::vector<int16_t> pcm(stretchBlocks * blockSamples);
    for (int block = 0; block < stretchBlocks; ++block)
        renderer.renderBlock(pcm.data() + block * blockSamples);
    return pcm;
}

TEST(RenderThreads, WorkersComputeInTheCreatingThreadsRoundingMode)
{
    // Truncation first: whatever the process builds once for every renderer is built in it.
    const std::vector<int16_t> alone = renderStretch(1);
    EXPECT_TRUE(renderStretch(3) == alone) << "three threads, round-toward-zero";

    // The mode reaches these samples, so a worker computing in another one would show.
    test::RoundingScope nearest(FE_TONEAREST);
    const std::vector<int16_t> aloneNearest = renderStretch(1);
    EXPECT_FALSE(aloneNearest == alone);
    EXPECT_TRUE(renderStretch(3) == aloneNearest) << "three threads, round-to-nearest";
}

} // namespace
} // namespace synth
