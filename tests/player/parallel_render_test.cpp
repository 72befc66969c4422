// Every renderer gives the approved samples: on any number of threads, in any order of work, and
// however many other renderers the process holds, one after the other or side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "player/block_renderer.h"
#include "player/golden_render.h"
#include "player/render_threads.h"
#include "player/sha256.h"
#include "player/song_tables.h"

namespace synth {
namespace {

// The intro and the first bars of the first theme: nine channels sound, key tables are built
// on the way, and the lead and snare enter near the end.
constexpr int stretchBlocks = goldenOpeningBlocks;
constexpr std::size_t blockSamples = static_cast<std::size_t>(blockFrames) * 2;

std::string fingerprint(const std::vector<int16_t>& pcm)
{
    std::vector<uint8_t> bytes(pcm.size() * sizeof(int16_t));
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    return Sha256::hex(bytes);
}

std::vector<int16_t> renderStretch(RenderOptions options)
{
    BlockRenderer renderer(songTables, options);
    std::vector<int16_t> pcm(stretchBlocks * blockSamples);
    for (int block = 0; block < stretchBlocks; ++block)
        renderer.renderBlock(pcm.data() + block * blockSamples);
    return pcm;
}

TEST(ParallelRender, NoChannelOrderOrThreadCountReachesTheSamples)
{
    const std::vector<int16_t> inTurn = renderStretch({});
    EXPECT_EQ(fingerprint(inTurn), goldenOpeningSha256);

    // One thread working through each block channel by channel, last channel first: any state
    // one channel leaves for another would land in other samples.
    const int reversed[songChannelCount] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_TRUE(renderStretch({1, reversed}) == inTurn) << "reversed, one thread";

    const int shuffled[songChannelCount] = {4, 9, 0, 7, 2, 10, 5, 1, 8, 3, 6};
    EXPECT_TRUE(renderStretch({3, shuffled}) == inTurn) << "shuffled, three threads";
}

TEST(ParallelRender, RenderersSideBySideEachGiveTheApprovedOpening)
{
    // Both are built before either renders, and their blocks alternate, one with workers.
    auto first = std::make_unique<BlockRenderer>(songTables, RenderOptions{1});
    auto second = std::make_unique<BlockRenderer>(songTables, RenderOptions{2});
    std::vector<int16_t> firstPcm(stretchBlocks * blockSamples);
    std::vector<int16_t> secondPcm(stretchBlocks * blockSamples);
    for (int block = 0; block < stretchBlocks; ++block) {
        first->renderBlock(firstPcm.data() + block * blockSamples);
        second->renderBlock(secondPcm.data() + block * blockSamples);
    }
    EXPECT_EQ(fingerprint(firstPcm), goldenOpeningSha256);
    EXPECT_EQ(fingerprint(secondPcm), goldenOpeningSha256);

    // Freed while another still lives: nothing of one reaches into the other.
    first.reset();
    std::vector<int16_t> more(blockSamples);
    second->renderBlock(more.data());
    second.reset();
    EXPECT_EQ(fingerprint(renderStretch({2})), goldenOpeningSha256) << "after both are gone";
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
        {"12", 2, 11, true},      {"99999999999999999999", 2, 11, true},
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
