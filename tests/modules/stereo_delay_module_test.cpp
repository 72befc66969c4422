// Stereo delay: feedback per repeat from dB per second, synced time and tail, ping-pong
// alternation, filters inside the loop, cutoff limits, reads that wrap below zero and the block
// passes against plain channel-by-channel passes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "effect_rig.h"
#include "engine/instrument.h"
#include "framework/audio_buffer.h"
#include "framework/numeric.h"
#include "framework/song_format.h"
#include "modules/audio/stereo_delay_module.h"

namespace synth {
namespace {

// Parameter numbers as passed to setParameter, starting at 1. The module's own parameters array,
// indexed in referenceBlock, uses a separate zero-based order: 0 time, 1 feedback, 2 dry, 3 wet.
enum Parameter {
    syncParameter = 1,
    timeParameter,
    feedbackParameter,
    dryParameter,
    wetParameter,
    routingParameter,
    highpassSlopeParameter,
    highpassCutoffParameter,
    lowpassSlopeParameter,
    lowpassCutoffParameter
};

// Used as the dry level so that only the wet path reaches the outputs.
constexpr float silentDb = -200.0f;
// About 1/60 in single precision, so a tempo in beats per minute times this gives beats per
// second; 120 bpm gives 2.
constexpr float bpmToBeatsPerSecond = 0.016666668f;

// The Instrument supplies the tempo for synced times.
struct DelayRig {
    // Members are initialised in declaration order, so instrument is constructed before rig is
    // given its address.
    DelayRig() : rig(nullptr, &instrument, test::effectSlot)
    {
        // The product is taken in double and narrowed once.
        instrument.beatsPerSecond = static_cast<float>(songTempoBpmDouble * bpmToBeatsPerSecond);
    }
    StereoDelayModule& delay() { return rig.effect; }

    Instrument instrument;
    test::EffectRig<StereoDelayModule> rig;
};

// Input callback that feeds zeros to every frame and channel, for tests that only inspect the
// module's state after a render.
float silence(int, int)
{
    return 0.0f;
}

// A delay time and the gain per repeat that -20 dB per second should give at that time.
struct FeedbackCase {
    float seconds;
    double gain;
};

TEST(StereoDelayModule, FeedbackDecibelsPerSecondBecomeAGainPerRepeat)
{
    const FeedbackCase cases[] = {
        {0.5f, 0.31622776601683794},  // -10 dB per repeat
        {0.25f, 0.56234132519034907}, // -5 dB per repeat
    };
    for (const FeedbackCase& c : cases) {
        DelayRig r;
        r.delay().setParameter(timeParameter, c.seconds);
        r.delay().setParameter(feedbackParameter, -20.0f);
        // The gain is read from the ramp's current value, which is set during rendering, so one
        // block is rendered first.
        r.rig.renderWith(silence);
        EXPECT_NEAR(r.delay().feedbackGain.current, c.gain, 1e-6) << c.seconds;
    }
}

TEST(StereoDelayModule, SyncedTimeFollowsTheTempoAndAddsATenthToTheTail)
{
    DelayRig r;
    // A quarter note lasts one beat, 60 / bpm seconds. When synced, the tail adds 0.1 s to the
    // delay time.
    r.delay().setParameter(syncParameter, 5.0f); // a quarter note
    EXPECT_NEAR(r.delay().delayTimeSeconds(), 60.0 / songTempoBpmDouble, 1e-6);
    EXPECT_NEAR(r.delay().ownTailTime(), 60.0 / songTempoBpmDouble + 0.1, 1e-6);

    // With sync off, the free time is used and the tail equals it exactly, with no extra tenth.
    r.delay().setParameter(syncParameter, 0.0f);
    r.delay().setParameter(timeParameter, 0.1813f);
    EXPECT_EQ(r.delay().ownTailTime(), 0.1813f);
}

TEST(StereoDelayModule, PingPongFromTheLeftAlternatesSidesEachScaledByTheFeedback)
{
    constexpr int delayFrames = 11025; // 0.25 s, exact in single precision
    constexpr int repeats = 4;
    DelayRig r;
    StereoDelayModule& delay = r.delay();
    delay.setParameter(timeParameter, 0.25f);
    delay.setParameter(feedbackParameter, -20.0f);
    delay.setParameter(dryParameter, silentDb);
    delay.setParameter(wetParameter, 0.0f);
    // Routing 2 writes the mono sum plus the delayed right line into the left line, and only the
    // delayed left line into the right line (see the matrix in referenceBlock). The impulse
    // therefore comes out on the left at d, is fed into the right line and comes out there at 2d
    // scaled by g, then returns to the left at 3d scaled by g squared.
    delay.setParameter(routingParameter, 2.0f);

    std::vector<float> left;
    std::vector<float> right;
    // Enough blocks to reach the fourth repeat at frame 44100, plus two blocks of margin.
    const int blocks = (repeats * delayFrames) / test::rigFrames + 2;
    for (int block = 0; block < blocks; ++block) {
        r.rig.renderWith([](int frame, int ch) { return frame == 0 && ch == 0 ? 1.0f : 0.0f; });
        left.insert(left.end(), r.rig.out(0), r.rig.out(0) + test::rigFrames);
        right.insert(right.end(), r.rig.out(1), r.rig.out(1) + test::rigFrames);
    }

    const double g = delay.feedbackGain.current;
    double expected = 0.70710677; // the mono sum enters the left line
    for (int n = 1; n <= repeats; ++n) {
        const int frame = n * delayFrames;
        // Odd repeats come out on the left because the impulse enters the left line.
        const bool onLeft = n % 2 == 1;
        EXPECT_NEAR((onLeft ? left : right)[frame], expected, 1e-6) << "repeat " << n;
        EXPECT_NEAR((onLeft ? right : left)[frame], 0.0, 1e-9) << "repeat " << n;
        expected *= g;
    }
    // Nothing else comes out between the repeats.
    for (int i = 1; i < static_cast<int>(left.size()); ++i) {
        if (i % delayFrames == 0)
            continue;
        ASSERT_NEAR(left[i], 0.0, 1e-9) << i;
        ASSERT_NEAR(right[i], 0.0, 1e-9) << i;
    }
}

// Wet level of a steady input after the echoes have settled.
float settledWet(DelayRig& r, int blocks)
{
    for (int block = 0; block < blocks; ++block)
        r.rig.renderWith([](int, int) { return 0.5f; });
    // Returns the last left frame of the final block, by which point the single echo of the
    // constant 0.5 input has settled.
    return r.rig.out(0)[test::rigFrames - 1];
}

TEST(StereoDelayModule, HighPassInsideTheLoopCanBeBypassedWithoutLosingItsCutoff)
{
    DelayRig r;
    StereoDelayModule& delay = r.delay();
    delay.setParameter(timeParameter, 0.01f);
    delay.setParameter(feedbackParameter, -10000.0f); // -100 dB per repeat: one echo
    delay.setParameter(dryParameter, silentDb);
    // Note 100 is 31 semitones above note 69 (440 Hz): 440 × 2^(31/12) ≈ 2634 Hz. The cutoff is
    // set while the slope is still 0, which is bypass.
    delay.setParameter(highpassCutoffParameter, 100.0f); // about 2.6 kHz

    EXPECT_NEAR(settledWet(r, 20), 0.5f, 1e-5) << "bypassed: the echo of DC is DC";

    // Slope 2 turns the filter on as two-pole, and slope 1 turns it on as one-pole.
    delay.setParameter(highpassSlopeParameter, 2.0f);
    EXPECT_TRUE(delay.highpassEnabled);
    EXPECT_EQ(delay.highpass->slope, FilterSlope::twoPole);
    EXPECT_NEAR(settledWet(r, 20), 0.0f, 1e-4) << "the high-pass removes DC from the line";

    delay.setParameter(highpassSlopeParameter, 0.0f);
    EXPECT_FALSE(delay.highpassEnabled);
    // Turning the filter off leaves the stored cutoff note as it was.
    EXPECT_EQ(delay.highpass->cutoffNote, 100.0);
    EXPECT_NEAR(settledWet(r, 20), 0.5f, 1e-5);

    delay.setParameter(highpassSlopeParameter, 1.0f);
    EXPECT_EQ(delay.highpass->slope, FilterSlope::onePole);
    EXPECT_NEAR(settledWet(r, 20), 0.0f, 1e-4) << "re-enabled at the kept cutoff";
}

TEST(StereoDelayModule, CutoffNotesAndTheirLimit)
{
    // The notes follow 440 × 2^((n − 69) / 12). These notes are whole octaves from 69, so the
    // results are exact and EXPECT_EQ holds; 129 is five octaves up, 440 × 32.
    EXPECT_EQ(cutoffNoteToHz(57.0), 220.0);
    EXPECT_EQ(cutoffNoteToHz(69.0), 440.0);
    EXPECT_EQ(cutoffNoteToHz(81.0), 880.0);
    EXPECT_EQ(cutoffNoteToHz(129.0), 14080.0);

    // A note far above 19845 Hz designs exactly the filter at that limit, on both channels,
    // with nothing to ramp.
    DelayRig r;
    StereoDelayModule& delay = r.delay();
    delay.setParameter(lowpassSlopeParameter, 2.0f);
    // Note 140 is about 26.6 kHz, above the limit.
    delay.setParameter(lowpassCutoffParameter, 140.0f);
    // One render applies the low-pass design.
    r.rig.renderWith(silence);

    MultimodeFilter reference;
    reference.initFilter(false, false);
    reference.mode = FilterMode::lowpass;
    reference.slope = FilterSlope::twoPole;
    reference.setFilterSampleRate(44100.0f);
    BiquadCascade& expected = reference.cascades[0];
    // A standalone filter is designed directly at the limit frequency to serve as the expected
    // coefficients.
    reference.designFilter(expected.sections, expected, 19845.0, 0.0, 0.0, 0.0);

    // Every cascade must hold one section, and its current coefficients must equal its targets, so
    // there is no ramp left to run.
    for (const BiquadCascade& cascade : delay.lowpass->cascades) {
        ASSERT_EQ(cascade.sectionCount, 1);
        for (const BiquadSection* section : {&cascade.sections[0], &cascade.targets[0]}) {
            EXPECT_EQ(section->b0, expected.sections[0].b0);
            EXPECT_EQ(section->b1, expected.sections[0].b1);
            EXPECT_EQ(section->b2, expected.sections[0].b2);
            EXPECT_EQ(section->a1, expected.sections[0].a1);
            EXPECT_EQ(section->a2, expected.sections[0].a2);
        }
    }
}

struct ReadCase {
    float position;
    float value;
};

// readLine interpolates linearly between neighbouring frames, and indices below zero wrap through
// bufferMask, so bufferMask is the last frame. The stored values are powers of two, so every
// interpolated result is exact and EXPECT_EQ can be used.
TEST(StereoDelayModule, NegativeReadPositionsWrapToTheEndOfTheLine)
{
    DelayRig r;
    StereoDelayModule& delay = r.delay();
    float* line = delay.delayLine->channelData[1];
    const int last = delay.bufferMask;
    line[last - 1] = 4.0f;
    line[last] = 8.0f;
    line[0] = 16.0f;
    line[1] = 32.0f;
    const ReadCase cases[] = {
        {-1.25f, 7.0f}, // 0.25 of the second-to-last frame, 0.75 of the last
        {-1.0f, 8.0f},  // exactly the last frame
        {-0.5f, 12.0f}, // halfway from the last frame to the first
        {0.75f, 28.0f}, // inside the line
        {static_cast<float>(last) + 0.25f, 10.0f}, // the last frame reaches round to the first
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(delay.readLine(1, c.position), c.value) << c.position;
    // Channel 0 of the line was never written.
    EXPECT_EQ(delay.readLine(0, -1.25f), 0.0f) << "the other channel is still silent";
}

// One block written out plainly on the module's own state (filters off): each line channel
// fed over the whole block before the next, then each output channel on its own. Narrowings
// go through volatile stores so no optimiser can merge them away.
void referenceBlock(StereoDelayModule& m, int frames)
{
    // 1/√2, so the mono sum L·c + R·c keeps the level of a centred signal.
    constexpr float c = 0.70710677f;
    // Indexed [routing][line channel]; the weights apply to input left, input right, delayed left
    // line and delayed right line. Routings 0 and 1 feed each line from one input and one delayed
    // line. Routings 2 and 3 put the mono sum into the left or the right line, with the other line
    // fed only by the first.
    constexpr float matrix[4][2][4] = {
        {{1, 0, 1, 0}, {0, 1, 0, 1}},
        {{0, 1, 0, 1}, {1, 0, 1, 0}},
        {{c, c, 0, 1}, {0, 0, 1, 0}},
        {{0, 0, 0, 1}, {c, c, 1, 0}},
    };
    m.advanceSmoothing(frames);
    AudioBuffer& in = *m.inputBuffer(0);
    // The test copies the same noise seed into both rigs, so this guard matches the one the module
    // adds.
    in.addDenormalGuard();
    const SegmentPlan plan = m.segmentPlan(frames);
    const int length = plan.segmentLength;
    // Every pass advances these ramps across the whole block, so their start values are saved here
    // and restored before each later channel pass. That way both channels follow the same
    // trajectory.
    m.readPosition.save();
    m.feedbackGain.save();
    m.dryGain.save();
    m.wetGain.save();
    const float time = m.delayTimeSeconds();
    // The read position is the write index plus the frame minus the delay in frames. With a time
    // of 0.25 s and no modulation, it trails by 11025 frames. Each volatile store forces a
    // separate float rounding.
    auto positionAt = [&](int frame) {
        volatile float seconds = static_cast<float>(
            static_cast<double>(m.parameters[0]->modulatedValue(frame, true)) + time);
        volatile float delayFrames =
            static_cast<float>(static_cast<double>(seconds) * static_cast<double>(m.sampleRate));
        volatile float now = static_cast<float>(m.writePosition + frame);
        volatile float r = static_cast<float>(static_cast<double>(now) - delayFrames);
        return static_cast<float>(r);
    };
    auto gainAt = [&](int input, float db, int frame) {
        return decibelsToGain(
            static_cast<double>(m.parameters[input]->modulatedValue(frame, true)) +
            static_cast<double>(db));
    };
    // Feedback in dB per repeat is the dB-per-second value times the delay time, as the first test
    // checks. With n equal to 0 the value is set at once; otherwise it ramps over n frames to the
    // value at the end of the segment.
    auto feedAt = [&](int frame, int n) {
        const float r = positionAt(frame);
        const double g =
            decibelsToGain((static_cast<double>(m.parameters[1]->modulatedValue(frame, true)) +
                            static_cast<double>(m.feedbackDbPerSecond)) *
                           static_cast<double>(time));
        if (n == 0) {
            m.readPosition.setNow(r);
            m.feedbackGain.setNow(g);
        } else {
            m.readPosition.rampTo(r, n);
            m.feedbackGain.rampTo(g, n);
        }
    };
    auto outAt = [&](int frame, int n) {
        const float r = positionAt(frame);
        const double dry = gainAt(2, m.dryGainDb, frame);
        const double wet = gainAt(3, m.wetGainDb, frame);
        if (n == 0) {
            m.readPosition.setNow(r);
            m.dryGain.setNow(dry);
            m.wetGain.setNow(wet);
        } else {
            m.readPosition.rampTo(r, n);
            m.dryGain.rampTo(dry, n);
            m.wetGain.rampTo(wet, n);
        }
    };
    // Channel 0 of the line is written over the whole block before channel 1 reads. With delays
    // shorter than a block, channel 1 can therefore read left-line frames written in this same
    // block.
    for (int ch = 0; ch < 2; ++ch) {
        const float* w = matrix[m.routingMode][ch];
        float* line = m.delayLine->channelData[ch];
        // On the first block there is no saved state, so the ramps are set directly from frame 0.
        if (m.needsInit) {
            feedAt(0, 0);
        } else {
            m.readPosition.restore();
            m.feedbackGain.restore();
        }
        // A local copy of the write index, so each channel writes starting from the same frame.
        int32_t p = m.writePosition;
        for (int s = 0; s < plan.segmentCount; ++s) {
            feedAt(length * (s + 1), length);
            for (int k = length * s; k < length * (s + 1); ++k) {
                const double dl = m.readLine(0, m.readPosition.current);
                const double dr = m.readLine(1, m.readPosition.current);
                volatile float v = static_cast<float>(
                    w[0] * static_cast<double>(in.channelData[0][k]) +
                    w[1] * static_cast<double>(in.channelData[1][k]) +
                    static_cast<double>(m.feedbackGain.current) * (w[2] * dl + w[3] * dr));
                line[p & m.bufferMask] = v;
                ++p;
                m.readPosition.advance();
                m.feedbackGain.advance();
            }
        }
    }
    // The outputs are computed only after both line channels hold this block's writes.
    for (int ch = 0; ch < 2; ++ch) {
        if (m.needsInit) {
            outAt(0, 0);
        } else {
            m.readPosition.restore();
            m.dryGain.restore();
            m.wetGain.restore();
        }
        for (int s = 0; s < plan.segmentCount; ++s) {
            outAt(length * (s + 1), length);
            for (int k = length * s; k < length * (s + 1); ++k) {
                const double delayed = m.readLine(ch, m.readPosition.current);
                volatile float v =
                    static_cast<float>(delayed * static_cast<double>(m.wetGain.current) +
                                       static_cast<double>(in.channelData[ch][k]) *
                                           static_cast<double>(m.dryGain.current));
                m.outputs[0]->channelData[ch][k] = v;
                m.readPosition.advance();
                m.dryGain.advance();
                m.wetGain.advance();
            }
        }
    }
    // The write index advances once per block. When it wraps, the read position is shifted by the
    // same buffer length so the distance between them is unchanged; the read position may go
    // negative, which readLine wraps.
    m.writePosition += frames;
    if (m.writePosition >= m.bufferLength) {
        m.writePosition -= m.bufferLength;
        m.readPosition.current = static_cast<float>(static_cast<double>(m.readPosition.current) -
                                                    static_cast<double>(m.bufferLength));
    }
    // Later blocks restore the saved ramps instead of setting them.
    m.needsInit = false;
}

struct FeedCase {
    float routing;
    float seconds;      // first delay time
    float laterSeconds; // glided to after a few blocks
    int frames;
};

// The module against the plain two-pass block, bit for bit. Delays shorter than a block make
// the second line channel read what the first wrote in the same block; a time that glides
// across the block length moves the reads into and out of the frames being written.
TEST(StereoDelayModule, BlockPassesMatchThePlainChannelByChannelPassesBitForBit)
{
    // Block lengths of 100 and 17 frames exercise segment plans that differ from the 256-frame
    // cases.
    const FeedCase cases[] = {
        {0.0f, 0.3f, 0.25f, 256},     {1.0f, 0.3f, 0.001f, 256}, {2.0f, 0.001f, 0.002f, 256},
        {3.0f, 0.0057f, 0.007f, 256}, {2.0f, 0.004f, 0.2f, 100}, {3.0f, 0.0005f, 0.0005f, 17},
    };
    for (const FeedCase& c : cases) {
        DelayRig fast;
        DelayRig plain;
        for (DelayRig* rig : {&fast, &plain}) {
            StereoDelayModule& d = rig->delay();
            d.setParameter(routingParameter, c.routing);
            d.setParameter(timeParameter, c.seconds);
            d.setParameter(feedbackParameter, -6.0f);
            d.setParameter(wetParameter, -2.0f);
        }
        // Buffers draw their denormal guards from their own seeds; both inputs get the same.
        plain.rig.feed.outputs[0]->noiseSeed = fast.rig.feed.outputs[0]->noiseSeed;
        for (int block = 0; block < 60; ++block) {
            // From block 5, the smoothed read position glides toward the new delay time.
            if (block == 5)
                for (DelayRig* rig : {&fast, &plain})
                    rig->delay().setParameter(timeParameter, c.laterSeconds);
            for (DelayRig* rig : {&fast, &plain})
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.frames; ++i)
                        rig->rig.in(ch)[i] =
                            static_cast<float>(std::sin((block * c.frames + i) * 0.05 + ch));
            fast.delay().render(c.frames);
            referenceBlock(plain.delay(), c.frames);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.frames; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(fast.rig.out(ch)[i]),
                              std::bit_cast<uint32_t>(plain.rig.out(ch)[i]))
                        << c.seconds << " block " << block << " ch " << ch << " frame " << i;
        }
        // The final write index and each ramp's current and saved values must also agree, so state
        // that has diverged without yet reaching the outputs still fails.
        EXPECT_EQ(fast.delay().writePosition, plain.delay().writePosition);
        for (const SegmentRamp StereoDelayModule::*ramp :
             {&StereoDelayModule::readPosition, &StereoDelayModule::feedbackGain,
              &StereoDelayModule::dryGain, &StereoDelayModule::wetGain}) {
            EXPECT_EQ(std::bit_cast<uint32_t>((fast.delay().*ramp).current),
                      std::bit_cast<uint32_t>((plain.delay().*ramp).current));
            EXPECT_EQ(std::bit_cast<uint32_t>((fast.delay().*ramp).saved),
                      std::bit_cast<uint32_t>((plain.delay().*ramp).saved));
        }
    }
}

} // namespace
} // namespace synth
