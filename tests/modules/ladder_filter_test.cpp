// Ladder engine: mix weights, DC gains, stability limits at full resonance and cutoff limits.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/audio_buffer.h"
#include "framework/parameter_input.h"
#include "modules/audio/ladder_filter.h"

namespace synth {
namespace {

constexpr int blockFrames = 256;
constexpr double sampleRateHz = 44100.0;
const SegmentPlan wholeBlock{1, blockFrames};

double noteForHz(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

// One ladder fed block by block from a buffer the test fills; no modulation, no key tracking.
struct LadderRig {
    explicit LadderRig(int filterType, double cutoffHz, double resonance)
    {
        ladder.sampleRate = sampleRateHz;
        ladder.cutoffNote = noteForHz(cutoffHz);
        ladder.resonance = resonance;
        ladder.setLadderMode(filterType);
    }

    void fill(float value)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                input->channelData[c][i] = value;
    }

    void render() { ladder.render(*input, *output, blockFrames, wholeBlock, controls); }

    ParameterInput cutoff;
    ParameterInput resonanceInput;
    LadderControls controls{&cutoff, &resonanceInput, nullptr};
    LadderFilter ladder{false};
    AudioBuffer* input = AudioBuffer::create(2, blockFrames);
    AudioBuffer* output = AudioBuffer::create(2, blockFrames);
};

TEST(LadderFilter, MixWeightsFollowTheFilterType)
{
    struct Case {
        int type;
        double weights[5];
    };
    const Case cases[] = {
        {9, {0, 1, 0, 0, 0}},    {10, {0, 0, 1, 0, 0}},   {11, {0, 0, 0, 1, 0}},
        {12, {0, 0, 0, 0, 1}},   {13, {1, -1, 0, 0, 0}},  {14, {1, -2, 1, 0, 0}},
        {15, {1, -3, 3, -1, 0}}, {16, {1, -4, 6, -4, 1}}, {17, {0, 1, -1, 0, 0}},
        {18, {0, 0, 1, -1, 0}},  {19, {0, 0, 0, 1, -1}},  {20, {0, 1, -2, 1, 0}},
        {21, {0, 0, 1, -2, 1}},  {22, {0, 1, -3, 3, -1}},
    };
    LadderFilter ladder(false);
    for (const Case& c : cases) {
        ladder.setLadderMode(c.type);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ladder.ladderMixWeights[i], c.weights[i])
                << "type " << c.type << " tap " << i;
    }
}

TEST(LadderFilter, OtherModesKeepTheWeightsAndOnlyReset)
{
    LadderRig rig(14, 1000.0, 0.3);
    rig.fill(0.2f);
    rig.render();
    ASSERT_NE(rig.ladder.stageState[0][0], 0.0);
    ASSERT_FALSE(rig.ladder.needsInit);

    rig.ladder.setLadderMode(5);
    const double expected[5] = {1, -2, 1, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.ladder.ladderMixWeights[i], expected[i]);
    for (const auto& stage : rig.ladder.stageState)
        EXPECT_EQ(stage[0], 0.0);
    EXPECT_TRUE(rig.ladder.needsInit);
}

TEST(LadderFilter, FourPoleLowpassHasUnityGainForSmallSignalsAndCompressesLargeOnes)
{
    constexpr float small = 0.001f;
    LadderRig quiet(12, 1000.0, 0.0);
    quiet.fill(small);
    for (int block = 0; block < 40; ++block)
        quiet.render();
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(quiet.output->channelData[c][blockFrames - 1], small, small * 1e-5);

    LadderRig loud(12, 1000.0, 0.0);
    loud.fill(2.0f);
    for (int block = 0; block < 40; ++block)
        loud.render();
    EXPECT_LT(loud.output->channelData[0][blockFrames - 1], 2.0f * 0.95f);
}

TEST(LadderFilter, FourPoleHighpassRemovesASmallConstant)
{
    constexpr float small = 0.001f;
    LadderRig rig(16, 1000.0, 0.0);
    rig.fill(small);
    double onset = 0.0;
    rig.render();
    for (int i = 0; i < blockFrames; ++i)
        onset = std::fmax(onset, std::fabs(static_cast<double>(rig.output->channelData[0][i])));
    EXPECT_GT(onset, small * 0.5);
    for (int block = 0; block < 40; ++block)
        rig.render();
    // The weights 1, -4, 6, -4, 1 cancel; only the saturation's cubic residue remains.
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(rig.output->channelData[c][blockFrames - 1], 0.0f, small * 1e-5);
}

TEST(LadderFilter, FullResonanceRingsWithinTheStageLimits)
{
    LadderRig rig(12, 500.0, 1.0);
    // A loud burst drives the first stage into its limit, then silence lets the loop ring.
    rig.fill(5.0f);
    rig.render();
    EXPECT_EQ(std::fabs(rig.ladder.stageState[0][0]), 1.414);
    rig.fill(0.0f);
    double lateEnergy = 0.0;
    for (int block = 0; block < 20; ++block) {
        rig.render();
        for (int c = 0; c < 2; ++c) {
            EXPECT_LE(std::fabs(rig.ladder.stageState[0][c]), 1.414);
            EXPECT_LT(std::fabs(rig.ladder.stageState[3][c]), 2.0);
            for (int i = 0; i < blockFrames; ++i) {
                const float y = rig.output->channelData[c][i];
                ASSERT_TRUE(std::isfinite(y));
                if (block == 19)
                    lateEnergy += static_cast<double>(y) * y;
            }
        }
    }
    // Without resonance the response would be long gone after 19 blocks.
    EXPECT_GT(lateEnergy, 1e-6);
}

TEST(LadderFilter, CutoffIsLimitedTo20To20000Hz)
{
    ParameterInput cutoff;
    ParameterInput resonance;
    AudioBuffer* pitch = AudioBuffer::create(1, blockFrames);
    pitch->controlStep = blockFrames;
    pitch->frameCount = 1;
    pitch->channelData[0][0] = 60.0f;
    pitch->endValue = 60.0f;
    const LadderControls controls{&cutoff, &resonance, pitch};
    struct Case {
        double note;
        bool tracking;
        double hz;
    };
    const Case cases[] = {
        {140.0, false, 20000.0}, {0.0, false, 20.0},  {69.0, false, 440.0},
        {80.0, true, 20000.0},   {-60.0, true, 20.0}, {9.0, true, 440.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ladderCutoffHz(controls, 0, c.note, c.tracking), c.hz, 1e-9)
            << "note " << c.note << (c.tracking ? " on pitch 60" : "");
}

} // namespace
} // namespace synth
