// Amplitude envelope: gain ramps, finishing rules per release mode, settings hand-over, refresh
// rates, and a Voice kept alive by its envelope inside a real Instrument.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "constant_source_module.h"
#include "modules/audio/amp_envelope_module.h"
#include "patched_instrument.h"

namespace synth {
namespace {

using test::ConstantSourceModule;

constexpr int32_t frames = 256;
constexpr float sampleRateHz = 44100.0f;

enum Parameter {
    curveMode = 1,
    releaseMode,
    skipHoldAndSlope,
    skipDelays,
    attackTime,
    decayTime,
    sustainLevel,
    releaseTime,
    sustainSlope,
    holdTime,
    attackShape,
    decayShape,
    releaseShape,
    delayTime,
    releaseDelay
};

// Constant 1.0 in slot 0 feeding the envelope in slot 1, each with its own buffers.
struct EnvelopeRig {
    EnvelopeRig()
    {
        test::prepareStandalone(source);
        test::prepareStandalone(envelope);
        test::wire(source, envelope, 0);
    }

    // Renders one block and answers the graph's activity question with fresh latches.
    bool renderAndAsk()
    {
        source.render(frames);
        envelope.render(frames);
        source.activeCache = false;
        envelope.activeCache = false;
        return envelope.isActive(true);
    }

    float out(int i) const { return envelope.outputs[0]->channelData[0][i]; }

    ConstantSourceModule source{nullptr, 0, 1.0f};
    AmpEnvelopeModule envelope{nullptr, nullptr, 1};
};

TEST(AmpEnvelopeModule, WithoutInputStaysSilentAndFrozen)
{
    AmpEnvelopeModule envelope(nullptr, nullptr, 1);
    test::prepareStandalone(envelope);
    envelope.setParameter(attackTime, 0.01f);
    envelope.noteOn(60.0f, 100);
    envelope.outputs[0]->channelData[1][7] = 0.5f; // stale content must be cleared
    for (int block = 0; block < 8; ++block) {
        envelope.render(frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                ASSERT_EQ(envelope.outputs[0]->channelData[c][i], 0.0f);
    }
    EXPECT_EQ(envelope.envelope.time, 0.0f);
    EXPECT_FALSE(envelope.isActive(true));
}

TEST(AmpEnvelopeModule, FirstBlockRampsFromZeroTowardTheEnvelope)
{
    EnvelopeRig rig;
    rig.envelope.setParameter(attackTime, 0.1f); // 1000 Hz hint: segments of 4 frames
    rig.envelope.setParameter(sustainLevel, 0.0f);
    rig.envelope.noteOn(60.0f, 100);
    rig.renderAndAsk();
    const AudioBuffer& out = *rig.envelope.outputs[0];
    EXPECT_EQ(out.channelData[0][0], 0.0f);
    for (int i = 1; i < frames; ++i) {
        ASSERT_GT(out.channelData[0][i], out.channelData[0][i - 1]) << i;
        ASSERT_EQ(out.channelData[1][i], out.channelData[0][i]);
    }
    // Segment ends land on the envelope: the gain at frame 4k is its value 4k frames in.
    for (int k = 1; k < frames / 4; ++k)
        EXPECT_NEAR(out.channelData[0][4 * k], rig.envelope.envelope.valueAt(4 * k / sampleRateHz),
                    1e-6f);
    EXPECT_NEAR(rig.envelope.gain, rig.envelope.envelope.valueAt(frames / sampleRateHz), 1e-6f);
}

TEST(AmpEnvelopeModule, FinishThresholdIsMinus72Decibels)
{
    EXPECT_EQ(AmpEnvelopeModule::finishThreshold(), 0.00025118864f);
}

TEST(AmpEnvelopeModule, SustainLevelArrivesInDecibels)
{
    AmpEnvelopeModule envelope(nullptr, nullptr, 1);
    envelope.setParameter(sustainLevel, -6.0f);
    EXPECT_EQ(envelope.settings.sustainLevel, 0.5011872f);
    envelope.setParameter(sustainLevel, 0.0f);
    EXPECT_EQ(envelope.settings.sustainLevel, 1.0f);
}

struct FinishCase {
    int32_t releaseMode;
    float releaseShape;
};

class AmpEnvelopeFinish : public testing::TestWithParam<FinishCase> {};

// Attack and decay of 10 ms at full sustain, released after 10 blocks with a 0.1 s release.
TEST_P(AmpEnvelopeFinish, FinishesByItsReleaseMode)
{
    const FinishCase c = GetParam();
    EnvelopeRig rig;
    AmpEnvelopeModule& module = rig.envelope;
    module.setParameter(releaseMode, static_cast<float>(c.releaseMode));
    module.setParameter(attackTime, 0.01f);
    module.setParameter(decayTime, 0.01f);
    module.setParameter(sustainLevel, 0.0f);
    module.setParameter(releaseTime, 0.1f);
    module.setParameter(releaseShape, c.releaseShape);
    module.noteOn(60.0f, 100);
    for (int block = 0; block < 10; ++block)
        ASSERT_TRUE(rig.renderAndAsk());
    module.noteOff();
    const EnvelopeGenerator& env = module.envelope;
    const float threshold = 0.00025118864f;

    float previousValue = env.valueAt(env.time);
    int blocks = 0;
    while (rig.renderAndAsk()) {
        previousValue = env.valueAt(env.time);
        ASSERT_LT(++blocks, 1000) << "never finished";
    }
    const float finishTime = env.time;
    EXPECT_LT(env.releaseStart, finishTime);
    EXPECT_LT(env.valueAt(finishTime), threshold);
    const float blockSeconds = frames / sampleRateHz;
    switch (c.releaseMode) {
    case 0: // open release: the first evaluation below the threshold
        EXPECT_GE(previousValue, threshold);
        // With a release shape of 1 the level falls by 60 dB per release time: -72 dB after
        // 1.2 release times.
        EXPECT_NEAR(finishTime - env.releaseStart, 0.12f, blockSeconds);
        break;
    case 1: // reaches zero at releaseEnd at the latest
        EXPECT_GE(previousValue, threshold);
        EXPECT_LT(finishTime, env.releaseEnd + blockSeconds);
        EXPECT_GT(finishTime, env.releaseEnd - 2 * blockSeconds);
        break;
    default: // ends as the release starts
        EXPECT_LT(finishTime - blockSeconds, env.releaseStart);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(ReleaseModes, AmpEnvelopeFinish,
                         testing::Values(FinishCase{0, 1.0f}, FinishCase{1, 0.0f},
                                         FinishCase{2, 0.0f}));

TEST(AmpEnvelopeModule, ANoteOffBeforeTheAttackDoesNotFinishItEarly)
{
    EnvelopeRig rig;
    AmpEnvelopeModule& module = rig.envelope;
    module.setParameter(delayTime, 0.05f); // silent for the first 8.6 blocks
    module.setParameter(attackTime, 0.01f);
    module.setParameter(sustainLevel, 0.0f);
    module.setParameter(releaseTime, 0.1f);
    module.noteOn(60.0f, 100);
    ASSERT_TRUE(rig.renderAndAsk());
    module.noteOff(); // the release waits for the delay and the attack
    for (int block = 0; block < 10; ++block)
        ASSERT_TRUE(rig.renderAndAsk()) << block;
    EXPECT_GT(rig.out(255), 0.9f);
}

TEST(AmpEnvelopeModule, SettingsTakeEffectAtTheNextNoteOn)
{
    EnvelopeRig rig;
    AmpEnvelopeModule& module = rig.envelope;
    module.setParameter(attackTime, 0.01f);
    module.setParameter(sustainLevel, 0.0f);
    module.setParameter(releaseTime, 0.1f);
    module.noteOn(60.0f, 100);
    rig.renderAndAsk();
    module.setParameter(releaseTime, 5.0f);
    module.setParameter(sustainLevel, -6.0f);
    module.noteOff();
    EXPECT_EQ(module.envelope.releaseTime, 0.1f);
    EXPECT_EQ(module.envelope.sustainLevel, 1.0f);
    EXPECT_EQ(module.envelope.releaseEnd, module.envelope.releaseStart + 0.1f);

    module.noteOn(60.0f, 100);
    EXPECT_EQ(module.envelope.releaseTime, 5.0f);
    EXPECT_EQ(module.envelope.sustainLevel, 0.5011872f);
    EXPECT_EQ(module.gain, 0.0f);
    EXPECT_EQ(module.envelope.time, 0.0f);
}

TEST(AmpEnvelopeModule, GainIsRefreshedOncePerSteadyBlockAndEvery4FramesAcrossAStage)
{
    EnvelopeRig rig;
    AmpEnvelopeModule& module = rig.envelope;
    // A steep attack of 20 ms, then a hold and a sustain that drifts down 6 dB per second.
    module.setParameter(attackTime, 0.02f);
    module.setParameter(attackShape, 1.0f);
    module.setParameter(holdTime, 0.02f);
    module.setParameter(sustainLevel, 0.0f);
    module.setParameter(sustainSlope, -6.0f);
    module.noteOn(60.0f, 100);
    const EnvelopeGenerator& env = module.envelope;

    int boundaryBlocks = 0;
    for (int block = 0; block < 20; ++block) {
        const float start = env.time;
        const float end = static_cast<float>(start + static_cast<double>(frames) / sampleRateHz);
        const bool crossesStage = env.stageAt(start) != env.stageAt(end);
        const float gainBefore = module.gain;
        rig.renderAndAsk();
        if (crossesStage) {
            ++boundaryBlocks;
            for (int k = 1; k < frames / 4; ++k)
                ASSERT_NEAR(rig.out(4 * k), env.valueAt(start + 4 * k / sampleRateHz), 1e-5f)
                    << "block " << block << " frame " << 4 * k;
        } else if (env.stageAt(start) == EnvelopeGenerator::sustainStage) {
            // One segment: the whole block moves by a single increment toward the value at
            // the block end.
            const float expected =
                static_cast<float>((static_cast<double>(env.valueAt(end)) - gainBefore) / frames);
            ASSERT_EQ(module.gainStep, expected) << "block " << block;
            ASSERT_LT(module.gainStep, 0.0f);
        }
    }
    EXPECT_EQ(boundaryBlocks, 2); // attack to hold, hold to sustain
}

// Voice audio: constant 0.5 (slot 0) -> envelope (slot 1) -> output mixer (slot 32); the
// instrument's bus (slot 0) feeds its output mixer (slot 29).
TEST(AmpEnvelopeModule, KeepsAReleasedVoiceAliveUntilItFinishesThenFreesIt)
{
    test::PatchedInstrument rig;
    std::vector<ConstantSourceModule*> sources;
    rig.placeInVoices(0, [&](Voice* voice) {
        sources.push_back(new ConstantSourceModule(voice, 0, 0.5f));
        return sources.back();
    });
    rig.create(targetVoiceAudio, 1, AmpEnvelopeModule::type);
    rig.create(targetVoiceAudio, 32, 3);
    rig.create(targetInstrumentAudio, 0, 4);
    rig.create(targetInstrumentAudio, 29, 5);
    rig.connect(targetVoiceAudio, 0, 1, 0);
    rig.connect(targetVoiceAudio, 1, 32, 0);
    rig.connect(targetInstrumentAudio, 0, 29, 0);
    rig.parameter(targetVoiceAudio, 1, attackTime, 0.01f);
    rig.parameter(targetVoiceAudio, 1, decayTime, 0.01f);
    rig.parameter(targetVoiceAudio, 1, sustainLevel, 0.0f);
    rig.parameter(targetVoiceAudio, 1, releaseTime, 0.1f);
    rig.parameter(targetVoiceAudio, 1, releaseShape, 1.0f);
    rig.finishPatch();

    Voice& voice = rig.voice(0);
    ASSERT_TRUE(voice.outputEndsByItself);
    const auto& envelope = static_cast<const AmpEnvelopeModule&>(*voice.audioGraph.moduleAt(1));
    EXPECT_FALSE(voice.isSounding());

    rig.noteOn(60, 127);
    for (int block = 0; block < 10; ++block) {
        rig.renderBlock();
        ASSERT_TRUE(voice.isSounding());
    }
    EXPECT_NE(rig.bus->channelData[0][100], 0.0f);
    rig.noteOff(60);
    int releasedBlocks = 0;
    do {
        rig.renderBlock();
        ++releasedBlocks;
        ASSERT_LT(releasedBlocks, 1000);
        // Sounding exactly while the envelope has not fallen below the threshold.
        const bool finished = envelope.envelope.valueAt(envelope.envelope.time) <
                              AmpEnvelopeModule::finishThreshold();
        ASSERT_EQ(voice.isSounding(), !finished) << releasedBlocks;
    } while (voice.isSounding());
    // The 0.1 s release takes about 0.12 s (21 blocks) to reach -72 dB.
    EXPECT_GE(releasedBlocks, 19);
    EXPECT_LE(releasedBlocks, 23);

    // Freed: the voice renders no more and the instrument falls silent soon after.
    const int rendersWhenFreed = sources[0]->renders;
    for (int block = 0; block < 8; ++block)
        rig.renderBlock();
    EXPECT_EQ(sources[0]->renders, rendersWhenFreed);
    EXPECT_FALSE(rig.instrument.active);
    EXPECT_EQ(rig.bus->channelData[0][0], 0.0f);
}

} // namespace
} // namespace synth
