// The stems renderer's channels add up to exactly the player's mix.
#include <gtest/gtest.h>

#include <vector>

#include "player/song_tables.h"
#include "tools/stems/stem_renderer.h"

namespace synth {
namespace {

// About twelve seconds: the opening, where several channels already play.
constexpr int blocksChecked = 2100;

TEST(StemRenderer, AllChannelsTogetherGiveThePlayersFramesAndStemsDifferFromTheMix)
{
    static BlockRenderer renderer(songTables);
    StemRenderer stems(renderer);
    std::vector<int> all;
    for (int c = 0; c < songChannelCount; ++c)
        all.push_back(c);

    // Each buffer holds blockFrames stereo frames, two int16 samples per frame.
    std::vector<int16_t> mix(blockFrames * 2);
    std::vector<int16_t> summed(blockFrames * 2);
    std::vector<int16_t> single(blockFrames * 2);
    int mismatchedBlocks = 0;
    int blocksWithSound = 0;
    int blocksWhereOneChannelIsNotTheMix = 0;
    for (int block = 0; block < blocksChecked; ++block) {
        stems.renderBlock(mix.data());
        stems.channelsToPcm(all, summed.data());
        // Rendering all channels together must equal the player's mix bit for bit, in every block.
        if (summed != mix)
            ++mismatchedBlocks;
        bool sound = false;
        for (int16_t s : mix)
            sound = sound || s != 0;
        blocksWithSound += sound ? 1 : 0;
        // Channel 2 alone must differ from the mix in some sounding block, so the sum check cannot
        // pass merely because channelsToPcm returns the mix whatever it is asked for.
        stems.channelsToPcm({2}, single.data());
        if (sound && single != mix)
            ++blocksWhereOneChannelIsNotTheMix;
    }
    EXPECT_EQ(mismatchedBlocks, 0);
    // More than half the blocks must have sound, so equality is not reached through silence.
    EXPECT_GT(blocksWithSound, blocksChecked / 2);
    EXPECT_GT(blocksWhereOneChannelIsNotTheMix, 0);
}

} // namespace
} // namespace synth
