// Rendering the channels on several threads, or in another order, gives the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/audio_buffer.h"
#include "player/block_renderer.h"
#include "player/render_threads.h"
#include "player/song_tables.h"

namespace synth {
namespace {

// The intro and the first bars of the first theme: nine channels sound, key tables are built
// on the way, and the lead and snare enter near the end.
constexpr int stretchBlocks = 2200;

std::vector<int16_t> renderStretch(RenderOptions options)
{
    BlockRenderer renderer(songTables, options);
    std::vector<int16_t> pcm(static_cast<std::size_t>(stretchBlocks) * blockFrames * 2);
    for (int block = 0; block < stretchBlocks; ++block)
        renderer.renderBlock(pcm.data() + static_cast<std::size_t>(block) * blockFrames * 2);
    return pcm;
}

TEST(ParallelRender, NoChannelOrderOrThreadCountReachesTheSamples)
{
    const std::vector<int16_t> inTurn = renderStretch({});

    // One thread working through each span channel by channel, last channel first: any state
    // one channel leaves for another would land in other samples.
    const int reversed[songChannelCount] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_TRUE(renderStretch({1, reversed}) == inTurn) << "reversed, one thread";

    const int shuffled[songChannelCount] = {4, 9, 0, 7, 2, 10, 5, 1, 8, 3, 6};
    EXPECT_TRUE(renderStretch({3, shuffled}) == inTurn) << "shuffled, three threads";

    // The stretch is not silence, or the comparison would prove nothing.
    int peak = 0;
    for (int16_t sample : inTurn)
        peak = std::max(peak, sample < 0 ? -sample : static_cast<int>(sample));
    EXPECT_GT(peak, 1000);
}

TEST(RenderThreads, EnvironmentSettingOrTheMachinesCores)
{
    struct Case {
        const char* setting;
        unsigned cores;
        int threads;
        bool warns;
    };
    const Case cases[] = {
        {nullptr, 2, 2, false},   {nullptr, 0, 1, false},
        {nullptr, 64, 11, false}, {"1", 8, 1, false},
        {"3", 2, 3, false},       {"11", 2, 11, false},
        {"12", 2, 11, false},     {"99999999999999999999", 2, 11, false},
        {"0", 2, 2, true},        {"-2", 4, 4, true},
        {"", 2, 2, true},         {"two", 2, 2, true},
        {"2x", 3, 3, true},       {" 2", 2, 2, true},
    };
    for (const Case& c : cases) {
        std::string warning;
        EXPECT_EQ(chooseRenderThreads(c.setting, c.cores, warning), c.threads)
            << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(!warning.empty(), c.warns) << (c.setting ? c.setting : "(unset)");
        if (c.warns) {
            EXPECT_NE(warning.find("PLAYER_THREADS"), std::string::npos) << warning;
            EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line: " << warning;
        }
    }
}

} // namespace
} // namespace synth
