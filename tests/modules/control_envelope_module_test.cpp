// Control envelope: points follow the envelope at its rate hint; settings and conversions.
#include <gtest/gtest.h>

#include "constant_source_module.h"
#include "modules/control/control_envelope_module.h"

namespace synth {
namespace {

// Matches the 256-frame block size that prepareStandalone gives the module, so each render covers
// one whole block.
constexpr int32_t frames = 256;
constexpr float sampleRateHz = 44100.0f;

enum Parameter { attackTime = 5, sustainLevel = 7, sustainSlope = 9, holdTime = 10 };

// Setting a sustain level alone must not start the envelope: without noteOn every point and the
// end value stay at zero.
TEST(ControlEnvelopeModule, IsZeroBeforeTheFirstNoteOn)
{
    ControlEnvelopeModule envelope(nullptr, nullptr, 16);
    test::prepareStandalone(envelope);
    envelope.setParameter(sustainLevel, 0.7f);
    for (int block = 0; block < 4; ++block) {
        envelope.render(frames);
        const AudioBuffer& out = *envelope.outputs[0];
        for (int i = 0; i < out.frameCount; ++i)
            ASSERT_EQ(out.channelData[0][i], 0.0f);
        ASSERT_EQ(out.endValue, 0.0f);
    }
}

TEST(ControlEnvelopeModule, PointsFollowTheEnvelopeOnePerSteadyBlockAnd64AcrossAStage)
{
    ControlEnvelopeModule envelope(nullptr, nullptr, 16);
    test::prepareStandalone(envelope);
    envelope.setParameter(attackTime, 0.02f);
    envelope.setParameter(holdTime, 0.02f);
    envelope.setParameter(sustainLevel, 0.6f); // linear, not decibels
    envelope.noteOn(60.0f, 100);
    const AudioBuffer& out = *envelope.outputs[0];
    const EnvelopeGenerator& env = envelope.envelope;

    int boundaryBlocks = 0;
    for (int block = 0; block < 12; ++block) {
        const float start = env.time;
        // Envelope time one block ahead, so the test can tell beforehand whether this render spans
        // a stage change.
        const float end = static_cast<float>(start + static_cast<double>(frames) / sampleRateHz);
        const bool crossesStage = env.stageAt(start) != env.stageAt(end);
        envelope.render(frames);
        if (block == 0) {
            EXPECT_EQ(out.channelData[0][0], 0.0f); // the attack starts from 0
        }
        // A block spanning a stage change must switch to 5000 Hz and 64 points; steady blocks
        // outside the attack drop to 50 Hz and a single point, and attack blocks are left
        // unchecked.
        if (crossesStage) {
            ++boundaryBlocks;
            EXPECT_EQ(envelope.controlRate, 5000.0f);
            EXPECT_EQ(out.frameCount, 64);
        } else if (env.stageAt(start) != EnvelopeGenerator::attackStage) {
            EXPECT_EQ(envelope.controlRate, 50.0f);
            EXPECT_EQ(out.frameCount, 1);
        }
        // Point i lies controlStep frames after point i-1, so its time in seconds is start plus i
        // times controlStep over the sample rate.
        for (int i = 0; i < out.frameCount; ++i)
            ASSERT_NEAR(out.channelData[0][i],
                        env.valueAt(start + i * out.controlStep / sampleRateHz), 1e-5f);
        EXPECT_EQ(out.endValue, env.valueAt(env.time));
    }
    // After twelve blocks the envelope has settled, so its single point and end value both equal
    // the linear sustain level.
    EXPECT_EQ(boundaryBlocks, 2); // attack to hold, hold to sustain (the decay has no length)
    EXPECT_EQ(out.channelData[0][0], 0.6f);
    EXPECT_EQ(out.endValue, 0.6f);
}

TEST(ControlEnvelopeModule, SustainSlopeArrivesAsDecibelsPerDoubling)
{
    ControlEnvelopeModule envelope(nullptr, nullptr, 16);
    envelope.setParameter(sustainSlope, 1.0f);
    // A parameter value of 1 becomes 20·log10(2), about 6.0206 dB per doubling; 0 stays 0.
    EXPECT_NEAR(envelope.settings.sustainSlope, 6.0206f, 1e-4f);
    envelope.setParameter(sustainSlope, 0.0f);
    EXPECT_EQ(envelope.settings.sustainSlope, 0.0f);
    envelope.setParameter(sustainLevel, 0.25f);
    EXPECT_EQ(envelope.settings.sustainLevel, 0.25f);
    // Nothing is asserted here; the call only has to complete.
    envelope.setParameter(16, 3.0f); // ignored
}

} // namespace
} // namespace synth
