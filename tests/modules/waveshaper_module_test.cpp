// Waveshaper: the clip curve, the rational curve's linear and near-hard knees, tanh ignoring the
// knee, and drive ramps stepped per oversampled sample.
#include <gtest/gtest.h>

#include <cmath>

#include "effect_rig.h"
#include "engine/test_modules.h"
#include "framework/numeric.h"
#include "framework/song_format.h"
#include "modules/audio/waveshaper_module.h"

namespace synth {
namespace {

// Parameter ids as the module numbers them, from 1: shape 1, drive 2, level 3, knee 4. The shape
// parameter takes a Curve index passed as a float.
enum Parameter { shapeParameter = 1, driveParameter, levelParameter, kneeParameter };
enum Curve { tanhCurve, rationalCurve, clipCurve };

using ShaperRig = test::EffectRig<WaveshaperModule>;

struct SteadyCase {
    int shape;
    float knee;
    float input;
    float output;
};

// Each case builds a fresh rig, so no ramp or state carries over from one case into the next.
TEST(WaveshaperModule, SteadyLevelsThroughEachCurve)
{
    const SteadyCase cases[] = {
        {clipCurve, 0.0f, 0.5f, 0.5f}, // within +-1: unchanged
        {clipCurve, 0.0f, 3.0f, 1.0f}, // clipped
        {clipCurve, 0.0f, -3.0f, -1.0f},
        {rationalCurve, -1.0f, 0.5f, 0.5f}, // knee -1: linear
        {rationalCurve, -1.0f, 2.0f, 2.0f},
        {rationalCurve, 1.0f, 0.5f, 0.999001f}, // knee near 0: nearly a hard limit
        {tanhCurve, 0.0f, 0.5f, 0.46211716f},
    };
    for (const SteadyCase& c : cases) {
        ShaperRig rig(nullptr, nullptr, test::effectSlot);
        rig.effect.setParameter(shapeParameter, static_cast<float>(c.shape));
        rig.effect.setParameter(kneeParameter, c.knee);
        // Eight blocks of constant input are rendered and only the final block is checked, so the
        // level has settled. The 1e-4 tolerance leaves room for rounding.
        for (int block = 0; block < 8; ++block)
            rig.renderWith([&](int, int) { return c.input; });
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < test::rigFrames; ++i)
                ASSERT_NEAR(rig.out(ch)[i], c.output, 1e-4)
                    << "shape " << c.shape << " knee " << c.knee << " in " << c.input;
    }
}

float tone(int frame, int ch)
{
    // Amplitude 0.9, with a different step per channel (0.07 and 0.19 radians per frame), so the
    // two channels never carry the same samples.
    return static_cast<float>(0.9 * std::sin(frame * (ch == 0 ? 0.07 : 0.19)));
}

// Two shapers with identical guard noise, differing only in parameter 4.
bool kneeChangesTheOutput(int shape)
{
    ShaperRig soft(nullptr, nullptr, test::effectSlot);
    ShaperRig hard(nullptr, nullptr, test::effectSlot);
    // Both rigs start with the same noise seeds, in the feed and at both oversampled rates. Any
    // difference must then come from the knee. Unequal seeds alone could make tanh look
    // knee-dependent.
    hard.feed.outputs[0]->noiseSeed = soft.feed.outputs[0]->noiseSeed;
    hard.effect.buffer2x.noiseSeed = soft.effect.buffer2x.noiseSeed;
    hard.effect.buffer4x.noiseSeed = soft.effect.buffer4x.noiseSeed;
    for (ShaperRig* rig : {&soft, &hard}) {
        rig->effect.setParameter(shapeParameter, static_cast<float>(shape));
        rig->effect.setParameter(driveParameter, 6.0f);
    }
    soft.effect.setParameter(kneeParameter, -1.0f);
    hard.effect.setParameter(kneeParameter, 1.0f);
    bool differs = false;
    for (int block = 0; block < 4; ++block) {
        soft.renderWith(tone);
        hard.renderWith(tone);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < test::rigFrames; ++i)
                differs = differs || soft.out(ch)[i] != hard.out(ch)[i];
    }
    return differs;
}

TEST(WaveshaperModule, TanhIgnoresTheKnee)
{
    EXPECT_FALSE(kneeChangesTheOutput(tanhCurve));
    // The rational curve must differ, which shows the comparison can detect a knee change at all.
    EXPECT_TRUE(kneeChangesTheOutput(rationalCurve));
}

TEST(WaveshaperModule, DriveRampsOverFourTimesTheSegmentLength)
{
    ShaperRig rig(nullptr, nullptr, test::effectSlot);
    rig.effect.setParameter(shapeParameter, static_cast<float>(clipCurve));

    // Four points of 64 frames: flat at 0 dB, rising to +6 dB across the last segment.
    test::TestControl control(nullptr, 0);
    test::prepareStandalone(control);
    const float points[] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Four 64-frame segments, all points at 0, with a 6 dB span. The drive ramp must cover 4 × 64
    // = 256 steps, one per oversampled sample.
    control.setPoints(4, 64, points, 6.0f);
    rig.effect.parameters[0]->routes[0] = ModulationRoute{&control, controlSourceKey(0), 1.0f};

    rig.renderWith([](int, int) { return 0.1f; });
    const SegmentRamp& drive = rig.effect.drive;
    const double target = decibelsToGain(6.0);
    EXPECT_EQ(drive.length, 256);
    EXPECT_EQ(rig.effect.outLevel.length, 256);
    EXPECT_EQ(drive.target, static_cast<float>(target));
    // From a gain of 1 to decibelsToGain(6.0), about 1.995, over 256 steps: an increment of about
    // 0.00389.
    EXPECT_NEAR(drive.increment, (target - 1.0) / 256.0, 1e-9);
    // Each truncated step may lose up to one float step near 2.
    EXPECT_NEAR(drive.current, target, 256 * 1.2e-7) << "256 steps reach the target";
}

} // namespace
} // namespace synth
