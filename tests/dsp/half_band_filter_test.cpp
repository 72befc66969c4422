// Half-band design values, unity DC gain in both directions, and channel handling.
#include <gtest/gtest.h>

#include "dsp/half_band_filter.h"
#include "framework/audio_buffer.h"

namespace synth {
namespace {

constexpr int blockFrames = 256;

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

TEST(HalfBandFilter, ConstantInputSettlesToUnityUpAndDown)
{
    HalfBandFilter up;
    HalfBandFilter down;
    up.designHalfBand();
    down.designHalfBand();
    AudioBuffer* input = AudioBuffer::create(2, blockFrames);
    AudioBuffer* doubled = AudioBuffer::create(2, 2 * blockFrames);
    AudioBuffer* output = AudioBuffer::create(2, blockFrames);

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

TEST(HalfBandFilter, OneChannelSourceLeavesSecondDestinationChannelAlone)
{
    constexpr float untouched = 7.0f;
    HalfBandFilter filter;
    filter.designHalfBand();
    AudioBuffer* mono = AudioBuffer::create(1, blockFrames);
    AudioBuffer* doubled = AudioBuffer::create(2, 2 * blockFrames);
    fill(*mono, 0.5f);
    fill(*doubled, untouched);

    filter.upsample(*doubled, *mono, blockFrames);

    int channel0Written = 0;
    for (int i = 0; i < 2 * blockFrames; ++i) {
        EXPECT_EQ(doubled->channelData[1][i], untouched) << "frame " << i;
        channel0Written += doubled->channelData[0][i] != untouched ? 1 : 0;
    }
    EXPECT_EQ(channel0Written, 2 * blockFrames);
    for (int i = 0; i < HalfBandFilter::maxCoefficients; ++i) {
        EXPECT_EQ(filter.inputState[1][i], 0.0f);
        EXPECT_EQ(filter.outputState[1][i], 0.0f);
    }
}

} // namespace
} // namespace synth
