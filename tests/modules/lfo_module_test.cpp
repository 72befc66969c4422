// LFO: control resolution around wraps and corners, tempo lock to the song position, phase
// offset, modulation inputs and the inherited control rate.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "constant_source_module.h"
#include "framework/song_format.h"
#include "modules/control/lfo_module.h"
#include "patched_instrument.h"

namespace synth {
namespace {

// Length of every render call in this file. At 44100 frames a second a 256-frame block makes 22050
// frames fall in block 86 (22050 / 256 = 86.1) and 44100 frames in block 172 (172.3).
constexpr int32_t frames = 256;

// Parameter numbers as setParameter takes them, counted from 1 in this order, so syncIndex is 2
// and phaseModDepth is 8.
enum Parameter {
    waveform = 1,
    syncIndex,
    rate,
    amplitude,
    phaseOffset,
    rateModDepth,
    ampModDepth,
    phaseModDepth
};

// An Instrument for the tempo and song position, and voice 0 as owner of voice-level LFOs.
struct LfoRig {
    // Voice-level LFOs get voice 0 as owner and instrument-level ones a null voice. Amplitude is
    // forced to 1 so outputs are the bare waveform. The reference stays valid when lfos grows,
    // because only the unique_ptrs move.
    LfoModule& make(bool voiceLevel, int slot, int32_t shape, float rateHz)
    {
        lfos.push_back(std::make_unique<LfoModule>(voiceLevel ? &rig.voice(0) : nullptr,
                                                   &rig.instrument, slot));
        LfoModule* lfo = lfos.back().get();
        test::prepareStandalone(*lfo);
        lfo->setParameter(waveform, static_cast<float>(shape));
        lfo->setParameter(rate, rateHz);
        lfo->setParameter(amplitude, 1.0f);
        return *lfo;
    }

    test::PatchedInstrument rig;
    std::vector<std::unique_ptr<LfoModule>> lfos;
};

const AudioBuffer& out(const LfoModule& lfo)
{
    return *lfo.outputs[0];
}

struct FineBlockCase {
    int32_t shape;
    // Block indices, counted from 0, whose output must carry 64 points rather than 1.
    std::vector<int> fineBlocks; // blocks that need 64 points in the first 200
};

// At 1 Hz a corner or jump falls at 22050 and 44100 frames (blocks 86 and 172), a ramp wraps
// at 44100 frames only. Every other block is smooth enough for one point (2 Hz asked for).
TEST(LfoModule, BlocksWithAWrapCornerOrJumpGet64Points)
{
    // A ramp only wraps at the end of a cycle. A triangle has corners, and the squares jump, both
    // at half a cycle and at its end.
    const FineBlockCase cases[] = {{LfoModule::risingRamp, {172}},
                                   {LfoModule::fallingRamp, {172}},
                                   {LfoModule::triangle, {86, 172}},
                                   {LfoModule::squareHighFirst, {86, 172}},
                                   {LfoModule::squareLowFirst, {86, 172}}};
    for (const FineBlockCase& c : cases) {
        LfoRig rig;
        LfoModule& lfo = rig.make(true, 16, c.shape, 1.0f);
        lfo.noteOn(60.0f, 100);
        std::vector<int> fineBlocks;
        int drops = 0;
        // 200 blocks are 51200 frames, enough to pass the 44100-frame end of the first cycle.
        for (int block = 0; block < 200; ++block) {
            lfo.render(frames);
            const AudioBuffer& o = out(lfo);
            // A block is either one point or exactly 64; no count in between is accepted.
            if (o.frameCount != 1) {
                EXPECT_EQ(o.frameCount, 64);
                fineBlocks.push_back(block);
            }
            if (c.shape != LfoModule::risingRamp)
                continue;
            for (int i = 1; i < o.frameCount; ++i) {
                // On a rising ramp a fall between neighbouring points can only be the wrap. It
                // must come in block 172 and go from near 1 to near 0.
                if (o.channelData[0][i] < o.channelData[0][i - 1]) { // the wrap
                    ++drops;
                    EXPECT_EQ(block, 172);
                    EXPECT_GT(o.channelData[0][i - 1], 0.99f);
                    EXPECT_LT(o.channelData[0][i], 0.01f);
                }
            }
        }
        EXPECT_EQ(fineBlocks, c.fineBlocks) << "waveform " << c.shape;
        if (c.shape == LfoModule::risingRamp) {
            // Exactly one wrap in 200 blocks, so no block drops twice and no stray fall slips in.
            EXPECT_EQ(drops, 1);
        }
    }
}

TEST(LfoModule, SlowRaisedCosineAsksFor16HzAndGetsOnePointPerBlock)
{
    LfoRig rig;
    LfoModule& lfo = rig.make(true, 16, LfoModule::raisedCosine, 0.5f);
    lfo.noteOn(60.0f, 100);
    lfo.render(frames);
    // With one point per block, controlStep is the whole 256 frames and endValue carries the value
    // at the block's end.
    EXPECT_EQ(lfo.controlRate, 16.0f);
    EXPECT_EQ(out(lfo).frameCount, 1);
    EXPECT_EQ(out(lfo).controlStep, frames);
    EXPECT_EQ(out(lfo).channelData[0][0], 0.0f); // 0.5 - 0.5 cos 0
    EXPECT_GT(out(lfo).endValue, 0.0f);
}

TEST(LfoModule, TempoSyncedInstrumentLfoShowsTheSamePhaseAtTheSameSongPosition)
{
    LfoRig rig;
    // Division 7 is one cycle per bar: 331 / 60 / 4 = 1.379 Hz.
    LfoModule& steady = rig.make(false, 0, LfoModule::risingRamp, 0.0f);
    // Rate is 0 for both ramps, so any motion must come from the tempo division.
    steady.setParameter(syncIndex, 7.0f);
    LfoModule& jumpy = rig.make(false, 1, LfoModule::risingRamp, 0.0f);
    jumpy.setParameter(syncIndex, 7.0f);
    Instrument& instrument = rig.rig.instrument;

    for (int block = 0; block < 400; ++block) {
        steady.render(frames);
        // Jumpy renders only in blocks 5, 42, 79 and so on, after a note-on each time. Matching
        // steady bit for bit means its phase cannot depend on its own block history.
        if (block % 37 == 5) {
            // Jumpy has missed blocks and been disturbed by a note-on; it still lines up.
            jumpy.noteOn(60.0f, 100);
            jumpy.render(frames);
            ASSERT_EQ(jumpy.phase, steady.phase);
            ASSERT_EQ(out(jumpy).frameCount, out(steady).frameCount);
            for (int i = 0; i < out(steady).frameCount; ++i)
                ASSERT_EQ(out(jumpy).channelData[0][i], out(steady).channelData[0][i]);
            ASSERT_EQ(out(jumpy).endValue, out(steady).endValue);
        }
        // The ramp at the start of the block is the position within the bar.
        const double bars = instrument.songPosition / 4.0;
        // songPosition counts beats, four to a bar. For example, 6 beats is 1.5 bars, so the ramp
        // must start at 0.5.
        EXPECT_NEAR(out(steady).channelData[0][0], bars - std::floor(bars), 1e-5) << block;
        rig.rig.renderBlock(); // advances the song position
    }
    // Twice the synced cycle rate: 2 × 331 / 60 / 4 ≈ 2.758 Hz.
    EXPECT_NEAR(steady.controlRate, 2.0 * songTempoBpmDouble / 60.0 / 4.0, 1e-5);
}

TEST(LfoModule, PhaseOffsetOf90DegreesStartsTheRampAtAQuarter)
{
    LfoRig rig;
    LfoModule& lfo = rig.make(true, 16, LfoModule::risingRamp, 1.0f);
    // 90 degrees is a quarter turn, so the rising ramp starts at 0.25 instead of 0.
    lfo.setParameter(phaseOffset, 90.0f);
    lfo.noteOn(60.0f, 100);
    lfo.render(frames);
    EXPECT_NEAR(out(lfo).channelData[0][0], 0.25f, 1e-6f);
}

struct AmpModCase {
    float depth;
    float input;
    float expectedScale; // of the unmodulated output
};

TEST(LfoModule, AmplitudeInputScalesByItsDepth)
{
    // All four cases fit scale = 1 − depth + depth × input. Depth 0 leaves the output alone; depth
    // 1 with input 0.25 gives a quarter.
    for (const AmpModCase c : {AmpModCase{1.0f, 0.0f, 0.0f}, AmpModCase{0.0f, 0.0f, 1.0f},
                               AmpModCase{0.5f, 0.0f, 0.5f}, AmpModCase{1.0f, 0.25f, 0.25f}}) {
        LfoRig rig;
        test::ControlRampModule source(0);
        // Start and end set alike, so the amplitude input is constant through every block.
        source.set(c.input, c.input);
        LfoModule& plain = rig.make(true, 16, LfoModule::raisedCosine, 3.0f);
        LfoModule& modulated = rig.make(true, 16, LfoModule::raisedCosine, 3.0f);
        test::wire(source, modulated, LfoModule::amplitudeInput);
        modulated.setParameter(ampModDepth, c.depth);
        plain.noteOn(60.0f, 100);
        modulated.noteOn(60.0f, 100);
        // Thirty blocks move the 3 Hz raised cosine well off its zero start. The endValue check
        // above 0.1 keeps an all-zero output from passing the scale test trivially.
        for (int block = 0; block < 30; ++block) {
            plain.render(frames);
            modulated.render(frames);
        }
        ASSERT_EQ(out(modulated).frameCount, out(plain).frameCount);
        EXPECT_GT(out(plain).endValue, 0.1f);
        for (int i = 0; i < out(plain).frameCount; ++i)
            EXPECT_NEAR(out(modulated).channelData[0][i],
                        out(plain).channelData[0][i] * c.expectedScale, 1e-6f)
                << "depth " << c.depth << " input " << c.input;
        EXPECT_NEAR(out(modulated).endValue, out(plain).endValue * c.expectedScale, 1e-6f);
    }
}

TEST(LfoModule, InheritsTheControlRateOfAFasterInput)
{
    LfoRig rig;
    // For the raised cosine both asked rates are 32 times the frequency: 20 Hz gives 640 and 0.5
    // Hz gives 16.
    LfoModule& fast = rig.make(true, 16, LfoModule::raisedCosine, 20.0f); // asks 640 Hz
    LfoModule& slow = rig.make(true, 17, LfoModule::raisedCosine, 0.5f);  // asks 16 Hz
    test::wire(fast, slow, LfoModule::rateInput);
    fast.noteOn(60.0f, 100);
    slow.noteOn(60.0f, 100);
    // Fast renders first, so slow sees its input's rate in the same block and takes the higher
    // one, ending with 64 points.
    fast.render(frames);
    slow.render(frames);
    EXPECT_EQ(fast.controlRate, 640.0f);
    EXPECT_EQ(slow.controlRate, 640.0f);
    EXPECT_EQ(out(slow).frameCount, 64);
}

TEST(LfoModule, WrapPhaseBringsAnyPhaseIntoOneTurn)
{
    const float twoPi = static_cast<float>(2.0 * std::numbers::pi);
    // A phase already inside one turn comes back unchanged, with no rounding.
    EXPECT_EQ(wrapPhase(1.0f), 1.0f);
    EXPECT_NEAR(wrapPhase(1.0f + 3 * twoPi), 1.0f, 1e-5f);
    EXPECT_NEAR(wrapPhase(1.0f - 2 * twoPi), 1.0f, 1e-5f);
    // Phases no turn-by-turn loop could finish.
    EXPECT_EQ(wrapPhase(INFINITY), 0.0f);
    // At 1e30 one float step is far larger than 2π, so subtracting whole turns would never change
    // the value. The result must still land in [0, 2π].
    const float huge = wrapPhase(1e30f);
    EXPECT_GE(huge, 0.0f);
    EXPECT_LE(huge, twoPi);
}

} // namespace
} // namespace synth
