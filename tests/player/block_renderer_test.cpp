// Row clock timing, song position and the conversion of the mix to 16-bit frames.
#include <gtest/gtest.h>

#include <memory>

#include <vector>

#include "framework/song_format.h"
#include "player/block_renderer.h"
#include "player/command_line.h"
#include "player/wav_file.h"

namespace synth {
namespace {

TEST(RowClock, StartValuesComputedBeforeMain)
{
    // Frames per row. The accumulator starts one 256-frame block short of this, so the first
    // advanceBlock reaches row 0 and leaves the accumulator at exactly 0.
    EXPECT_EQ(initialRowClock.rowLength, 1998.4894259818732);
    EXPECT_EQ(initialRowClock.rowAccumulator, 1998.4894259818732 - 256.0);
    EXPECT_EQ(initialRowClock.currentRow, -1);
    EXPECT_EQ(initialRowClock.framesRendered, 0);
    // 9209088 = 35973 blocks of 256 frames.
    EXPECT_EQ(initialRowClock.totalFrames, 9209088);
    EXPECT_EQ(initialRowClock.totalFrames, pieceBlocks * blockFrames);
}

TEST(RowClock, RowsAreReachedInTheirBlocks)
{
    RowClock clock = initialRowClock;
    std::vector<int> blockOfRow;
    // Each row must be reached once, in order, with currentRow counting up from 0.
    for (int block = 0; block < pieceBlocks; ++block) {
        const bool reached = clock.advanceBlock();
        if (block == 0) {
            EXPECT_TRUE(reached);
            EXPECT_EQ(clock.rowAccumulator, 0.0);
        }
        if (reached) {
            ASSERT_EQ(clock.currentRow, static_cast<int>(blockOfRow.size()));
            blockOfRow.push_back(block);
        }
    }
    ASSERT_EQ(blockOfRow.size(), static_cast<std::size_t>(songRows));
    EXPECT_EQ(blockOfRow[0], 0);
    // Row n is reached in the first block k with k × 256 ≥ n × 1998.49. That puts row 1 at 8 × 256
    // = 2048 and row 2 at 16 × 256 = 4096.
    EXPECT_EQ(blockOfRow[1], 8);
    EXPECT_EQ(blockOfRow[2], 16);
    EXPECT_EQ(blockOfRow[songRows - 1], 35966);
    EXPECT_EQ(clock.framesRendered, clock.totalFrames);
}

TEST(RowClock, SongPositionAfterEachBlock)
{
    // Built with the same float steps, with 1/60 rounded to float, so songPositionAfter is
    // expected to match exactly. The second check bounds the drift from exact double arithmetic to
    // 1e-3 beats.
    const float beatsPerSecond =
        static_cast<float>(static_cast<double>(songTempoBpm) * static_cast<double>(0.016666668f));
    // k is a block index, and frames = 256 × (k + 1) is the position at the end of block k. 35972
    // is the last block.
    for (int k : {0, 1, 171, 35972}) {
        const int32_t frames = 256 * (k + 1);
        const double expected = frames * (1.0 / 44100.0) * static_cast<double>(beatsPerSecond);
        EXPECT_EQ(songPositionAfter(frames, beatsPerSecond), static_cast<float>(expected)) << k;
        EXPECT_NEAR(songPositionAfter(frames, beatsPerSecond),
                    256.0 * (k + 1) / 44100.0 * songTempoBpmDouble / 60.0, 1e-3);
    }
}

TEST(MixConversion, ScalesClipsAndTruncates)
{
    struct Case {
        float mix;
        int16_t sample;
    };
    // 0.5 → 17772 and 0.9218 → 32764 fit a gain near 35544, truncated toward zero. 0.9219 already
    // exceeds 32767 and clips, and negative values clip at -32767.
    const Case cases[] = {
        {0.5f, 17772},   {-0.5f, -17772},  {0.0f, 0},          {1.0f, 32767},
        {-1.0f, -32767}, {0.9219f, 32767}, {-0.9219f, -32767}, {7.0f, 32767},
        {-1e9f, -32767}, {0.9218f, 32764}, // just below the clip point still converts
    };
    std::unique_ptr<AudioBuffer> mix{AudioBuffer::create(2, blockFrames)};
    for (const Case& c : cases) {
        for (int i = 0; i < blockFrames; ++i) {
            mix->channelData[0][i] = c.mix;
            mix->channelData[1][i] = -c.mix;
        }
        int16_t frames[blockFrames * 2];
        convertMixToPcm(*mix, frames);
        EXPECT_EQ(frames[0], c.sample) << c.mix;
        // Frames are interleaved: left at even indices, right at odd. So 2 × 255 is the last
        // frame's left sample.
        EXPECT_EQ(frames[2 * 255], c.sample) << c.mix;
        // The right channel carries -mix, so its sample is the negation, with the two clipped ends
        // mapping to each other.
        EXPECT_EQ(frames[1], c.sample == -32767 ? 32767 : (c.sample == 32767 ? -32767 : -c.sample))
            << c.mix;
    }
}

TEST(MixConversion, NeverProducesMinus32768)
{
    std::unique_ptr<AudioBuffer> mix{AudioBuffer::create(2, blockFrames)};
    for (int i = 0; i < blockFrames; ++i) {
        // Left runs from -1.0 to about -3.55, and right from -0.9 to about -0.9255, crossing the
        // clip point. This checks both clipped and unclipped values for -32768.
        mix->channelData[0][i] = -1.0f - static_cast<float>(i) * 0.01f;
        mix->channelData[1][i] = -0.9f - static_cast<float>(i) * 0.0001f;
    }
    int16_t frames[blockFrames * 2];
    convertMixToPcm(*mix, frames);
    for (int16_t sample : frames)
        ASSERT_GE(sample, -32767);
}

TEST(WavHeader, DescribesTheWholePiece)
{
    const auto header = makeWavHeader(pieceDataBytes);
    const uint8_t expected[wavHeaderBytes] = {
        'R',  'I', 'F', 'F', 0x24, 0x14, 0x32, 0x02, 'W', 'A',  'V',  'E',  'f',  'm',  't',
        ' ',  16,  0,   0,   0,    1,    0,    2,    0,   0x44, 0xAC, 0,    0,    0x10, 0xB1,
        0x02, 0,   4,   0,   16,   0,    'd',  'a',  't', 'a',  0x00, 0x14, 0x32, 0x02};
    for (int i = 0; i < wavHeaderBytes; ++i)
        EXPECT_EQ(header[static_cast<std::size_t>(i)], expected[i]) << "byte " << i;
    // 36836352 = 9209088 frames × 2 channels × 2 bytes. The whole image adds the 44-byte header.
    EXPECT_EQ(pieceDataBytes, 36836352u);
    EXPECT_EQ(wavImageBytes, 36836396u);
}

TEST(CommandLine, OnlyAFirstArgumentStartingWithDashWavSelectsWavMode)
{
    struct Case {
        std::vector<const char*> args;
        bool wav;
    };
    const Case cases[] = {
        {{"player"}, false},
        {{"player", "-wav"}, true},
        {{"player", "-wave"}, true},
        {{"player", "-wavxyz", "ignored"}, true},
        {{"player", "-WAV"}, false},
        {{"player", "-wa"}, false},
        {{"player", "wav"}, false},
        {{"player", ""}, false},
        {{"player", "x", "-wav"}, false},
    };
    // Only argv[1] is read. The case-sensitive prefix -wav selects WAV mode whatever follows it,
    // while -wav in a later position does not.
    for (const Case& c : cases)
        EXPECT_EQ(wantsWavMode(static_cast<int>(c.args.size()), c.args.data()), c.wav)
            << (c.args.size() > 1 ? c.args[1] : "(none)");
}

} // namespace
} // namespace synth
