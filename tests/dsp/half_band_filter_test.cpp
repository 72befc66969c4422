// Half-band design values, unity DC gain in both directions, channel handling, and the mono
// shortcut of the downsampler.
#include <gtest/gtest.h>

#include <memory>

#include <bit>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "dsp/half_band_filter.h"
#include "framework/audio_buffer.h"

namespace synth {
namespace {

// Frames per block at the base rate; the doubled buffers hold 2 * 256 = 512 frames, two for each
// base frame.
constexpr int blockFrames = 256;

// Writes value into every frame of every channel; the unity test refills its input before each
// block because the filter calls may change their source buffer, as the transcription test notes.
void fill(AudioBuffer& buffer, float value)
{
    for (int c = 0; c < buffer.channelCount; ++c)
        for (int i = 0; i < buffer.frameCount; ++i)
            buffer.channelData[c][i] = value;
}

TEST(HalfBandFilter, DesignYieldsSixIncreasingAllpassCoefficients)
{
    // Printed to eight digits; truncating arithmetic may put a value one float step lower.
    constexpr float expected[] = {0.04536216f, 0.16808748f, 0.33714968f,
                                  0.52237785f, 0.70806414f, 0.89744562f};
    HalfBandFilter filter;
    filter.designHalfBand();
    ASSERT_EQ(filter.coefficientCount, 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(filter.coefficients[i], expected[i], 1e-7) << "coefficient " << i;
}

// One filter upsamples and the other downsamples its result, so the check covers each direction
// and the round trip.
TEST(HalfBandFilter, ConstantInputSettlesToUnityUpAndDown)
{
    HalfBandFilter up;
    HalfBandFilter down;
    up.designHalfBand();
    down.designHalfBand();
    std::unique_ptr<AudioBuffer> input{AudioBuffer::create(2, blockFrames)};
    // Twice as many frames as the input, since upsample writes two frames for each of its
    // blockFrames input frames and downsample reads two for each output frame.
    std::unique_ptr<AudioBuffer> doubled{AudioBuffer::create(2, 2 * blockFrames)};
    std::unique_ptr<AudioBuffer> output{AudioBuffer::create(2, blockFrames)};

    // Eight blocks, 2048 base frames, give the recursive stages time to settle from their starting
    // memories; only the final frames are checked, where the output must be within 1e-6 of one.
    for (int block = 0; block < 8; ++block) {
        fill(*input, 1.0f);
        up.upsample(*doubled, *input, blockFrames);
        down.downsample(*output, *doubled, blockFrames);
    }
    for (int c = 0; c < 2; ++c) {
        // Last frames of the block: both output phases of the upsampler, and the round trip.
        for (int i = 2 * blockFrames - 4; i < 2 * blockFrames; ++i)
            EXPECT_NEAR(doubled->channelData[c][i], 1.0f, 1e-6)
                << "channel " << c << " frame " << i;
        for (int i = blockFrames - 4; i < blockFrames; ++i)
            EXPECT_NEAR(output->channelData[c][i], 1.0f, 1e-6) << "channel " << c << " frame " << i;
    }
}

// A one-channel source must write only channel 0 of a two-channel destination and must not touch
// channel 1's stage memories.
TEST(HalfBandFilter, OneChannelSourceLeavesSecondDestinationChannelAlone)
{
    constexpr float untouched = 7.0f;
    HalfBandFilter filter;
    filter.designHalfBand();
    std::unique_ptr<AudioBuffer> mono{AudioBuffer::create(1, blockFrames)};
    std::unique_ptr<AudioBuffer> doubled{AudioBuffer::create(2, 2 * blockFrames)};
    fill(*mono, 0.5f);
    // 7.0 marks untouched frames; the 0.5 input is expected to produce no output frame exactly
    // equal to 7.
    fill(*doubled, untouched);

    filter.upsample(*doubled, *mono, blockFrames);

    int channel0Written = 0;
    for (int i = 0; i < 2 * blockFrames; ++i) {
        EXPECT_EQ(doubled->channelData[1][i], untouched) << "frame " << i;
        channel0Written += doubled->channelData[0][i] != untouched ? 1 : 0;
    }
    EXPECT_EQ(channel0Written, 2 * blockFrames);
    // Channel 1's memories must still be zero after the call, so the one-channel call did not run
    // that channel.
    for (int i = 0; i < HalfBandFilter::maxCoefficients; ++i) {
        EXPECT_EQ(filter.inputState[1][i], 0.0f);
        EXPECT_EQ(filter.outputState[1][i], 0.0f);
    }
}

// A plain transcription of one call for one channel: every stage as written out, frame by
// frame, path 0 on the even stages and path 1 on the odd ones.
std::vector<float> referenceRun(HalfBandFilter& f, int ch, const float* from, int frames, bool up)
{
    std::vector<float> to;
    // One first-order allpass stage in double: y = (v - previous output) * coefficient + previous
    // input. For coefficient 0.5, previous input 0.2, previous output 0.1 and v = 1, y = 0.9 * 0.5
    // + 0.2 = 0.65.
    const auto stage = [&](int i, double v) {
        const double y = (v - static_cast<double>(f.outputState[ch][i])) *
                             static_cast<double>(f.coefficients[i]) +
                         static_cast<double>(f.inputState[ch][i]);
        // Both memories are stored rounded to float, so the next frame starts from the same float
        // values the filter keeps.
        f.inputState[ch][i] = static_cast<float>(v);
        f.outputState[ch][i] = static_cast<float>(y);
        return y;
    };
    for (int k = 0; k < frames; ++k) {
        // Upsampling feeds the same input to both paths; downsampling gives path a the odd frame
        // 2k + 1 and path b the even frame 2k.
        double a = static_cast<double>(up ? from[k] : from[2 * k + 1]);
        double b = static_cast<double>(up ? from[k] : from[2 * k]);
        // Stages alternate between paths: with six coefficients a passes stages 0, 2, 4 and b
        // passes 1, 3, 5; with one coefficient b passes through unfiltered.
        for (int i = 0; i < f.coefficientCount; ++i) {
            if (i % 2 == 0)
                a = stage(i, a);
            else
                b = stage(i, b);
        }
        if (up) {
            to.push_back(static_cast<float>(a));
            to.push_back(static_cast<float>(b));
        } else {
            to.push_back(static_cast<float>(0.5 * (a + b)));
        }
    }
    return to;
}

// The designed coefficients, extended past six for the odd and longer counts; the state is
// arbitrary, so a stage's previous input need not be the output of the stage before.
void prepare(HalfBandFilter& filter, int count)
{
    filter.designHalfBand();
    // Counts above six fill the extra slots with 0.3 + 0.05 * i, so i = 6 gives 0.6; counts below
    // six simply use fewer of the designed values.
    for (int i = filter.coefficientCount; i < count; ++i)
        filter.coefficients[i] = 0.3f + 0.05f * static_cast<float>(i);
    filter.coefficientCount = count;
    for (int ch = 0; ch < HalfBandFilter::channelCapacity; ++ch)
        for (int i = 0; i < HalfBandFilter::maxCoefficients; ++i) {
            // Memories differ per channel and per stage: channel 1, stage 0 starts with input
            // -0.09 and output 0.03, so a stage's previous input is unrelated to the previous
            // stage's previous output.
            filter.inputState[ch][i] = 0.01f * static_cast<float>(i + 1) - 0.1f * ch;
            filter.outputState[ch][i] = -0.02f * static_cast<float>(i) + 0.03f * ch;
        }
}

// Collects raw bit patterns, so comparisons are exact and tell -0.0 from 0.0, which float equality
// would not.
std::vector<uint32_t> bitsOf(const float* samples, int n)
{
    std::vector<uint32_t> bits;
    for (int i = 0; i < n; ++i)
        bits.push_back(std::bit_cast<uint32_t>(samples[i]));
    return bits;
}

struct HalfBandCase {
    int channels;
    int count;
    int frames;
};

TEST(HalfBandFilter, BothDirectionsEqualThePlainStageByStageTranscription)
{
    // Counts 1, 5 and 7 give path 0 one more stage than path 1, count 1 leaves path 1 with no
    // stage at all, and 1 and 3 frames exercise very short blocks.
    const HalfBandCase cases[] = {{2, 6, 37}, {1, 6, 37}, {2, 6, 1},  {1, 2, 5},
                                  {2, 4, 11}, {2, 5, 9},  {1, 7, 13}, {2, 1, 3}};
    for (const HalfBandCase& c : cases) {
        for (bool up : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << c.channels << " channels, " << c.count << " stages, " << c.frames
                         << " frames, " << (up ? "up" : "down"));
            const int inFrames = up ? c.frames : 2 * c.frames;
            const int outFrames = up ? 2 * c.frames : c.frames;
            std::unique_ptr<AudioBuffer> source{AudioBuffer::create(c.channels, inFrames)};
            std::unique_ptr<AudioBuffer> destination{AudioBuffer::create(2, outFrames)};
            // A repeating pattern in [-11/7, 11/7]: frame 0 of channel 0 is -11/7, frame 1 is (37
            // % 23 - 11) / 7 = 3/7.
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < inFrames; ++i)
                    source->channelData[ch][i] =
                        static_cast<float>((i * 37 + ch * 11) % 23 - 11) / 7.0f;
            HalfBandFilter filter;
            HalfBandFilter expected;
            // Identically prepared filters: one runs the real call, the other the transcription,
            // so their memories can be compared afterwards.
            prepare(filter, c.count);
            prepare(expected, c.count);

            if (up)
                filter.upsample(*destination, *source, c.frames);
            else
                filter.downsample(*destination, *source, c.frames);
            // The reference reads the source as the call left it (with the denormal guard).
            for (int ch = 0; ch < c.channels; ++ch) {
                const std::vector<float> want =
                    referenceRun(expected, ch, source->channelData[ch], c.frames, up);
                EXPECT_EQ(bitsOf(destination->channelData[ch], outFrames),
                          bitsOf(want.data(), outFrames))
                    << "channel " << ch;
            }
            // All channelCapacity memory rows are compared, so a one-channel case also proves the
            // unused row kept its prepared values.
            for (int ch = 0; ch < HalfBandFilter::channelCapacity; ++ch) {
                EXPECT_EQ(bitsOf(filter.inputState[ch], HalfBandFilter::maxCoefficients),
                          bitsOf(expected.inputState[ch], HalfBandFilter::maxCoefficients));
                EXPECT_EQ(bitsOf(filter.outputState[ch], HalfBandFilter::maxCoefficients),
                          bitsOf(expected.outputState[ch], HalfBandFilter::maxCoefficients));
            }
        }
    }
}

// The mono downsampler against filtering both channels of a copied source, bit for bit, through
// a run that goes mono, stereo (the channel memories part), and mono again: filtered twice while
// the memories differ, copied once they meet again.
TEST(HalfBandFilter, MonoDownsampleEqualsFilteringACopiedChannel)
{
    enum class Block { mono, stereo };
    // Two mono blocks, two stereo blocks that drive the channel memories apart, then three mono
    // blocks.
    const Block run[] = {Block::mono, Block::mono, Block::stereo, Block::stereo,
                         Block::mono, Block::mono, Block::mono};

    HalfBandFilter shortcut;
    HalfBandFilter reference;
    shortcut.designHalfBand();
    reference.designHalfBand();
    std::unique_ptr<AudioBuffer> source{AudioBuffer::create(2, 2 * blockFrames)};
    std::unique_ptr<AudioBuffer> copied{AudioBuffer::create(2, 2 * blockFrames)};
    std::unique_ptr<AudioBuffer> actual{AudioBuffer::create(2, blockFrames)};
    std::unique_ptr<AudioBuffer> expected{AudioBuffer::create(2, blockFrames)};
    std::mt19937 generator(2024);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    int copiedBlocks = 0;
    int filteredTwice = 0;
    for (std::size_t b = 0; b < std::size(run); ++b) {
        SCOPED_TRACE(::testing::Message() << "block " << b);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 2 * blockFrames; ++i)
                source->channelData[ch][i] = noise(generator);
        // The reference's source: in mono blocks both channels are copies of channel 0, in stereo
        // blocks the source unchanged.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 2 * blockFrames; ++i)
                copied->channelData[ch][i] =
                    source->channelData[run[b] == Block::stereo ? ch : 0][i];
        if (run[b] == Block::stereo) {
            shortcut.downsample(*actual, *source, blockFrames);
        } else {
            // Channel 1 holds other noise, which must not matter.
            (shortcut.channelStatesEqual() ? copiedBlocks : filteredTwice) += 1;
            shortcut.downsampleMono(*actual, *source, blockFrames);
        }
        reference.downsample(*expected, *copied, blockFrames);
        for (int ch = 0; ch < 2; ++ch) {
            // ASSERT stops at the first block whose output or memories differ, since every later
            // block would start from differing memories.
            ASSERT_EQ(bitsOf(actual->channelData[ch], blockFrames),
                      bitsOf(expected->channelData[ch], blockFrames))
                << "channel " << ch;
            ASSERT_EQ(bitsOf(shortcut.inputState[ch], HalfBandFilter::maxCoefficients),
                      bitsOf(reference.inputState[ch], HalfBandFilter::maxCoefficients));
            ASSERT_EQ(bitsOf(shortcut.outputState[ch], HalfBandFilter::maxCoefficients),
                      bitsOf(reference.outputState[ch], HalfBandFilter::maxCoefficients));
        }
    }
    // Both ways were taken: the first mono block after the stereo ones filters both channels.
    EXPECT_EQ(copiedBlocks, 4);
    // Blocks 0, 1, 5 and 6 find equal memories; block 4, the first after the stereo blocks, does
    // not.
    EXPECT_EQ(filteredTwice, 1);
}

TEST(HalfBandFilter, MemoriesDifferingInTheSignOfZeroAreNotEqual)
{
    HalfBandFilter filter;
    filter.designHalfBand();
    // A freshly designed filter has identical memories in both channels.
    EXPECT_TRUE(filter.channelStatesEqual());
    // -0.0 == 0.0 holds for floats, so this expects channelStatesEqual to tell the two zeros apart
    // by their bits.
    filter.outputState[1][filter.coefficientCount - 1] = -0.0f;
    EXPECT_FALSE(filter.channelStatesEqual());
    filter.outputState[1][filter.coefficientCount - 1] = 0.0f;
    filter.inputState[0][0] = 1.0e-30f;
    EXPECT_FALSE(filter.channelStatesEqual());
}

} // namespace
} // namespace synth
