// Voice pitch signal and glides, velocity gain, DC removal and when a released voice stops.
#include <gtest/gtest.h>

#include <memory>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "engine/instrument_rig.h"

namespace synth {
namespace {

using test::InstrumentRig;
using test::RigOptions;

// With no glide the pitch signal carries one point for the whole block. The point and the end
// value are both the note, so controlValueAt returns 67 halfway through as well.
TEST(VoicePitch, WithoutGlideThePitchSignalIsFlat)
{
    // A rig with default options, so no glide settings are in force.
    InstrumentRig rig;
    rig.noteOn(67, 100);
    rig.render();
    const AudioBuffer& pitch = rig.voice(0).pitchSignal;
    EXPECT_EQ(pitch.frameCount, 1);
    EXPECT_EQ(pitch.controlStep, systemBlockFrames);
    EXPECT_EQ(pitch.channelData[0][0], 67.0f);
    EXPECT_EQ(pitch.endValue, 67.0f);
    EXPECT_EQ(pitch.controlValueAt(128), 67.0f);
}

TEST(VoicePitch, GlideFrom60To72TakesItsTimeAlongItsCurve)
{
    // One glide shape per case. blocksToArrive counts renders after the second note-on until
    // currentPitch reaches 72.
    struct Case {
        float curve;
        int blocksToArrive;
        double firstStep; // pitch covered in the first block
    };
    // Curve 0.5 is a straight line: 256 / 4410 of 12 semitones per block.
    for (const Case& c : {Case{0.5f, 18, 12.0 * 256.0 / 4410.0}, Case{1.0f, 1, 12.0}}) {
        // A glide time of 0.1 is 4410 frames at 44100 Hz, which is the figure in the comment
        // above. 17 blocks of 256 cover 4352 frames and 18 cover 4608, so the straight line
        // arrives in the 18th block.
        RigOptions options;
        options.settings = {{test::voiceModeId, 1.0f},
                            {test::retriggerVelocityId, 128.0f},
                            {test::glideTimeId, 0.1f},
                            {test::glideCurveId, c.curve}};
        InstrumentRig rig(options);
        rig.noteOn(60, 100);
        rig.render();
        Voice& voice = rig.voice(0);
        // The first note has nothing to glide from, so it sets the pitch directly.
        ASSERT_EQ(voice.currentPitch, 60.0f);

        // The second note starts the glide from 60 toward 72 on the same voice.
        rig.noteOn(72, 100);
        int blocks = 0;
        float previous = 60.0f;
        // The 40-block bound makes a glide that never arrives fail on the count instead of hanging
        // the test.
        while (voice.currentPitch != 72.0f && blocks < 40) {
            rig.render();
            ++blocks;
            // Each block's signal must start at the pitch the previous block ended on, and its end
            // value must be the pitch now reached. This keeps the ramp between blocks continuous.
            EXPECT_EQ(voice.pitchSignal.channelData[0][0], previous) << "block " << blocks;
            EXPECT_EQ(voice.pitchSignal.endValue, voice.currentPitch);
            // On the straight line every block before arrival moves by the same step, 12 * 256 /
            // 4410 ≈ 0.6966 semitones. The arriving block is skipped because it stops at 72 and
            // covers less.
            if (c.curve == 0.5f && voice.currentPitch != 72.0f) {
                EXPECT_NEAR(voice.currentPitch - previous, c.firstStep, 1e-4) << blocks;
            }
            // Both curves are checked on the first block; for curve 1 the first step is the whole
            // 12 semitones.
            if (blocks == 1) {
                EXPECT_NEAR(voice.currentPitch - 60.0f, c.firstStep, 1e-4);
            }
            previous = voice.currentPitch;
        }
        EXPECT_EQ(blocks, c.blocksToArrive) << "curve " << c.curve;
        // Once the glide has arrived, the next block is flat at the target.
        rig.render();
        EXPECT_EQ(voice.pitchSignal.channelData[0][0], 72.0f);
        EXPECT_EQ(voice.pitchSignal.endValue, 72.0f);
    }
}

TEST(VoicePitch, GlideWithAnUnsetCurveStillArrives)
{
    // A curve of 0 holds the start pitch and jumps at the end instead of ending on NaN.
    RigOptions options;
    // No glideCurveId is given, so the curve keeps its unset value of 0. A glide time of 0.01 is
    // 441 frames.
    options.settings = {
        {test::voiceModeId, 1.0f}, {test::retriggerVelocityId, 128.0f}, {test::glideTimeId, 0.01f}};
    InstrumentRig rig(options);
    rig.noteOn(60, 100);
    rig.render();
    rig.noteOn(72, 100);
    rig.render();
    // After 256 of the 441 frames the pitch still holds at the start value.
    EXPECT_EQ(rig.voice(0).currentPitch, 60.0f);
    rig.render();
    // By 512 frames the glide time has passed and the pitch has jumped to the target.
    EXPECT_EQ(rig.voice(0).currentPitch, 72.0f);
}

TEST(VoiceOutput, VelocityScalesTheOutputOverFortyDecibels)
{
    struct Case {
        int32_t velocityMode;
        int32_t velocity;
        double gain;
    };
    // In mode 1 the figures fit gain = 10^(2 (velocity / 127 - 1)). Velocity 127 gives 1, 0 gives
    // 0.01 (-40 dB), and 64 gives 10^(-0.9921) ≈ 0.10183. Mode 0 ignores velocity and gives a gain
    // of 1 even at velocity 0.
    const Case cases[] = {{1, 127, 1.0}, {1, 64, 0.1018296}, {1, 0, 0.01}, {0, 0, 1.0}};
    for (const Case& c : cases) {
        RigOptions options;
        // The channels get different levels, one of them negative, so dividing frame 0 by them
        // recovers the gain on each channel separately.
        options.left = 0.5f;
        options.right = -0.25f;
        options.settings = {{test::velocityModeId, static_cast<float>(c.velocityMode)}};
        InstrumentRig rig(options);
        rig.noteOn(60, c.velocity);
        rig.render();
        // Frame 0 is untouched by the DC remover; the denormal guard moves it by at most an ulp.
        EXPECT_NEAR(rig.bus->channelData[0][0] / 0.5, c.gain, 1e-6 * c.gain) << c.velocity;
        EXPECT_NEAR(rig.bus->channelData[1][0] / -0.25, c.gain, 1e-6 * c.gain) << c.velocity;
    }
}

// The one-pass stereo post-processing against the channel-by-channel form followed by the add
// into the bus, over several blocks so that the filter states carry on.
TEST(VoiceOutput, OnePassStereoPostProcessingGivesTheBitsOfTheStepwiseForm)
{
    struct Case {
        int32_t velocityMode;
        int32_t velocity;
        int frames;
    };
    // Full blocks in both velocity modes, plus short blocks of 1 and 5 frames that end partway
    // through the value cycle.
    const Case cases[] = {
        {0, 100, systemBlockFrames}, {1, 64, systemBlockFrames}, {1, 3, 1}, {0, 127, 5}};
    // Zeros of either sign, a sample equal to the running DC estimate, full scale and the
    // tiniest values, mixed with ordinary ones.
    const float values[] = {0.0f,     -0.0f,    0.75f,  -1.0f,   1e-30f,
                            -0.3333f, 0x1p-67f, 0.125f, -0.0625f};
    for (const Case& c : cases) {
        RigOptions options;
        options.settings = {{test::velocityModeId, static_cast<float>(c.velocityMode)}};
        InstrumentRig rig(options);
        // Two voices of one rig are given identical state below, so the only difference between
        // them is the path taken.
        Voice& onePass = rig.voice(0);
        Voice& stepwise = rig.voice(1);
        for (Voice* v : {&onePass, &stepwise}) {
            v->velocity = c.velocity;
            v->dcOffset[0] = 0.125f;
            v->dcOffset[1] = -0.0625f;
            v->level[0] = 0.5f;
            v->level[1] = 0.25f;
        }
        // Each path gets its own output and bus buffers, filled with the same values.
        const std::unique_ptr<AudioBuffer> out[2] = {
            std::unique_ptr<AudioBuffer>(AudioBuffer::create(2, c.frames)),
            std::unique_ptr<AudioBuffer>(AudioBuffer::create(2, c.frames))};
        const std::unique_ptr<AudioBuffer> bus[2] = {
            std::unique_ptr<AudioBuffer>(AudioBuffer::create(2, c.frames)),
            std::unique_ptr<AudioBuffer>(AudioBuffer::create(2, c.frames))};
        // The second output copies the first one's noise seed, so the denormal noise added along
        // both paths can match bit for bit.
        out[1]->noiseSeed = out[0]->noiseSeed;
        // n runs on across blocks and channels, so each block sees a different part of the value
        // cycle. The bus reads the cycle 4 places further on.
        int n = 0;
        for (int block = 0; block < 3; ++block) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.frames; ++i, ++n)
                    for (int k = 0; k < 2; ++k) {
                        out[k]->channelData[ch][i] = values[n % std::size(values)];
                        bus[k]->channelData[ch][i] = values[(n + 4) % std::size(values)];
                    }
            // Path 0 post-processes and adds into the bus in one call. Path 1 post-processes and
            // then adds with addFrom.
            onePass.postProcessStereoInto(*out[0], *bus[0], c.frames);
            stepwise.postProcessOutput(*out[1], c.frames);
            bus[1]->addFrom(*out[1]);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.frames; ++i) {
                    // Bit patterns are compared, so a difference in the sign of zero or in the
                    // last bit fails the test.
                    ASSERT_EQ(std::bit_cast<uint32_t>(out[0]->channelData[ch][i]),
                              std::bit_cast<uint32_t>(out[1]->channelData[ch][i]))
                        << c.velocityMode << "/" << c.frames << " block " << block << " channel "
                        << ch << " frame " << i;
                    ASSERT_EQ(std::bit_cast<uint32_t>(bus[0]->channelData[ch][i]),
                              std::bit_cast<uint32_t>(bus[1]->channelData[ch][i]))
                        << c.velocityMode << "/" << c.frames << " block " << block << " bus " << ch
                        << " frame " << i;
                }
            // Both noise seeds must advance by the same number of steps.
            EXPECT_EQ(out[0]->noiseSeed, out[1]->noiseSeed);
            // DC estimate and level state must match after every block, since the next block
            // starts from them.
            for (int ch = 0; ch < 2; ++ch) {
                EXPECT_EQ(std::bit_cast<uint32_t>(onePass.dcOffset[ch]),
                          std::bit_cast<uint32_t>(stepwise.dcOffset[ch]));
                EXPECT_EQ(std::bit_cast<uint32_t>(onePass.level[ch]),
                          std::bit_cast<uint32_t>(stepwise.level[ch]));
            }
        }
    }
}

TEST(VoiceOutput, DcRemoverDecaysAConstantWithATimeConstantOf1Over2Pi5Seconds)
{
    RigOptions options;
    options.left = options.right = 1.0f;
    InstrumentRig rig(options);
    rig.noteOn(60, 100);
    // The per-frame decay is 5 times the float constant. Raising keep to the 1404th power lands on
    // 1/e, as checked at the end.
    const double keep = 1.0 - 5.0 * static_cast<double>(0.00014247587f);
    // Starting above the input of 1 lets frame 0 pass the strict-decrease check.
    float previous = 2.0f;
    for (int block = 0; block < 7; ++block) {
        rig.render();
        for (int i = 0; i < systemBlockFrames; ++i) {
            // n counts frames across all 7 blocks, and the expected output at frame n is keep^n.
            const int n = block * systemBlockFrames + i;
            const float sample = rig.bus->channelData[0][i];
            // Each sample must be strictly below the one before, with no plateau or overshoot.
            ASSERT_LT(sample, previous) << n;
            // Truncating every step lets the estimate lag a little: 1e-4 over 1792 frames.
            ASSERT_NEAR(sample, std::pow(keep, n), 2e-4) << n;
            previous = sample;
        }
    }
    // 1 / (2 pi 5) s is 1403.7 frames: about 1/e remains after it.
    EXPECT_NEAR(std::pow(keep, 1404), std::exp(-1.0), 1e-3);
    // After 7 renders the bus holds block 6, so frame 0 of channel 1 is frame 1536 overall.
    // Comparing it shows the right channel decays like the left.
    EXPECT_NEAR(rig.bus->channelData[1][0], std::pow(keep, 6 * systemBlockFrames), 2e-4);
}

TEST(VoiceRelease, ReleasedVoiceStopsAtOnceWithoutEnvelopeAndRingsWithOne)
{
    struct Case {
        int lingerBlocks;
        int rendersAfterNoteOff;
    };
    // A linger of -1 stops the source at the note-off. A linger of 2 lets it render 2 more blocks
    // out of the 5 that follow.
    for (const Case& c : {Case{-1, 0}, Case{2, 2}}) {
        RigOptions options;
        options.lingerBlocks = c.lingerBlocks;
        InstrumentRig rig(options);
        rig.noteOn(60, 100);
        rig.render();
        // The note-on block renders the source exactly once.
        ASSERT_EQ(rig.sources[0]->renders, 1);
        rig.noteOff(60);
        // Five renders are more than either linger, so the voice has finished by the end.
        for (int block = 0; block < 5; ++block)
            rig.render();
        // The note-on render is subtracted to leave only the renders after release.
        EXPECT_EQ(rig.sources[0]->renders - 1, c.rendersAfterNoteOff) << c.lingerBlocks;
        // The note-off reaches the source exactly once, however many blocks follow.
        EXPECT_EQ(rig.sources[0]->noteOffs, 1);
        EXPECT_FALSE(rig.voice(0).isSounding());
        // A second release of a voice whose gate is off reaches no module.
        rig.voice(0).release();
        EXPECT_EQ(rig.sources[0]->noteOffs, 1);
    }
}

TEST(VoiceRelease, NoteOffBlockAlreadyLacksTheFreeRunningVoice)
{
    InstrumentRig rig;
    rig.noteOn(60, 100);
    rig.render();
    rig.noteOff(60);
    // This is the first block after the note-off. The voice is already gone from it, so the bus
    // stays silent on every frame.
    rig.render();
    for (int i = 0; i < systemBlockFrames; ++i) {
        ASSERT_EQ(rig.bus->channelData[0][i], 0.0f) << i;
        ASSERT_EQ(rig.bus->channelData[1][i], 0.0f) << i;
    }
    EXPECT_TRUE(rig.instrument->active) << "the instrument itself runs on for its quiet time";
}

} // namespace
} // namespace synth
