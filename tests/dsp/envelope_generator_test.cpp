// Stage timing, curve maths, release variants and control-rate hints of the envelope engine.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/envelope_generator.h"

namespace synth {
namespace {

// Sample rate shared by every envelope built here and by the rate-hint test, where a 256-frame
// block lasts 256 / 44100 ≈ 0.0058 s.
constexpr float sampleRateHz = 44100.0f;

// Delay 0.1, attack 0.2, hold 0.05, decay 0.3: decayEnd near 0.65 s.
EnvelopeGenerator shapedEnvelope(int32_t curveMode, int32_t releaseMode)
{
    // All settings are assigned before trigger(), which the tests rely on to derive the stage
    // boundaries and curve coefficients; with these times attackStart is 0.1, attackEnd 0.3,
    // holdEnd 0.35 and decayEnd about 0.65.
    EnvelopeGenerator env;
    env.sampleRate = sampleRateHz;
    env.delayTime = 0.1f;
    env.attackTime = 0.2f;
    env.holdTime = 0.05f;
    env.decayTime = 0.3f;
    env.sustainLevel = 0.5f;
    env.releaseTime = 0.4f;
    // With release mode 1 the release begins this long after the later of the request time and
    // decayEnd; for example, a request at 2.0 starts the release at 2.25.
    env.releaseDelay = 0.25f;
    env.attackShape = 0.3f;
    env.decayShape = 0.6f;
    env.releaseShape = 0.8f;
    env.curveMode = curveMode;
    env.releaseMode = releaseMode;
    env.trigger();
    return env;
}

// For a positive t, nextafter toward zero gives the largest float below t, so stageAt on it probes
// the last instant of the stage that ends at t.
float justBefore(float t)
{
    return std::nextafter(t, 0.0f);
}

TEST(EnvelopeCurves, ShapeCurveClampsAndMinusOneIsTheStraightLine)
{
    // For each k tried, inputs below 0 clamp to 0, inputs above 1 clamp to 1, and both endpoints
    // map exactly onto themselves.
    for (double k : {-1.0, -0.07526881247758865, 0.5}) {
        EXPECT_EQ(shapeCurve(k, -0.5), 0.0);
        EXPECT_EQ(shapeCurve(k, 1.5), 1.0);
        EXPECT_EQ(shapeCurve(k, 1.0), 1.0);
        EXPECT_EQ(shapeCurve(k, 0.0), 0.0);
    }
    // With k = -1, warp is the identity, exactly and not just approximately, at every sampled x in
    // [0, 1].
    for (double x : {0.0, 0.25, 0.5, 0.8, 1.0})
        EXPECT_EQ(warp(-1.0, x), x);
    EXPECT_NEAR(warp(-1.0, 1.7), 1.7, 1e-15); // unclamped outside [0, 1]
}

TEST(EnvelopeCurves, ShapesMapToCurvesAndRationalConstants)
{
    EnvelopeGenerator env;
    // Before any trigger() the attack and release K values already describe the straight line.
    EXPECT_EQ(env.attackShapeK, -1.0f);
    EXPECT_EQ(env.releaseShapeK, -1.0f);
    env.trigger();
    // All shapes 0: almost straight exponential segments.
    EXPECT_EQ(env.attackCurve, 0.001f);
    EXPECT_EQ(env.decayCurve, 0.001f);
    EXPECT_EQ(env.releaseCurve, 0.001f);

    env.attackShape = 0.5f;
    env.trigger();
    // Traced: 0.5 / (0.5 + 0.0376344) ≈ 0.93, times 0.998 ≈ 0.9281, plus 0.001 gives about 0.929,
    // the value checked on the next line.
    EXPECT_NEAR(env.attackCurve, 0.001 + 0.998 * 0.5 / (0.5 + 0.5 * 0.07526881), 1e-6);
    EXPECT_NEAR(env.attackCurve, 0.929, 1e-3);
    // A rational segment of shape 0.5 is (within float rounding) a straight line.
    EXPECT_NEAR(env.attackShapeK, -1.0f, 1e-6);
}

TEST(EnvelopeStages, BoundariesFollowTheSettings)
{
    EnvelopeGenerator env = shapedEnvelope(0, 1);
    EXPECT_EQ(env.attackStart, 0.1f);
    EXPECT_EQ(env.stageAt(0.0f), EnvelopeGenerator::delayStage);
    EXPECT_EQ(env.stageAt(justBefore(env.attackStart)), EnvelopeGenerator::delayStage);
    EXPECT_EQ(env.stageAt(env.attackStart), EnvelopeGenerator::attackStage);
    // Each boundary time already belongs to the following stage, so every stage covers the
    // half-open interval from its start up to but not including its end.
    EXPECT_EQ(env.stageAt(env.attackEnd), EnvelopeGenerator::holdStage);
    EXPECT_EQ(env.stageAt(env.holdEnd), EnvelopeGenerator::decayStage);
    EXPECT_EQ(env.stageAt(env.decayEnd), EnvelopeGenerator::sustainStage);
    EXPECT_EQ(env.stageAt(100.0f), EnvelopeGenerator::sustainStage); // never finishes unreleased
    // At 0.05 s the envelope is still in the delay and outputs 0; at attackEnd the hold stage
    // starts at the peak of 1.
    EXPECT_EQ(env.valueAt(0.05f), 0.0f);
    EXPECT_EQ(env.valueAt(env.attackEnd), 1.0f);
}

// Each segment starts where the previous one ended, for both curve families.
TEST(EnvelopeStages, SegmentsJoinAtTheirBoundaries)
{
    // SCOPED_TRACE tags each failure with the curve mode it came from.
    for (int32_t curveMode : {0, 1}) {
        SCOPED_TRACE(curveMode);
        EnvelopeGenerator env = shapedEnvelope(curveMode, 1);
        EXPECT_NEAR(env.valueAt(env.attackStart), 0.0f, 1e-6);
        // Just before the boundary the curve only approaches its target, so the comparison needs a
        // tolerance; at the boundary itself the value is exact.
        EXPECT_NEAR(env.valueAt(justBefore(env.attackEnd)), 1.0f, 1e-5);
        EXPECT_NEAR(env.valueAt(env.holdEnd), 1.0f, 1e-6);
        EXPECT_NEAR(env.valueAt(justBefore(env.decayEnd)), 0.5f, 1e-5);
        EXPECT_EQ(env.valueAt(env.decayEnd), 0.5f);

        // Time 1.0 is past decayEnd, so the release starts at 1.0 + 0.25 = 1.25.
        env.time = 1.0f;
        env.startRelease();
        EXPECT_NEAR(env.valueAt(env.releaseStart), 0.5f, 1e-5);
        const float late = justBefore(env.releaseEnd);
        EXPECT_EQ(env.stageAt(late), EnvelopeGenerator::releaseStage);
        EXPECT_NEAR(env.valueAt(late), 0.0f, 1e-4);
        // The release must not dip below zero on its way down.
        EXPECT_GE(env.valueAt(late), 0.0f);
        EXPECT_EQ(env.stageAt(env.releaseEnd), EnvelopeGenerator::finishedStage);
        EXPECT_EQ(env.valueAt(env.releaseEnd), 0.0f);
    }
}

TEST(EnvelopeRelease, RequestDuringAttackWaitsForDecayEndPlusDelay)
{
    EnvelopeGenerator env = shapedEnvelope(0, 1);
    env.time = 0.15f; // inside the attack
    env.startRelease();
    // The expected value adds in double and rounds to float once, so the exact comparison fixes
    // that order of rounding; decayEnd is about 0.65, so the release starts at about 0.9.
    EXPECT_EQ(env.releaseStart, static_cast<float>(static_cast<double>(env.decayEnd) + 0.25f));
    // At 0.2 s the attack (0.1 to 0.3 s) is still running; the pending release does not cut it
    // short.
    EXPECT_EQ(env.stageAt(0.2f), EnvelopeGenerator::attackStage);
    EXPECT_EQ(env.stageAt(env.decayEnd), EnvelopeGenerator::sustainStage);
    // Between decayEnd and releaseStart the sustain level holds for the full 0.25 s release delay.
    EXPECT_EQ(env.stageAt(justBefore(env.releaseStart)), EnvelopeGenerator::sustainStage);
    EXPECT_EQ(env.stageAt(env.releaseStart), EnvelopeGenerator::releaseStage);

    // Requested after the decay: starts from the request time.
    env.time = 2.0f;
    // A second request replaces the pending one, and its start is worked out again from the new
    // time.
    env.startRelease();
    EXPECT_EQ(env.releaseStart, 2.25f);
}

TEST(EnvelopeRelease, ModeTwoDropsToZeroAtReleaseStart)
{
    // In mode 2 the value stays at the sustain level up to releaseStart, then the envelope is
    // finished at 0 with no falling segment.
    EnvelopeGenerator env = shapedEnvelope(0, 2);
    env.time = 1.0f;
    env.startRelease();
    EXPECT_EQ(env.valueAt(justBefore(env.releaseStart)), 0.5f);
    EXPECT_EQ(env.stageAt(env.releaseStart), EnvelopeGenerator::finishedStage);
    EXPECT_EQ(env.valueAt(env.releaseStart), 0.0f);
}

TEST(EnvelopeRelease, OpenReleaseFallsByTheCurvePerReleaseTimeAndNeverFinishes)
{
    // Curve mode 1 with release mode 0 gives an open release that keeps decaying without ever
    // reaching a finished stage.
    EnvelopeGenerator env = shapedEnvelope(1, 0);
    env.time = 1.0f;
    env.startRelease();
    EXPECT_NEAR(env.valueAt(env.releaseStart), 0.5f, 1e-6);
    // After one release time (0.4 s) the level has dropped by the factor (1 - releaseCurve) from
    // 0.5.
    EXPECT_NEAR(env.valueAt(env.releaseEnd), 0.5 * (1.0 - env.releaseCurve), 1e-5);
    const float later = env.releaseStart + 2.0f; // five release times
    // After five release times the level is 0.5·(1 - c)^5; it is compared as a ratio because the
    // absolute value is tiny.
    EXPECT_NEAR(env.valueAt(later) / (0.5 * std::pow(1.0 - env.releaseCurve, 5.0)), 1.0, 1e-4);
    EXPECT_GT(env.valueAt(later), 0.0f);
    EXPECT_EQ(env.stageAt(1000.0f), EnvelopeGenerator::releaseStage);
}

TEST(EnvelopeSwitches, SkipDelaysIgnoresBothDelays)
{
    EnvelopeGenerator env;
    env.delayTime = 0.5f;
    env.releaseDelay = 0.5f;
    env.attackTime = 0.1f;
    env.decayTime = 0.1f;
    // Any nonzero value makes the 0.5 s delay and the 0.5 s release delay be ignored.
    env.skipDelays = 1;
    env.trigger();
    EXPECT_EQ(env.attackStart, 0.0f);
    EXPECT_EQ(env.stageAt(0.0f), EnvelopeGenerator::attackStage);
    env.time = 1.0f;
    env.startRelease();
    EXPECT_EQ(env.releaseStart, 1.0f);
}

TEST(EnvelopeSwitches, SkipHoldAndSlopeIgnoresHoldAndSustainDrift)
{
    EnvelopeGenerator env;
    env.attackTime = 0.1f;
    env.holdTime = 0.5f;
    env.sustainLevel = 0.5f;
    env.sustainSlope = -6.0f;
    // The hold collapses so that holdEnd equals attackEnd, and the -6 slope is ignored, leaving
    // exactly 0.5 even at 5 s.
    env.skipHoldAndSlope = 1;
    env.trigger();
    EXPECT_EQ(env.holdEnd, env.attackEnd);
    EXPECT_TRUE(env.isSustainFlat());
    EXPECT_EQ(env.valueAt(5.0f), 0.5f);
}

TEST(EnvelopeSustain, SlopeDriftsInTheLogDomainFromTheSustainLevel)
{
    EnvelopeGenerator env;
    env.decayTime = 0.2f;
    env.sustainLevel = 0.5f;
    env.sustainSlope = -6.0f; // halves every second
    env.trigger();
    EXPECT_FALSE(env.isSustainFlat());
    EXPECT_NEAR(env.valueAt(env.decayEnd), 0.5f, 1e-6);
    // The drift is multiplicative from the sustain level: 0.5 becomes 0.25 after one second and
    // 0.125 after two.
    EXPECT_NEAR(env.valueAt(env.decayEnd + 1.0f), 0.25f, 1e-5);
    EXPECT_NEAR(env.valueAt(env.decayEnd + 2.0f), 0.125f, 1e-5);
}

TEST(EnvelopeSustain, FlatWithinOneHundredthIncludingNaN)
{
    struct Case {
        float slope;
        bool flat;
    };
    // Slopes up to ±0.01 count as flat with the limit included, 0.011 does not, and NaN counts as
    // flat.
    const Case cases[] = {{0.0f, true},
                          {0.01f, true},
                          {-0.01f, true},
                          {0.011f, false},
                          {-0.02f, false},
                          {3.0f, false},
                          {std::numeric_limits<float>::quiet_NaN(), true}};
    for (const Case& c : cases) {
        EnvelopeGenerator env;
        env.sustainSlope = c.slope;
        EXPECT_EQ(env.isSustainFlat(), c.flat) << c.slope;
    }
}

// Times of 0.0001 s or less keep the coefficients of the previous trigger or release.
TEST(EnvelopeShortSegments, KeepPreviousCoefficients)
{
    // The first trigger and release run with normal times; the coefficients they produce are
    // recorded as the reference.
    EnvelopeGenerator env = shapedEnvelope(0, 1);
    env.time = 1.0f;
    env.startRelease();
    const float attackRate = env.attackRate;
    const float invAttackTime = env.invAttackTime;
    const float decayRate = env.decayRate;
    const float invDecayTime = env.invDecayTime;
    const float releaseRate = env.releaseRate;
    const float invReleaseTime = env.invReleaseTime;
    const float releaseOffsetExp = env.releaseOffsetExp;
    const float releaseOffsetOpen = env.releaseOffsetOpen;

    // 0.0001 sits exactly at the limit and still counts as short; 0 and 0.00005 are below it.
    env.attackTime = 0.0001f;
    env.decayTime = 0.0f;
    env.releaseTime = 0.00005f;
    env.attackShape = 0.9f;
    env.decayShape = 0.9f;
    env.releaseShape = 0.1f;
    env.trigger();
    env.time = 1.0f;
    env.startRelease();
    EXPECT_EQ(env.attackRate, attackRate);
    EXPECT_EQ(env.invAttackTime, invAttackTime);
    EXPECT_EQ(env.decayRate, decayRate);
    EXPECT_EQ(env.invDecayTime, invDecayTime);
    EXPECT_EQ(env.releaseRate, releaseRate);
    EXPECT_EQ(env.invReleaseTime, invReleaseTime);
    EXPECT_EQ(env.releaseOffsetExp, releaseOffsetExp);
    EXPECT_EQ(env.releaseOffsetOpen, releaseOffsetOpen);
    // The curves themselves still follow the new shapes.
    EXPECT_GT(env.attackCurve, 0.9f);

    // Just above the limit the coefficients are recomputed.
    env.attackTime = 0.0002f;
    env.trigger();
    EXPECT_NE(env.attackRate, attackRate);
    // Recomputed as 1 / 0.0002 in double and then rounded to float, so the comparison is exact.
    EXPECT_EQ(env.invAttackTime, static_cast<float>(1.0 / static_cast<double>(0.0002f)));
}

TEST(EnvelopeRateHint, BoundaryBlocksSteadyStagesAndMovingSegments)
{
    EnvelopeGenerator env = shapedEnvelope(0, 1);
    const int32_t frames = 256;
    const float blockSeconds = frames / sampleRateHz;

    // The block starts half a block before attackEnd, so the attack/hold boundary falls inside it
    // and the highest hint, 5000, is expected.
    env.time = env.attackEnd - blockSeconds * 0.5f; // attack/hold boundary inside the block
    EXPECT_EQ(env.rateHint(frames), 5000.0f);
    env.time = 0.0f; // steady delay
    EXPECT_EQ(env.rateHint(frames), 50.0f);
    env.time = 0.15f; // inside the attack
    // Inside a moving segment the hint is 100 divided by that segment's time: 500 for the 0.2 s
    // attack, about 333.3 for the 0.3 s decay and 250 for the 0.4 s release.
    EXPECT_EQ(env.rateHint(frames), static_cast<float>(100.0 / static_cast<double>(0.2f)));
    env.time = 0.5f; // inside the decay
    EXPECT_EQ(env.rateHint(frames), static_cast<float>(100.0 / static_cast<double>(0.3f)));
    env.time = 1.0f; // steady sustain
    EXPECT_EQ(env.rateHint(frames), 50.0f);
    env.startRelease();
    // The release was requested at 1.0, so it starts at 1.25; 0.1 s later the envelope is inside
    // the falling segment.
    env.time = env.releaseStart + 0.1f;
    EXPECT_EQ(env.rateHint(frames), static_cast<float>(100.0 / static_cast<double>(0.4f)));
    env.time = env.releaseEnd + 0.1f; // finished
    EXPECT_EQ(env.rateHint(frames), 50.0f);
}

} // namespace
} // namespace synth
