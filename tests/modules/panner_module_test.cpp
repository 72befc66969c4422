// Stereo panner: the law's gains at the centre and the extremes, clamping, silence before a law
// is chosen, and glides instead of jumps.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

#include "effect_rig.h"
#include "modules/audio/panner_module.h"
#include "support/rounding_modes.h"

namespace synth {
namespace {

// Parameter numbers as setParameter takes them.
constexpr int positionParameter = 1;
constexpr int lawParameter = 2;
constexpr float minus3DbLaw = 2.0f;
// Gain at either extreme under the −3 dB law.
constexpr float minus3DbMakeup = 1.4125376f;
// Centre gain 0.7079458 times make-up 1.4125376: with truncating arithmetic the product lands
// one float step below unity, with round-to-nearest exactly on it.
constexpr float truncatedUnity = 1.0f - std::numeric_limits<float>::epsilon() / 2.0f;

using test::RoundingScope;

using PannerRig = test::EffectRig<PannerModule>;

// Every frame of every channel is 1, so each output sample equals that side's gain.
float unity(int, int)
{
    return 1.0f;
}

struct LawCase {
    float position;
    float left;
    float right;
};

TEST(PannerModule, MinusThreeDecibelLawGainsAtCentreExtremesAndBeyond)
{
    // Position 0 is full left and 1 full right. Positions outside [0, 1] give the same gains as
    // the nearer end.
    const LawCase cases[] = {
        {0.5f, truncatedUnity, truncatedUnity},
        {0.0f, minus3DbMakeup, 0.0f},
        {1.0f, 0.0f, minus3DbMakeup},
        {-0.7f, minus3DbMakeup, 0.0f}, // clamped to the extremes
        {1.8f, 0.0f, minus3DbMakeup},
    };
    for (const LawCase& c : cases) {
        PannerRig rig(nullptr, nullptr, test::effectSlot);
        rig.effect.setParameter(lawParameter, minus3DbLaw);
        rig.effect.setParameter(positionParameter, c.position);
        EXPECT_EQ(rig.effect.makeupGain, minus3DbMakeup);
        // Both parameters are set before the first render, so the gains hold from frame 0 of both
        // blocks with no glide.
        for (int block = 0; block < 2; ++block) {
            rig.renderWith(unity);
            for (int i = 0; i < test::rigFrames; ++i) {
                ASSERT_EQ(rig.out(0)[i], c.left) << c.position << " frame " << i;
                ASSERT_EQ(rig.out(1)[i], c.right) << c.position << " frame " << i;
            }
        }
    }
}

TEST(PannerModule, CentreIsExactlyUnityWithRoundToNearest)
{
    // Round-to-nearest holds only for the life of this scope.
    RoundingScope nearest(FE_TONEAREST);
    PannerRig rig(nullptr, nullptr, test::effectSlot);
    rig.effect.setParameter(lawParameter, minus3DbLaw);
    rig.effect.setParameter(positionParameter, 0.5f);
    rig.renderWith(unity);
    for (int i = 0; i < test::rigFrames; ++i) {
        ASSERT_EQ(rig.out(0)[i], 1.0f) << i;
        ASSERT_EQ(rig.out(1)[i], 1.0f) << i;
    }
}

TEST(PannerModule, SilentUntilTheLawIsSetAndWithoutInput)
{
    PannerRig rig(nullptr, nullptr, test::effectSlot);
    rig.effect.setParameter(positionParameter, 0.5f);
    // No law has been chosen yet, so both channels stay at 0 although the input is 1.
    rig.renderWith(unity);
    for (int i = 0; i < test::rigFrames; ++i) {
        ASSERT_EQ(rig.out(0)[i], 0.0f) << i;
        ASSERT_EQ(rig.out(1)[i], 0.0f) << i;
    }

    rig.effect.setParameter(lawParameter, minus3DbLaw);
    rig.effect.noteOn(60.0f, 100); // restart the ramps at the law's value
    rig.renderWith(unity);
    EXPECT_EQ(rig.out(0)[0], truncatedUnity);
    // Ramp state saved so a render with no input can be shown to leave it as it was.
    const GainRamp before = rig.effect.ramps[0];

    // Disconnected: silence, ramps untouched.
    rig.effect.inputs[0] = InputPort{};
    rig.render();
    EXPECT_EQ(rig.out(0)[7], 0.0f);
    EXPECT_EQ(rig.effect.ramps[0].current, before.current);
    EXPECT_EQ(rig.effect.ramps[0].increment, before.increment);
}

TEST(PannerModule, PositionChangeWhileRunningGlidesInsteadOfJumping)
{
    PannerRig rig(nullptr, nullptr, test::effectSlot);
    rig.effect.setParameter(lawParameter, minus3DbLaw);
    rig.effect.setParameter(positionParameter, 0.5f);
    rig.renderWith(unity);
    rig.effect.setParameter(positionParameter, 1.0f); // hard right, while running

    // Comparisons start from the last frame of the previous block, so a jump at a block boundary
    // is caught too.
    float previousLeft = rig.out(0)[test::rigFrames - 1];
    float previousRight = rig.out(1)[test::rigFrames - 1];
    for (int block = 0; block < 400; ++block) {
        rig.renderWith(unity);
        for (int i = 0; i < test::rigFrames; ++i) {
            const float left = rig.out(0)[i];
            const float right = rig.out(1)[i];
            // Truncated increments may wander by far less than a millionth near the end.
            ASSERT_LE(left, previousLeft + 1e-9f) << block << " " << i;
            ASSERT_GE(right, previousRight - 1e-9f) << block << " " << i;
            ASSERT_LT(std::abs(left - previousLeft), 0.01f) << "jump at " << block << " " << i;
            previousLeft = left;
            previousRight = right;
        }
    }
    EXPECT_NEAR(previousLeft, 0.0f, 1e-4);
    EXPECT_NEAR(previousRight, minus3DbMakeup, 1e-4);
}

} // namespace
} // namespace synth
