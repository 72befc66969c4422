// Cold starts and loops move song time exactly as a plain run through the piece does.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "player/block_renderer.h"
#include "player/song_tables.h"
#include "player/song_timeline.h"

namespace synth {
namespace {

// The plain run's cue of every block of the piece.
std::vector<BlockCue> plainCues()
{
    SongTimeline plain;
    std::vector<BlockCue> cues(static_cast<std::size_t>(plain.blocksToEnd()));
    for (BlockCue& cue : cues)
        cue = plain.next();
    return cues;
}

bool sameCue(const BlockCue& a, const BlockCue& b)
{
    return a.row == b.row && a.currentRow == b.currentRow && a.framesRendered == b.framesRendered &&
           a.restart == b.restart;
}

TEST(SongTimeline, ColdStartReachesItsRowInThePlainRunsBlock)
{
    const std::vector<BlockCue> plain = plainCues();
    for (int32_t row : {0, 1, 255, 256, 2304, songRows - 1}) {
        SongTimeline timeline;
        timeline.startAtRow(row);
        const int32_t block = timeline.framesRendered() / blockFrames;
        ASSERT_LT(block, static_cast<int32_t>(plain.size())) << row;
        EXPECT_EQ(timeline.blocksToEnd(), static_cast<int32_t>(plain.size()) - block) << row;
        const BlockCue first = timeline.next();
        EXPECT_EQ(first.row, row);
        EXPECT_TRUE(sameCue(first, plain[static_cast<std::size_t>(block)])) << row;
    }
    // Beyond the last row song time stops at the end of the piece.
    SongTimeline beyond;
    beyond.startAtRow(2 * songRows);
    EXPECT_EQ(beyond.blocksToEnd(), 0);
}

TEST(SongTimeline, LoopGoesBackToItsFirstRowAndSongTimeRunsOn)
{
    const std::vector<BlockCue> plain = plainCues();
    constexpr int32_t firstRow = 256;
    constexpr int32_t endRow = 512;
    SongTimeline timeline;
    timeline.loopRows(firstRow, endRow);

    // The first time through is the plain run, up to the block that would reach endRow.
    std::size_t block = 0;
    while (plain[block].row != endRow) {
        ASSERT_TRUE(sameCue(timeline.next(), plain[block])) << block;
        ++block;
    }
    int passes = 0;
    int32_t lastRow = plain[block - 1].currentRow;
    for (; block < plain.size(); ++block) {
        const BlockCue cue = timeline.next();
        EXPECT_EQ(cue.framesRendered, plain[block].framesRendered);
        EXPECT_GE(cue.currentRow, firstRow);
        EXPECT_LT(cue.currentRow, endRow);
        if (cue.restart) {
            EXPECT_EQ(cue.row, firstRow);
            EXPECT_EQ(lastRow, endRow - 1);
            ++passes;
        }
        lastRow = cue.currentRow;
    }
    EXPECT_GE(passes, 10);
}

TEST(BlockRenderer, SeekingToARowContinuesThePlainRender)
{
    constexpr int32_t row = 80;
    constexpr int after = 200;
    constexpr std::size_t blockSamples = static_cast<std::size_t>(blockFrames) * 2;
    BlockRenderer plain(songTables);
    std::vector<int16_t> plainPcm;
    std::vector<int16_t> frames(blockSamples);
    int32_t rowBlock = -1;
    for (int block = 0; rowBlock < 0 || block < rowBlock + after; ++block) {
        plain.renderBlock(frames.data());
        if (plain.lastBlock().row == row)
            rowBlock = block;
        if (rowBlock >= 0)
            plainPcm.insert(plainPcm.end(), frames.begin(), frames.end());
    }

    BlockRenderer seeking(songTables, {2});
    int32_t reported = 0;
    seeking.seekToRow(row, [&](int32_t done, int32_t total) {
        EXPECT_EQ(done, reported + 1);
        EXPECT_EQ(total, rowBlock);
        reported = done;
    });
    EXPECT_EQ(reported, rowBlock);
    std::vector<int16_t> seekingPcm;
    for (int block = 0; block < after; ++block) {
        seeking.renderBlock(frames.data());
        if (block == 0) {
            EXPECT_EQ(seeking.lastBlock().row, row);
        }
        seekingPcm.insert(seekingPcm.end(), frames.begin(), frames.end());
    }
    EXPECT_TRUE(seekingPcm == plainPcm);
}

// A cold start inside a looped span, as the audition tool plays it: the channels running ahead
// on workers across the loop's end give the samples of one thread working block by block.
TEST(BlockRenderer, ColdStartAndLoopGiveTheSameSamplesOnAnyThreads)
{
    constexpr int32_t firstRow = 512;
    constexpr int32_t endRow = 576; // about 500 blocks
    constexpr int blocks = 1300;    // two passes and a half
    const auto render = [](RenderOptions options) {
        BlockRenderer renderer(songTables, options);
        renderer.startAtRow(firstRow + 32);
        renderer.loopRows(firstRow, endRow);
        std::vector<int16_t> pcm(static_cast<std::size_t>(blocks) * blockFrames * 2);
        int restarts = 0;
        for (int block = 0; block < blocks; ++block) {
            renderer.renderBlock(pcm.data() + static_cast<std::size_t>(block) * blockFrames * 2);
            restarts += renderer.lastBlock().restart ? 1 : 0;
        }
        EXPECT_EQ(restarts, 3);
        return pcm;
    };
    const std::vector<int16_t> alone = render({1});
    const int shuffled[songChannelCount] = {4, 9, 0, 7, 2, 10, 5, 1, 8, 3, 6};
    EXPECT_TRUE(render({3, shuffled}) == alone);
    EXPECT_TRUE(render({2}) == alone);
    EXPECT_NE(std::count(alone.begin(), alone.end(), int16_t{0}), static_cast<long>(alone.size()));
}

} // namespace
} // namespace synth
