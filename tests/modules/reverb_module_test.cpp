// Reverb: line lengths from the room size, decay design, modulation standing still at depth 0,
// a dry-only pass-through and the routing of the inputs at angle 0.
#include <gtest/gtest.h>

#include <cmath>

#include "effect_rig.h"
#include "modules/audio/reverb_module.h"

namespace synth {
namespace {

enum Parameter {
    roomTypeParameter = 1,
    matrixParameter,
    roomSizeParameter,
    lowDecayParameter,
    highDecayParameter,
    lfoRateParameter,
    depthParameter,
    inputAngleParameter,
    outputAngleParameter,
    dryParameter,
    wetParameter
};

using ReverbRig = test::EffectRig<ReverbModule>;

float noise(int frame, int ch)
{
    return static_cast<float>(std::sin(frame * 0.37 + ch) * std::sin(frame * 0.011));
}

// A ten-metre room with equal decay at all frequencies.
void tenMetreRoom(ReverbModule& reverb)
{
    reverb.setParameter(roomTypeParameter, 0.0f);
    reverb.setParameter(roomSizeParameter, 10.0f);
    reverb.setParameter(lowDecayParameter, -60.01f);
    reverb.setParameter(highDecayParameter, -60.01f);
}

TEST(ReverbModule, TenMetreRoomLineLengthsAndTail)
{
    ReverbRig rig(nullptr, test::effectSlot);
    tenMetreRoom(rig.effect);
    rig.renderWith(noise);
    const double expected[] = {1336.36, 2112.92, 2963.65, 3635.84};
    for (int i = 0; i < ReverbModule::lineCount; ++i)
        EXPECT_NEAR(rig.effect.lineDelays[i], expected[i], 0.01) << i;
    EXPECT_EQ(rig.effect.maxDelay, 3635);
    EXPECT_NEAR(rig.effect.ownTailTime(), 0.0824, 1e-4);
    EXPECT_NEAR(rig.effect.ownTailTime(), 3635.0 / 44100.0, 1e-7);
}

TEST(ReverbModule, EqualDecaysGiveRatioOneAndNoFiltering)
{
    ReverbRig rig(nullptr, test::effectSlot);
    tenMetreRoom(rig.effect);
    rig.renderWith(noise);
    for (int i = 0; i < ReverbModule::lineCount; ++i) {
        const double seconds = rig.effect.lineDelays[i] / 44100.0;
        EXPECT_NEAR(rig.effect.lineGains[i], std::exp2(-10.0 * seconds), 1e-6) << i;
        EXPECT_EQ(rig.effect.dampRatio[i], 1.0f) << i;
        EXPECT_EQ(rig.effect.dampCoef[i], 1.0f) << i;
    }

    // Different decays: the high frequencies die faster, so the ratio drops below 1.
    rig.effect.setParameter(highDecayParameter, -120.0f);
    rig.renderWith(noise);
    for (int i = 0; i < ReverbModule::lineCount; ++i) {
        EXPECT_LT(rig.effect.dampRatio[i], 1.0f) << i;
        EXPECT_LT(rig.effect.dampCoef[i], 1.0f) << i;
    }
}

TEST(ReverbModule, ZeroDepthLetsTheReadPositionsStandStill)
{
    ReverbRig rig(nullptr, test::effectSlot);
    ReverbModule& reverb = rig.effect;
    tenMetreRoom(reverb);
    reverb.setParameter(lfoRateParameter, 3.0f);
    reverb.setParameter(depthParameter, 0.01f);
    for (int block = 0; block < 20; ++block)
        rig.renderWith(noise);
    double moved = 0.0;
    for (int i = 0; i < ReverbModule::lineCount; ++i)
        moved += std::abs(reverb.offsetWhole[i] + reverb.offsetFraction[i]);
    EXPECT_GT(moved, 1.0) << "the modulation moved the reads";

    reverb.setParameter(depthParameter, 0.0f);
    for (int block = 0; block < 2; ++block)
        rig.renderWith(noise);
    int whole[ReverbModule::lineCount];
    float fraction[ReverbModule::lineCount];
    for (int i = 0; i < ReverbModule::lineCount; ++i) {
        EXPECT_NEAR(reverb.offsetWhole[i] + reverb.offsetFraction[i], 0.0, 1e-4) << i;
        EXPECT_NEAR(reverb.offsetStep[i], 0.0f, 1e-5) << i;
        EXPECT_NEAR(reverb.dampCoef[i], 1.0f, 1e-6) << "damping back to its design " << i;
        whole[i] = reverb.offsetWhole[i];
        fraction[i] = reverb.offsetFraction[i];
    }
    rig.renderWith(noise);
    for (int i = 0; i < ReverbModule::lineCount; ++i) {
        EXPECT_EQ(reverb.offsetWhole[i], whole[i]) << i;
        EXPECT_NEAR(reverb.offsetFraction[i], fraction[i], 1e-5) << i;
    }
}

TEST(ReverbModule, DryOnlyPassesTheInputThrough)
{
    ReverbRig rig(nullptr, test::effectSlot);
    tenMetreRoom(rig.effect);
    rig.effect.setParameter(dryParameter, 0.0f);
    rig.effect.setParameter(wetParameter, -200.0f);
    for (int block = 0; block < 40; ++block) {
        rig.renderWith(noise);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < test::rigFrames; ++i)
                ASSERT_NEAR(rig.out(ch)[i], noise(block * test::rigFrames + i, ch), 1e-6)
                    << block << " " << i;
    }
}

TEST(ReverbModule, InputAngleZeroSendsRightToLineZeroAndLeftToLineOne)
{
    ReverbRig rig(nullptr, test::effectSlot);
    ReverbModule& reverb = rig.effect;
    tenMetreRoom(reverb);
    reverb.setParameter(inputAngleParameter, 0.0f);
    const float left[] = {0.0f, 1.0f, 0.0f, -1.0f};
    const float right[] = {1.0f, 0.0f, -1.0f, 0.0f};
    for (int i = 0; i < ReverbModule::lineCount; ++i) {
        EXPECT_NEAR(reverb.inputGainsLeft[i], left[i], 1e-6) << i;
        EXPECT_NEAR(reverb.inputGainsRight[i], right[i], 1e-6) << i;
    }

    // A left impulse reaches line 1 and, inverted, line 3; the others stay silent. With equal
    // decays the damping passes it unchanged, so each line holds its gain per pass.
    rig.renderWith([](int frame, int ch) { return frame == 0 && ch == 0 ? 1.0f : 0.0f; });
    const int written = reverb.maxDelay + 1; // the first frame after the clear
    EXPECT_NEAR(reverb.lines[0][written], 0.0f, 1e-6);
    EXPECT_NEAR(reverb.lines[1][written], reverb.lineGains[1], 1e-6);
    EXPECT_NEAR(reverb.lines[2][written], 0.0f, 1e-6);
    EXPECT_NEAR(reverb.lines[3][written], -reverb.lineGains[3], 1e-6);
}

} // namespace
} // namespace synth
