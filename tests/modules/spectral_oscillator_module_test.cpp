// Spectral oscillator inside a real Instrument: silence of a fresh chain, pitch, level choice,
// coarse tuning and its glide, unison beats and channel layouts, the decimation of mono layouts,
// the key-change crossfade, the primary-only parameters and positions kept within the table.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "dsp/half_band_filter.h"
#include "dsp/table_interpolator.h"
#include "engine/test_modules.h"
#include "framework/audio_buffer.h"
#include "framework/patch_command.h"
#include "framework/song_format.h"
#include "spectral/spectrum_chain.h"
#include "spectral/wavetable.h"
#include "spectral/wavetable_set.h"
#include "spectral_oscillator_rig.h"

namespace synth {
namespace {

using test::SpectralOscillatorRig;

constexpr int32_t frames = 256;
constexpr int32_t oversampled = 2 * frames;
constexpr int32_t velocity = 100;
constexpr int blocksPerSecond = 173;
constexpr std::size_t settled = 4410; // skip the first 0.1 s

double noteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

TEST(SpectralOscillatorModule, FreshChainIsSilent)
{
    SpectralOscillatorRig osc;
    osc.rig.finishPatch();
    osc.rig.noteOn(69, velocity);
    osc.render(4);
    const SpectralOscillatorModule& m = osc.oscillator(0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < oversampled; ++i)
            ASSERT_EQ(m.oversampledBuffer.channelData[c][i], 0.0f);
    for (std::size_t i = 0; i < osc.left.size(); ++i)
        ASSERT_LT(std::fabs(osc.left[i]) + std::fabs(osc.right[i]), 1e-15f); // guard noise only
}

TEST(SpectralOscillatorModule, NotesSoundAtTheirPitches)
{
    for (const int note : {45, 69, 93}) {
        SpectralOscillatorRig osc;
        osc.sine();
        osc.rig.finishPatch();
        osc.rig.noteOn(note, velocity);
        osc.render(blocksPerSecond / 2);
        const double expected = noteHz(note);
        EXPECT_NEAR(test::crossingFrequency(osc.left, settled, 44100.0), expected, expected * 1e-3)
            << note;
        EXPECT_NEAR(test::crossingFrequency(osc.right, settled, 44100.0), expected, expected * 1e-3)
            << note;
    }
}

TEST(SpectralOscillatorModule, SawAtNote69ReadsLevel3WithItsIncrement)
{
    SpectralOscillatorRig osc;
    osc.saw();
    osc.rig.finishPatch();
    osc.rig.noteOn(69, velocity);
    osc.render(1);
    SpectralOscillatorModule& m = osc.oscillator(0);
    EXPECT_EQ(m.pitchHz(0), 440.0);
    EXPECT_EQ(m.selectLevel(440.0), 3); // 440 / (44100 / 1024) = 10.2
    EXPECT_EQ(m.lastPeriodLengths[0], 128.0);
    // A constant increment over 512 reads, wrapped twice in the 128-sample table.
    const double increment = (m.phases[0] + 2 * 128.0) / oversampled;
    EXPECT_NEAR(increment, 0.6386, 1e-4);
    EXPECT_EQ(static_cast<double>(static_cast<float>(increment)), increment);
}

// 2^((n - 69) q) x 440 with q = 1/12 as a float, so 12 q lies just above 1: an octave is
// 2^(1 + 2^-25), not 2. Expected values are the truncated results of that arithmetic, worked
// out at high precision.
TEST(SpectralOscillatorModule, NoteFrequenciesFollowTheSinglePrecisionSemitone)
{
    struct Case {
        int note;
        double hz;
    };
    const Case cases[] = {
        {57, 0x1.b7ffff6781f37p+7}, // 219.99999545537295
        {69, 440.0},
        {81, 0x1.b80000987e0cap+9}, // 880.0000181785083
    };
    for (const Case& c : cases) {
        SpectralOscillatorRig osc;
        osc.sine();
        osc.rig.finishPatch();
        osc.rig.noteOn(c.note, velocity);
        osc.render(1);
        EXPECT_EQ(osc.oscillator(0).pitchHz(0), c.hz) << c.note;
    }
}

TEST(SpectralOscillatorModule, CoarseTuneRoundsHalfUpAndTakesEffectAtOnceBeforeTheNote)
{
    struct Case {
        float value;
        double note;
    };
    const Case cases[] = {{11.5f, 81.0}, {11.49f, 80.0}, {-11.5f, 58.0}, {-11.51f, 57.0}};
    for (const Case& c : cases) {
        SpectralOscillatorRig osc;
        osc.sine();
        osc.parameter(1, c.value);
        osc.rig.finishPatch();
        osc.rig.noteOn(69, velocity);
        osc.render(1);
        SpectralOscillatorModule& m = osc.oscillator(0);
        EXPECT_EQ(m.coarseTune, static_cast<int32_t>(c.note) - 69) << c.value;
        EXPECT_NEAR(m.pitchHz(0), noteHz(c.note), noteHz(c.note) * 1e-6) << c.value;
    }
}

TEST(SpectralOscillatorModule, CoarseTuneGlidesOnARunningVoice)
{
    SpectralOscillatorRig osc;
    osc.sine();
    osc.rig.finishPatch();
    osc.rig.noteOn(69, velocity);
    osc.render(2);
    osc.parameter(1, 12.0f);
    osc.render(1);
    SpectralOscillatorModule& m = osc.oscillator(0);
    EXPECT_NEAR(m.pitchHz(0), 440.0, 1e-9); // the block starts where the last one ended
    double previous = m.pitchHz(frames);
    EXPECT_GT(previous, 440.0);
    EXPECT_LT(previous, 880.0);
    for (int block = 0; block < 60; ++block) {
        osc.render(1);
        EXPECT_GE(m.pitchHz(frames), previous);
        previous = m.pitchHz(frames);
    }
    EXPECT_NEAR(m.pitchHz(0), 880.0, 1e-3);
}

TEST(SpectralOscillatorModule, UnisonOfOneHertzBeatsAtTwoHertzAtAnyNote)
{
    for (const int note : {57, 76}) {
        SpectralOscillatorRig osc;
        osc.sine();
        osc.parameter(3, 1.0f); // two oscillators, -d and +d
        osc.parameter(4, 1.0f);
        osc.rig.finishPatch();
        osc.rig.noteOn(note, velocity);
        osc.render(blocksPerSecond);
        // Both start in phase: the sum's level falls to nothing at 0.25 s and 0.75 s.
        const std::vector<double> levels = test::windowedLevels(osc.left, 441);
        const auto quietest = [&](int from, int to) {
            return static_cast<int>(std::min_element(levels.begin() + from, levels.begin() + to) -
                                    levels.begin());
        };
        const int firstNull = quietest(0, 50);
        const int secondNull = quietest(50, 100);
        EXPECT_NEAR(firstNull, 25, 1) << note;
        EXPECT_NEAR(secondNull, 75, 1) << note;
        EXPECT_LT(levels[firstNull], 0.05 * levels[50]) << note;
        EXPECT_LT(levels[secondNull], 0.05 * levels[50]) << note;
    }
}

// One block of the oversampled left channel of a layout and the right one where the layout
// renders it, after half a second of warm-up; whether one more block of the module's own output
// has equal channels.
struct LayoutRun {
    std::vector<float> left;
    std::vector<float> right;
    double leftHz;
    double rightHz;
    bool outputsEqual;
};

LayoutRun runLayout(int mode, float detune, float spread)
{
    SpectralOscillatorRig osc;
    osc.sine();
    osc.parameter(3, static_cast<float>(mode));
    osc.parameter(4, detune);
    osc.parameter(5, spread);
    osc.rig.finishPatch();
    osc.rig.noteOn(69, velocity);
    osc.render(blocksPerSecond / 2);
    SpectralOscillatorModule& m = osc.oscillator(0);
    const AudioBuffer& b = m.oversampledBuffer;
    LayoutRun run{std::vector<float>(b.channelData[0], b.channelData[0] + oversampled),
                  std::vector<float>(b.channelData[1], b.channelData[1] + oversampled),
                  test::crossingFrequency(osc.left, settled, 44100.0),
                  test::crossingFrequency(osc.right, settled, 44100.0), false};
    m.render(frames);
    const AudioBuffer& out = *m.outputs[0];
    run.outputsEqual =
        std::equal(out.channelData[0], out.channelData[0] + frames, out.channelData[1]);
    return run;
}

TEST(SpectralOscillatorModule, LayoutsPlaceTheirOscillatorsOnTheChannels)
{
    const LayoutRun mono = runLayout(0, 30.0f, 0.0f);
    const LayoutRun pair = runLayout(1, 5.0f, 0.0f);
    const LayoutRun four = runLayout(2, 5.0f, 30.0f);
    const LayoutRun wide = runLayout(3, 30.0f, 0.0f);
    const LayoutRun wideFour = runLayout(4, 5.0f, 30.0f);
    const LayoutRun wideSpread = runLayout(4, 0.0f, 30.0f); // two equal voices per side
    // Mono layouts give the left channel to both outputs.
    EXPECT_TRUE(mono.outputsEqual);
    EXPECT_TRUE(pair.outputsEqual);
    EXPECT_TRUE(four.outputsEqual);
    EXPECT_FALSE(wide.outputsEqual);
    EXPECT_NEAR(mono.leftHz, 440.0, 0.5); // detune only acts in the unison layouts
    // Mode 3: -d on the left, +d on the right.
    EXPECT_NEAR(wide.leftHz, 410.0, 1.0);
    EXPECT_NEAR(wide.rightHz, 470.0, 1.0);
    // Mode 4: -d - s and d - s on the left, s - d and d + s on the right.
    EXPECT_NEAR(wideSpread.leftHz, 410.0, 1.0);
    EXPECT_NEAR(wideSpread.rightHz, 470.0, 1.0);
    // Mode 2 sums the same four oscillators into one channel.
    for (int i = 0; i < oversampled; ++i)
        ASSERT_NEAR(four.left[i], wideFour.left[i] + wideFour.right[i], 1e-5) << i;
}

// The decimation of mono layouts against a second filter fed the left channel on both
// channels, bit for bit, through switches from mono to stereo layouts and back within one note.
TEST(SpectralOscillatorModule, MonoLayoutsDecimateLikeACopiedLeftChannel)
{
    SpectralOscillatorRig osc;
    osc.saw();
    osc.parameter(4, 3.0f);
    osc.parameter(5, 1.5f);
    osc.rig.finishPatch();
    osc.rig.noteOn(57, velocity);
    osc.render(1);
    SpectralOscillatorModule& m = osc.oscillator(0);
    HalfBandFilter reference = m.downsampler;
    std::unique_ptr<AudioBuffer> copied{AudioBuffer::create(2, oversampled)};
    std::unique_ptr<AudioBuffer> expected{AudioBuffer::create(2, frames)};
    struct Step {
        int layout;
        bool mono;
        int blocks;
    };
    const Step steps[] = {{0, true, 3},  {3, false, 2}, {1, true, 3},
                          {4, false, 2}, {2, true, 3},  {0, true, 2}};
    // The module renders on its own here: in the Instrument its output buffer goes on to the
    // voice's mixer.
    for (const Step& step : steps) {
        m.setParameter(3, static_cast<float>(step.layout));
        for (int b = 0; b < step.blocks; ++b) {
            m.render(frames);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n(m.oversampledBuffer.channelData[step.mono ? 0 : ch], oversampled,
                            copied->channelData[ch]);
            reference.downsample(*expected, *copied, frames);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(m.outputs[0]->channelData[ch][i]),
                              std::bit_cast<uint32_t>(expected->channelData[ch][i]))
                        << "layout " << step.layout << ", block " << b << ", channel " << ch
                        << ", frame " << i;
        }
    }
}

// Every AudioBuffer draws a denormal-guard seed when it is made, and creation order decides the
// seeds of all later buffers, so a module that held one more buffer would change the noise of
// every module built after it. The primary oscillator draws the seeds of its two buffers
// (oversampled and crossfade) on top of what its base and its shared objects draw, and no more.
TEST(SpectralOscillatorModule, ConstructionDrawsTheSeedsOfItsTwoBuffersOnly)
{
    constexpr int slot = 1;
    constexpr int ownBuffers = 2;
    // Seeds drawn by make(), counted by drawing them again one buffer at a time.
    const auto seedsDrawnBy = [](const auto& make) {
        const uint32_t start = BufferSeeds::current().counter;
        make();
        const uint32_t end = BufferSeeds::current().counter;
        BufferSeeds::current().counter = start;
        constexpr int mostDraws = 64;
        int draws = 0;
        while (BufferSeeds::current().counter != end && draws < mostDraws) {
            AudioBuffer probe;
            ++draws;
        }
        BufferSeeds::current().counter = end;
        return draws;
    };
    const int base = seedsDrawnBy([] {
        delete new Module(nullptr, 1, nullptr, slot, SpectralOscillatorModule::type, 0, 1);
        delete new WavetableSet(WavetableSet::levelBaseLength, false);
        delete new WavetableSet(WavetableSet::keyTableLength, true);
        delete new SpectrumChain;
    });
    const int oscillator =
        seedsDrawnBy([] { delete new SpectralOscillatorModule(nullptr, nullptr, slot); });
    EXPECT_EQ(oscillator, base + ownBuffers);
}

TEST(SpectralOscillatorModule, KeyGlideCrossfadesIntoTheNextKeyWithinOneBlock)
{
    SpectralOscillatorRig osc;
    osc.saw();
    osc.parameter(6, 1.0f); // key mode
    osc.glideWithinOneBlock();
    osc.rig.finishPatch();
    osc.rig.noteOn(65, velocity);
    osc.render(2);
    SpectralOscillatorModule& played = osc.oscillator(0);
    // Voice 1 never sounds; its instance shares the tables and replays a block on demand.
    SpectralOscillatorModule& twin = osc.oscillator(1);
    std::copy(played.phases, played.phases + 4, twin.phases);
    std::copy(played.lastPeriodLengths, played.lastPeriodLengths + 4, twin.lastPeriodLengths);

    osc.rig.noteOn(66, velocity); // glides to 66 by the end of the next block
    osc.render(1);
    const AudioBuffer& pitch = osc.rig.voice(0).pitchSignal;
    AudioBuffer& twinPitch = osc.rig.voice(1).pitchSignal;
    twinPitch.setControlResolution(0.0, 44100.0, frames);
    twinPitch.channelData[0][0] = pitch.channelData[0][0];
    twinPitch.endValue = pitch.endValue;

    const int32_t startKey = played.selectKey(played.pitchHz(0));
    const int32_t endKey = played.selectKey(played.pitchHz(frames));
    ASSERT_EQ(endKey, startKey + 1);
    // Keys 64 and 65 straddle a change of period length, so the tables differ.
    const Wavetable& first = *played.keySet->getTable(startKey);
    const Wavetable& second = *played.keySet->getTable(endKey);
    EXPECT_NE(first.periodLength, second.periodLength);

    std::vector<float> fromFirst(oversampled, 0.0f);
    twin.readTable(0, fromFirst.data(), 0.0, first, frames);
    EXPECT_EQ(twin.phases[0], played.phases[0]); // the oscillator carries on in the first table
    const float* fromSecond = played.crossfadeBuffer.channelData[0];
    const float* out = played.oversampledBuffer.channelData[0];
    float largestDifference = 0.0f;
    for (int i = 0; i < oversampled; ++i) {
        const double v = i / 512.0;
        const double w = 3.0 * v * v - 2.0 * v * v * v;
        const float expected = static_cast<float>(w * fromSecond[i] + (1.0 - w) * fromFirst[i]);
        ASSERT_EQ(out[i], expected) << i;
        largestDifference = std::max(largestDifference, std::fabs(fromSecond[i] - fromFirst[i]));
    }
    EXPECT_GT(largestDifference, 0.01f);
    EXPECT_EQ(out[0], fromFirst[0]);

    // The next block starts in the second key's table and has no key change to fade.
    const std::vector<float> faded(fromSecond, fromSecond + oversampled);
    osc.render(1);
    EXPECT_EQ(played.selectKey(played.pitchHz(0)), endKey);
    EXPECT_EQ(played.selectKey(played.pitchHz(frames)), endKey);
    EXPECT_EQ(played.lastPeriodLengths[0], static_cast<double>(second.periodLength));
    EXPECT_TRUE(std::equal(faded.begin(), faded.end(), played.crossfadeBuffer.channelData[0]));
}

TEST(SpectralOscillatorModule, SpectrumParametersActOnThePrimaryInstanceOnly)
{
    SpectralOscillatorRig osc;
    osc.rig.finishPatch();
    SpectralOscillatorModule& primary = osc.oscillator(0);
    SpectralOscillatorModule& other = osc.oscillator(7);
    EXPECT_TRUE(primary.isPrimary);
    EXPECT_FALSE(other.isPrimary);
    EXPECT_EQ(other.chain, nullptr);
    EXPECT_EQ(other.levelSet, primary.levelSet);
    EXPECT_EQ(other.keySet, primary.keySet);

    const SpectrumChain& chain = *primary.chain;
    const KeySpectrumGenerator& generator = *primary.keySet->generator;
    for (const int index : {8, 9, 15, 16, 17, 21, 44}) {
        other.setParameter(index, 3.0f);
        EXPECT_FALSE(primary.spectrumDirty) << index;
    }
    for (int s = 0; s < SpectrumChain::stageCount; ++s)
        EXPECT_EQ(chain.stageOperator[s], 0);
    for (const float argument : chain.stageArguments)
        EXPECT_EQ(argument, 0.0f);
    EXPECT_EQ(generator.peakShape, 0);
    EXPECT_EQ(generator.stretch, 0.0f);

    primary.setParameter(17, 3.0f);
    primary.setParameter(21, 5.0f);
    primary.setParameter(44, 2.5f);
    primary.setParameter(8, 2.0f);
    primary.setParameter(16, 0.25f);
    EXPECT_TRUE(primary.spectrumDirty);
    EXPECT_EQ(chain.stageOperator[0], 3); // addThirdSeries
    EXPECT_EQ(chain.stageOperator[1], 5);
    EXPECT_EQ(chain.stageArguments[6 * 3 + 2], 2.5f);
    EXPECT_EQ(generator.peakShape, 2);
    EXPECT_EQ(generator.stretch, 0.25f);

    // Indices beyond the chain's seven stages touch nothing.
    primary.evaluateSpectrum();
    const std::vector<int32_t> operatorsBefore(chain.stageOperator, chain.stageOperator + 7);
    const std::vector<float> argumentsBefore(chain.stageArguments, chain.stageArguments + 21);
    for (const int index : {0, -3, 45, 46, 47, 1000}) {
        primary.setParameter(index, 9.0f);
        EXPECT_FALSE(primary.spectrumDirty) << index;
    }
    EXPECT_TRUE(std::equal(chain.stageOperator, chain.stageOperator + 7, operatorsBefore.begin()));
    EXPECT_TRUE(
        std::equal(chain.stageArguments, chain.stageArguments + 21, argumentsBefore.begin()));
    EXPECT_EQ(primary.coarseTune, 0);
    EXPECT_EQ(primary.unisonMode, 0);
}

// The batched, segment-stepped table read against a plain transcription that reads one position
// at a time, under pitch modulation fine enough for segments shorter than a batch of reads and
// for block lengths whose reads do not fill the last batch.
TEST(SpectralOscillatorModule, TableReadGivesTheBitsOfOneReadAtATime)
{
    struct Case {
        int32_t blockFrames;
        int points;
        int step;
        double offsetHz;
    };
    const Case cases[] = {{frames, 256, 1, 0.0},
                          {frames, 64, 4, -3.5},
                          {6, 3, 2, 0.0},
                          {5, 5, 1, 7.25},
                          {frames, 1, frames, 0.0}};
    SpectralOscillatorRig osc;
    osc.saw();
    osc.rig.finishPatch();
    osc.rig.noteOn(69, velocity);
    osc.render(1);
    SpectralOscillatorModule& m = osc.oscillator(0);
    const Wavetable& table = *m.levelSet->getTable(3);
    ModuleGraph controls;
    controls.init(instrumentControlGraphSettings, nullptr);
    auto* control = test::install(controls, 0, new test::TestControl(nullptr, 0));
    RoutingCommand route;
    route.operation = addRouteOperation;
    route.targetParam =
        routeParameterId(targetVoiceAudio, SpectralOscillatorRig::oscillatorSlot, 1);
    route.sourceKey = controlSourceKey(0);
    route.amount = 1.0f;
    m.parameters[0]->applyRouteCommand(route, &controls);
    for (const Case& c : cases) {
        // A pitch swinging up to an octave either way, point by point.
        std::vector<float> semitones(static_cast<std::size_t>(c.points));
        for (int i = 0; i < c.points; ++i)
            semitones[i] = static_cast<float>(12.0 * std::sin(0.37 * i));
        control->setPoints(c.points, c.step, semitones.data(), -5.0f);
        const double start = m.phases[0];
        const int32_t reads = 2 * c.blockFrames;
        std::vector<float> expected(static_cast<std::size_t>(reads), 0.25f);
        std::vector<float> actual = expected;

        const SegmentPlan plan = m.segmentPlan(c.blockFrames);
        ASSERT_EQ(plan.segmentCount, c.points);
        ASSERT_EQ(plan.segmentCount * plan.segmentLength, c.blockFrames);
        const double rate = m.sampleRate;
        const double period = table.periodLength;
        const double length = table.lengthAsDouble;
        float inc = static_cast<float>((m.pitchHz(0) + c.offsetHz) / rate * period * 0.5);
        double phase = start;
        for (int pos = 0, s = 0; s < plan.segmentCount; ++s) {
            const int end = pos + 2 * plan.segmentLength;
            const double target = (m.pitchHz(end / 2) + c.offsetHz) / rate * period * 0.5;
            const float step =
                static_cast<float>((target - static_cast<double>(inc)) / (2 * plan.segmentLength));
            for (; pos < end; ++pos) {
                expected[pos] += readInterpolatedScalar(tableInterpolator, table, phase);
                phase += static_cast<double>(inc);
                inc = static_cast<float>(static_cast<double>(inc) + static_cast<double>(step));
                if (phase > length)
                    phase -= length;
            }
        }
        m.readTable(0, actual.data(), c.offsetHz, table, c.blockFrames);
        for (int i = 0; i < reads; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(actual[i]), std::bit_cast<uint32_t>(expected[i]))
                << c.blockFrames << " frames, " << c.points << " points: read " << i;
        EXPECT_EQ(m.phases[0], phase) << c.blockFrames << " frames, " << c.points << " points";
    }
}

TEST(SpectralOscillatorModule, PositionsStayInTheTableForAnyFrequency)
{
    // Offsets that make oscillator 0 (at f - d) stand still, run backwards, or step further
    // than its whole table per sample.
    const double f = noteHz(20);
    for (const float detune : {static_cast<float>(f), 500.0f, 1.0e6f, -1.0e6f}) {
        SpectralOscillatorRig osc;
        osc.saw();
        osc.parameter(3, 3.0f);
        osc.parameter(4, detune);
        osc.rig.finishPatch();
        osc.rig.noteOn(20, velocity);
        for (int block = 0; block < 20; ++block) {
            osc.render(1);
            SpectralOscillatorModule& m = osc.oscillator(0);
            for (int k = 0; k < 2; ++k) {
                // A level table's period is its whole length.
                ASSERT_GE(m.phases[k], 0.0) << detune;
                ASSERT_LE(m.phases[k], m.lastPeriodLengths[k]) << detune;
            }
        }
        for (float x : osc.left)
            ASSERT_TRUE(std::isfinite(x)) << detune;
    }
}

} // namespace
} // namespace synth
