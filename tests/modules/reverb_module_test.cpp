// Reverb: line lengths from the room size, decay design, modulation standing still at depth 0,
// a dry-only pass-through, the routing of the inputs at angle 0 and the block loop against a
// plain per-frame network.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "effect_rig.h"
#include "framework/numeric.h"
#include "modules/audio/reverb_module.h"

namespace synth {
namespace {

// Parameter indices as setParameter takes them, counted from 1; each name is one more than the one
// before, so inserting a name shifts every later index.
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

// Deterministic stereo test signal: a fast sine, shifted by the channel number, times a slow one.
// Values stay within -1 to 1, and any frame can be recomputed later, as the dry-only test does.
float noise(int frame, int ch)
{
    return static_cast<float>(std::sin(frame * 0.37 + ch) * std::sin(frame * 0.011));
}

// A ten-metre room with equal decay at all frequencies.
void tenMetreRoom(ReverbModule& reverb)
{
    // Both decays get the same value, which the decay test relies on for a damping ratio of
    // exactly 1.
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
    // maxDelay is the longest delay truncated to whole frames: 3635.84 gives 3635.
    EXPECT_EQ(rig.effect.maxDelay, 3635);
    EXPECT_NEAR(rig.effect.ownTailTime(), 0.0824, 1e-4);
    // The tail lasts exactly maxDelay frames: 3635 / 44100 = 0.08243 s, which the looser check
    // above rounds to 0.0824.
    EXPECT_NEAR(rig.effect.ownTailTime(), 3635.0 / 44100.0, 1e-7);
}

TEST(ReverbModule, EqualDecaysGiveRatioOneAndNoFiltering)
{
    ReverbRig rig(nullptr, test::effectSlot);
    tenMetreRoom(rig.effect);
    // Rendering a block makes the module compute its derived tables from the parameters.
    rig.renderWith(noise);
    for (int i = 0; i < ReverbModule::lineCount; ++i) {
        const double seconds = rig.effect.lineDelays[i] / 44100.0;
        EXPECT_NEAR(rig.effect.lineGains[i], std::exp2(-10.0 * seconds), 1e-6) << i;
        // In the reference formula, y = (0.7 x²/(x² + 1e-9) + 1) · ratio with x = 0 and ratio 1
        // gives y = 1 and a coefficient of 2·1/(1+1) = 1, so the damping stage copies its input
        // exactly.
        EXPECT_EQ(rig.effect.dampRatio[i], 1.0f) << i;
        EXPECT_EQ(rig.effect.dampCoef[i], 1.0f) << i;
    }

    // Different decays: the high frequencies die faster, so the ratio drops below 1.
    rig.effect.setParameter(highDecayParameter, -120.0f);
    // A second block picks up the new high decay.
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
    // A 3 Hz LFO with a small depth, run for 20 blocks, first moves the read offsets well away
    // from zero.
    reverb.setParameter(lfoRateParameter, 3.0f);
    reverb.setParameter(depthParameter, 0.01f);
    for (int block = 0; block < 20; ++block)
        rig.renderWith(noise);
    double moved = 0.0;
    for (int i = 0; i < ReverbModule::lineCount; ++i)
        moved += std::abs(reverb.offsetWhole[i] + reverb.offsetFraction[i]);
    EXPECT_GT(moved, 1.0) << "the modulation moved the reads";

    // At depth 0 every target offset is 0, so the steps pull the offsets back; two blocks give
    // them time to arrive.
    reverb.setParameter(depthParameter, 0.0f);
    for (int block = 0; block < 2; ++block)
        rig.renderWith(noise);
    int whole[ReverbModule::lineCount];
    float fraction[ReverbModule::lineCount];
    for (int i = 0; i < ReverbModule::lineCount; ++i) {
        EXPECT_NEAR(reverb.offsetWhole[i] + reverb.offsetFraction[i], 0.0, 1e-4) << i;
        EXPECT_NEAR(reverb.offsetStep[i], 0.0f, 1e-5) << i;
        // With the step near zero the 0.7 x²/(x² + 1e-9) term vanishes, so the coefficient returns
        // to the value its dampRatio gives, here 1.
        EXPECT_NEAR(reverb.dampCoef[i], 1.0f, 1e-6) << "damping back to its design " << i;
        whole[i] = reverb.offsetWhole[i];
        fraction[i] = reverb.offsetFraction[i];
    }
    // One more block must leave the offsets where they are, since a zero step adds nothing to the
    // fraction and makes no carry.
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
    // With dry at 0 dB and wet at -200 dB, the output must match the input within 1e-6 for 40
    // blocks, however the tail builds up.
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

// One block of the network written out plainly on the module's own state: every frame tests
// for the modulation update, every position is masked at each step. Narrowings go through
// volatile stores so no optimiser can merge them away.
void referenceBlock(ReverbModule& m, const float* inL, const float* inR, float* outL, float* outR,
                    int frames)
{
    constexpr int lines = ReverbModule::lineCount;
    const double twoPi = 2.0 * std::numbers::pi;
    // Each read starts the integer part of its delay behind the write position. With a write
    // position of 5 and a delay of 1336.36, 5 - 1336 = -1331, and the mask wraps that to near the
    // buffer's end; this relies on a power-of-two buffer length.
    for (int i = 0; i < lines; ++i)
        m.readPositions[i] =
            (m.writePosition - static_cast<int32_t>(std::floor(m.lineDelays[i]))) & m.bufferMask;
    const double dry = decibelsToGain(m.dryGainDb);
    const double wet = decibelsToGain(m.wetGainDb);
    // The LFO advances rate · 2π / sampleRate radians per frame; 3 Hz at 44100 Hz gives about
    // 4.27e-4.
    m.lfoIncrement = static_cast<float>(static_cast<double>(m.lfoRate) * twoPi /
                                        static_cast<double>(m.sampleRate));
    for (int k = 0; k < frames; ++k) {
        const double left = inL[k];
        const double right = inR[k];
        // The update runs at frame 0 of each block and every modulationInterval frames after it,
        // counted from the block start. With an interval of 16, a 17-frame block would update at
        // frames 0 and 16 only.
        if (k % ReverbModule::modulationInterval == 0) {
            for (int i = 0; i < lines; ++i) {
                const double target = std::sin(std::numbers::pi / 2.0 * i + m.lfoPhase) *
                                      static_cast<double>(m.lineDelays[0]) *
                                      static_cast<double>(m.modulationDepth);
                const double offset = static_cast<double>(m.offsetWhole[i]) +
                                      static_cast<double>(m.offsetFraction[i]);
                // Each frame moves the offset by one sixteenth of the distance left at the update.
                volatile float x = static_cast<float>((target - offset) * 0.0625);
                m.offsetStep[i] = x;
                const double x2 = static_cast<double>(x) * static_cast<double>(x);
                // The middle term lies between 0 and 0.7: near 0.7 while the read moves and near 0
                // when it stands still. With ratio 1, a moving read gives y = 1.7 and a
                // coefficient of 3.4 / 2.7, about 1.26.
                const double y = (0.7 * x2 / (x2 + 1e-9) + 1.0) * m.dampRatio[i];
                m.dampCoef[i] = static_cast<float>(2.0 * y / (y + 1.0));
            }
        }
        double taps[lines];
        for (int i = 0; i < lines; ++i) {
            volatile float f = static_cast<float>(static_cast<double>(m.offsetFraction[i]) +
                                                  static_cast<double>(m.offsetStep[i]));
            // The fraction carries one whole frame at most per frame: 0.9 + 0.3 = 1.2 adds 1 to
            // offsetWhole and leaves 0.2. A sum of exactly 1.0 does not carry.
            const int carry = f > 1.0f ? 1 : (f < 0.0f ? -1 : 0);
            m.offsetWhole[i] += carry;
            f = static_cast<float>(static_cast<double>(f) - carry);
            m.offsetFraction[i] = f;
            const int32_t p = m.readPositions[i] + m.offsetWhole[i];
            const double fd = f;
            // Linear interpolation between the two masked neighbours of the read position shifted
            // by the whole offset.
            volatile float tap = static_cast<float>((1.0 - fd) * m.lines[i][p & m.bufferMask] +
                                                    fd * m.lines[i][(p + 1) & m.bufferMask]);
            taps[i] = tap;
        }
        double wetL = 0.0;
        double wetR = 0.0;
        for (int i = 0; i < lines; ++i) {
            wetL += taps[i] * m.outputGains[i][0];
            wetR += taps[i] * m.outputGains[i][1];
        }
        double feed[lines];
        for (int i = 0; i < lines; ++i) {
            double sum = 0.0;
            for (int j = 0; j < lines; ++j)
                sum += m.feedbackMatrix[j * lines + i] * taps[j];
            feed[i] = sum + left * m.inputGainsLeft[i] + right * m.inputGainsRight[i];
        }
        for (int i = 0; i < lines; ++i) {
            const double state = m.dampState[i];
            // One-pole smoothing toward the feed; with a coefficient of 1 the state simply becomes
            // the feed.
            volatile float next = static_cast<float>(state + (feed[i] - state) * m.dampCoef[i]);
            m.dampState[i] = next;
            // The line gain is applied after the damping, and every line is written at the one
            // shared write position before that position moves.
            volatile float written = static_cast<float>(static_cast<double>(next) * m.lineGains[i]);
            m.lines[i][m.writePosition] = written;
            // Reads advance with the write, so each stays its delay behind.
            m.readPositions[i] = (m.readPositions[i] + 1) & m.bufferMask;
        }
        m.writePosition = (m.writePosition + 1) & m.bufferMask;
        volatile float l = static_cast<float>(left * dry + wetL * wet);
        volatile float r = static_cast<float>(right * dry + wetR * wet);
        outL[k] = l;
        outR[k] = r;
        volatile float phase = static_cast<float>(static_cast<double>(m.lfoPhase) +
                                                  static_cast<double>(m.lfoIncrement));
        // The phase is pulled back by 2π once it passes 2π; a phase of exactly 2π is kept.
        if (static_cast<double>(phase) > twoPi)
            phase = static_cast<float>(static_cast<double>(phase) - twoPi);
        m.lfoPhase = phase;
    }
}

// One network configuration: room type, matrix, room size, LFO rate and depth, plus the frames per
// block.
struct NetworkCase {
    float roomType;
    float matrix;
    float roomSize;
    float lfoRate;
    float depth;
    int frames; // per block; odd lengths leave a short modulation run at the end
};

// The module's block loop against the plain one, bit for bit, over several blocks: both
// rooms, several matrices, modulation off, gentle and deep (reads that carry both ways), and
// block lengths that are not multiples of the modulation interval.
TEST(ReverbModule, BlockLoopMatchesThePlainPerFrameNetworkBitForBit)
{
    const NetworkCase cases[] = {
        {0.0f, 0.0f, 10.0f, 0.0f, 0.0f, 256}, {1.0f, 3.0f, 14.0f, 0.8f, 0.002f, 256},
        {0.0f, 5.0f, 3.0f, 2.5f, 0.03f, 100}, {1.0f, 4.0f, 1.0f, 7.0f, 0.2f, 17},
        {0.0f, 1.0f, 6.0f, 0.3f, 0.01f, 1},
    };
    for (const NetworkCase& c : cases) {
        ReverbRig fast(nullptr, test::effectSlot);
        ReverbRig plain(nullptr, test::effectSlot);
        // Both rigs get identical parameters, so any difference comes from the two block loops.
        for (ReverbRig* rig : {&fast, &plain}) {
            ReverbModule& r = rig->effect;
            r.setParameter(roomTypeParameter, c.roomType);
            r.setParameter(matrixParameter, c.matrix);
            r.setParameter(roomSizeParameter, c.roomSize);
            r.setParameter(lowDecayParameter, -8.0f);
            r.setParameter(highDecayParameter, -25.0f);
            r.setParameter(lfoRateParameter, c.lfoRate);
            r.setParameter(depthParameter, c.depth);
            r.setParameter(inputAngleParameter, 30.0f);
            r.setParameter(outputAngleParameter, 60.0f);
            r.setParameter(wetParameter, -3.0f);
        }
        plain.effect.render(0); // derived tables and the clear, no frames
        // Buffers draw their denormal guards from their own seeds; both inputs get the same.
        plain.feed.outputs[0]->noiseSeed = fast.feed.outputs[0]->noiseSeed;
        float outL[test::rigFrames];
        float outR[test::rigFrames];
        // Enough blocks for about four rig-lengths of frames, plus three; a case with 1 frame per
        // block runs 4 · rigFrames + 3 blocks.
        const int blocks = 4 * test::rigFrames / c.frames + 3;
        for (int block = 0; block < blocks; ++block) {
            for (ReverbRig* rig : {&fast, &plain})
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < c.frames; ++i)
                        rig->in(ch)[i] = noise(block * c.frames + i, ch);
            fast.effect.render(c.frames);
            // The plain rig's input gets its guard noise by hand, from the copied seed, before the
            // reference reads it.
            plain.feed.outputs[0]->addDenormalGuard();
            referenceBlock(plain.effect, plain.in(0), plain.in(1), outL, outR, c.frames);
            for (int i = 0; i < c.frames; ++i) {
                // Comparing bit patterns fails on any rounding difference, even in the last bit or
                // the sign of a zero.
                ASSERT_EQ(std::bit_cast<uint32_t>(fast.out(0)[i]), std::bit_cast<uint32_t>(outL[i]))
                    << c.roomSize << " block " << block << " frame " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(fast.out(1)[i]), std::bit_cast<uint32_t>(outR[i]))
                    << c.roomSize << " block " << block << " frame " << i;
            }
        }
        // The whole network state must agree after the run too, so a drift that has not yet
        // reached the output still fails.
        EXPECT_EQ(fast.effect.writePosition, plain.effect.writePosition);
        for (int i = 0; i < ReverbModule::lineCount; ++i) {
            EXPECT_EQ(fast.effect.readPositions[i], plain.effect.readPositions[i]) << i;
            EXPECT_EQ(fast.effect.offsetWhole[i], plain.effect.offsetWhole[i]) << i;
            EXPECT_EQ(std::bit_cast<uint32_t>(fast.effect.offsetFraction[i]),
                      std::bit_cast<uint32_t>(plain.effect.offsetFraction[i]))
                << i;
            EXPECT_EQ(std::bit_cast<uint32_t>(fast.effect.dampState[i]),
                      std::bit_cast<uint32_t>(plain.effect.dampState[i]))
                << i;
            EXPECT_EQ(std::bit_cast<uint32_t>(fast.effect.dampCoef[i]),
                      std::bit_cast<uint32_t>(plain.effect.dampCoef[i]))
                << i;
        }
        EXPECT_EQ(std::bit_cast<uint32_t>(fast.effect.lfoPhase),
                  std::bit_cast<uint32_t>(plain.effect.lfoPhase));
    }
}

} // namespace
} // namespace synth
