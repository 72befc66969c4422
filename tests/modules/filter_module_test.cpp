// Filter module: engine selection by filter type, key tracking, output level, unconnected input,
// and every filter type rendering inside an Instrument.
#include <gtest/gtest.h>
#include <memory>

#include <cmath>

#include "engine/instrument.h"
#include "engine/voice.h"
#include "framework/audio_buffer.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "framework/song_format.h"
#include "modules/audio/filter_module.h"

namespace synth {
namespace {

// Shared by every rig and instrument in this file: buffers hold blockFrames frames, and each
// render covers one whole block.
constexpr int blockFrames = 256;
constexpr float sampleRateHz = 44100.0f;

// A source that writes a sawtooth (or, with step 0, a constant) into both output channels.
class TestSource : public Module {
public:
    // Type number handed to the Module base. In this file the source is only installed by hand,
    // never through a create command.
    static constexpr int sourceType = 98;

    // step is the phase advance per frame, as a fraction of one cycle, and level is the peak
    // amplitude. A step of 220 / 44100 gives a 220 Hz sawtooth of about 200.45 frames per cycle.
    TestSource(VoiceState* owner, Instrument* instrument, int slot, float step, float level)
        : Module(owner, 1, instrument, slot, sourceType, 0, 0), step(step), level(level)
    {
    }

    // Free-running: a Voice holding it sounds while its note is held.
    bool endsByItself() override { return false; }

    // Writes the same value to both channels of output 0, so both channels of a filter fed by it
    // see identical input.
    void render(int32_t frames) override
    {
        for (int i = 0; i < frames; ++i) {
            // With step 0 the output is the constant level. Otherwise phase 0 maps to -level and
            // phase 0.5 to 0, a ramp rising from -level toward +level.
            const float value = step == 0.0f ? level : level * (2.0f * phase - 1.0f);
            outputs[0]->channelData[0][i] = value;
            outputs[0]->channelData[1][i] = value;
            phase += step;
            // Wrapping by subtraction keeps the fractional overshoot, so the average period stays
            // 1 / step frames even when that is not a whole number.
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
    }

    float step;
    float level;
    // Carried across render calls, so consecutive blocks join without a jump in the ramp.
    float phase = 0.0f;
};

// A filter at instrument level (no owner Voice) fed by a source in slot 0.
struct FilterRig {
    // The default level 0 makes the source a constant zero. The filter sits in slot 1, after the
    // source's slot 0, with no owner Voice and no Instrument.
    explicit FilterRig(float constant = 0.0f)
        : source(nullptr, nullptr, 0, 0.0f, constant),
          filter(nullptr, nullptr, 1, targetInstrumentAudio)
    {
        // Each module gets its own two-channel output buffer, flagged through ownsOutputs as
        // belonging to it.
        source.outputs[0] = AudioBuffer::create(2, blockFrames);
        source.ownsOutputs = true;
        filter.outputs[0] = AudioBuffer::create(2, blockFrames);
        filter.ownsOutputs = true;
        // Connects output 0 of the source to the filter's input 0.
        filter.inputs[0] = InputPort{&source, 0};
        filter.reachable = true;
        // Rate and block size are set before any render, and blockFrames matches the frame count
        // every render passes.
        filter.setSampleRate(sampleRateHz);
        filter.setBlockSize(blockFrames);
    }

    // The source renders first, because the filter reads whatever the source's output buffer holds
    // when the filter runs.
    void render()
    {
        source.render(blockFrames);
        filter.render(blockFrames);
    }

    // Prefilling with a non-zero value lets outputIsSilent prove the filter actively wrote zeros
    // rather than leaving the buffer untouched.
    void fillOutput(float value)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                filter.outputs[0]->channelData[c][i] = value;
    }

    // Compares exactly with 0.0f on both channels and every frame. A -0.0f sample also compares
    // equal and so counts as silent.
    bool outputIsSilent() const
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                if (filter.outputs[0]->channelData[c][i] != 0.0f)
                    return false;
        return true;
    }

    // Declared before filter, so it is constructed first; the filter's input port points at it.
    TestSource source;
    FilterModule filter;
};

TEST(FilterModule, FilterTypeSelectsTheEngineAndItsResponse)
{
    // Mode and slope are compared only for engine 0. For the other engines they are left default
    // and not checked.
    struct Case {
        int type;
        int engine;
        FilterMode mode;
        FilterSlope slope;
    };
    // Types 0 to 8 select engine 0 with a mode and slope, 9 to 22 select engine 1, and 23 selects
    // engine 2. Out-of-range types such as 24 and -1 set engine to the type itself.
    const Case cases[] = {
        {0, 0, FilterMode::lowpass, FilterSlope::onePole},
        {4, 0, FilterMode::highpass, FilterSlope::twoPole},
        {8, 0, FilterMode::bandpass, FilterSlope::fourPole},
        {9, 1, {}, {}},
        {22, 1, {}, {}},
        {23, 2, {}, {}},
        {24, 24, {}, {}},
        {-1, -1, {}, {}},
    };
    for (const Case& c : cases) {
        FilterRig rig(0.25f);
        // The type is truncated toward zero.
        const float half = c.type < 0 ? -0.5f : 0.5f;
        // Adding ±0.5 checks the direction of truncation: 4.5 must become 4 and -1.5 must become
        // -1, where flooring would give -2.
        rig.filter.setParameter(1, static_cast<float>(c.type) + half);
        EXPECT_EQ(rig.filter.engine, c.engine) << "type " << c.type;
        if (c.engine == 0) {
            EXPECT_EQ(rig.filter.multimode.mode, c.mode) << "type " << c.type;
            EXPECT_EQ(rig.filter.multimode.slope, c.slope) << "type " << c.type;
        }
        // The output starts at 1.0, so only a render that writes zeros passes the silence check
        // for types 24 and -1.
        rig.fillOutput(1.0f);
        rig.render();
        // Types outside 0..23 run no engine and write silence.
        EXPECT_EQ(rig.outputIsSilent(), c.engine != 0 && c.engine != 1 && c.engine != 2)
            << "type " << c.type;
    }

    // With type 9 alone, the ladder's mix takes only tap 1, the first stage's output, at weight 1.
    FilterRig rig(0.25f);
    rig.filter.setParameter(1, 9.0f);
    const double onePoleLowpass[5] = {0, 1, 0, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.filter.ladder.ladderMixWeights[i], onePoleLowpass[i]);
}

TEST(FilterModule, ChoosingTheLogLadderAgainRestartsOnlyTheLadder)
{
    FilterRig rig(0.25f);
    rig.filter.setParameter(1, 23.0f);
    rig.render();
    // One block of constant 0.25 through type 23 leaves the log ladder's input highpass state
    // non-zero and its needsInit cleared.
    const double held = rig.filter.logLadder.inputHighpassState[0];
    ASSERT_NE(held, 0.0);
    ASSERT_FALSE(rig.filter.logLadder.needsInit);
    // Cleared by hand, so the next check can only pass if setParameter sets the flag again.
    rig.filter.ladder.needsInit = false;

    // Selecting the same type again must restart the plain ladder, yet keep the log ladder's
    // running state equal to the value held above.
    rig.filter.setParameter(1, 23.0f);
    EXPECT_TRUE(rig.filter.ladder.needsInit);
    EXPECT_FALSE(rig.filter.logLadder.needsInit);
    EXPECT_EQ(rig.filter.logLadder.inputHighpassState[0], held);
}

TEST(FilterModule, UnconnectedInputClearsTheOutput)
{
    FilterRig unconnected;
    // An empty InputPort has no source at all.
    unconnected.filter.inputs[0] = InputPort{};
    // A source in a higher slot reads as unconnected too.
    FilterRig later;
    // Slot 5 is above the filter's slot 1. Only the filter renders here; the source never does.
    later.source.index = 5;
    for (FilterRig* rig : {&unconnected, &later}) {
        rig->fillOutput(1.0f);
        rig->filter.render(blockFrames);
        EXPECT_TRUE(rig->outputIsSilent());
    }
}

TEST(FilterModule, MultimodeOutputGainWithoutPeakIsAbout063)
{
    constexpr float input = 0.5f;
    FilterRig rig(input);
    // Type 0 is the one-pole lowpass, as in the cases of the first test.
    rig.filter.setParameter(1, 0.0f);
    rig.filter.setParameter(2, 100.0f); // well above DC
    // Note 100 is 440 × 2^(31/12), about 2637 Hz. In the gain: 10^(18/20) ≈ 7.943, times 0.4 is
    // 3.177, and 2 / 3.177 ≈ 0.6295.
    rig.render();
    // 2 / (10^(18/20) × 0.4)
    EXPECT_NEAR(rig.filter.multimode.filterGain.current, 0.6294627, 1e-6);
    // Twenty more blocks let the lowpass reach its DC steady state, where the output is the
    // constant input times the gain: 0.5 × 0.6294627 ≈ 0.3147 on both channels.
    for (int block = 0; block < 20; ++block)
        rig.render();
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(rig.filter.outputs[0]->channelData[c][blockFrames - 1], input * 0.6294627,
                    1e-5);
}

// An Instrument with a filter in every Voice (slot 32, fed by a sawtooth in slot 0) and one in
// its own audio graph (slot 1, fed by the voice bus), both set to `filterType`.
std::unique_ptr<Instrument> buildInstrument(int filterType)
{
    auto instrument = std::make_unique<Instrument>();
    instrument->prepare();
    instrument->setBlockSize(blockFrames);
    // Each Voice gets its own TestSource written straight into slot 0 of its audio graph, a 220 Hz
    // sawtooth at level 0.5, without the patch commands used below.
    for (Voice* voice : instrument->voices) {
        auto* source = new TestSource(voice, instrument.get(), 0, 220.0f / sampleRateHz, 0.5f);
        voice->audioGraph.modules[0] = source;
        source->setSampleRate(sampleRateHz);
        source->setBlockSize(blockFrames);
    }
    // Both helpers only push commands onto the incoming queue. processEvents(0) and finishPatch
    // are called after all of them are queued.
    auto create = [&](int target, int type, int slot) {
        PatchCommand command;
        command.target = target;
        command.operation = createModuleOperation;
        command.moduleType = type;
        command.moduleIndex = slot;
        instrument->incoming->pushPatchCommand(command);
    };
    auto connect = [&](int target, int from, int to) {
        PatchCommand command;
        command.target = target;
        command.operation = connectOperation;
        command.moduleIndex = from;
        command.destModule = to;
        instrument->incoming->pushPatchCommand(command);
    };
    // Voice side: a filter in slot 32 fed by slot 0. Instrument side: module types 4 and 5 in
    // slots 0 and 29 around a filter in slot 1, chained 0 → 1 → 29.
    create(targetVoiceAudio, FilterModule::type, 32);
    connect(targetVoiceAudio, 0, 32);
    create(targetInstrumentAudio, 4, 0);
    create(targetInstrumentAudio, FilterModule::type, 1);
    create(targetInstrumentAudio, 5, 29);
    connect(targetInstrumentAudio, 0, 1);
    connect(targetInstrumentAudio, 1, 29);
    instrument->processEvents(0);
    instrument->finishPatch();

    // Both cutoffs land near 1 kHz: the Voice's adds the note played (60).
    const float type = static_cast<float>(filterType);
    // Cutoff note 84 works out to 440 × 2^(15/12) ≈ 1046.5 Hz. The last three values are the same
    // on both sides.
    const float inVoice[] = {type, 24.0f, 0.5f, 0.5f, 2.0f};
    const float inInstrument[] = {type, 84.0f, 0.5f, 0.5f, 2.0f};
    for (int p = 1; p <= 5; ++p) {
        // Parameter numbers start at 1, the same numbering setParameter uses in the rigs above.
        instrument->pushParameter(parameterId(targetVoiceAudio, 32, p), inVoice[p - 1]);
        instrument->pushParameter(parameterId(targetInstrumentAudio, 1, p), inInstrument[p - 1]);
    }
    return instrument;
}

TEST(FilterModule, EveryFilterTypeRendersInsideAnInstrument)
{
    std::unique_ptr<AudioBuffer> bus{AudioBuffer::create(2, blockFrames)};
    // Types 0 to 23 must sound, while 24 is out of range and must stay silent.
    for (int type = 0; type <= 24; ++type) {
        auto instrument = buildInstrument(type);
        instrument->incoming->pushNoteOn(60, 100);
        double peak = 0.0;
        double energy = 0.0;
        // Each type runs 24 blocks. Only blocks 8 to 23 count toward the energy, so the note's
        // onset does not weigh on the RMS.
        for (int block = 0; block < 24; ++block) {
            // Cleared before each render, so no samples from the previous block remain in the bus.
            bus->clear();
            instrument->render(*bus);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockFrames; ++i) {
                    const double y = bus->channelData[c][i];
                    ASSERT_TRUE(std::isfinite(y)) << "type " << type;
                    peak = std::fmax(peak, std::fabs(y));
                    if (block >= 8)
                        energy += y * y;
                }
        }
        // Sixteen blocks of two channels: 16 × 2 × 256 = 8192 samples.
        const double rms = std::sqrt(energy / (16.0 * 2.0 * blockFrames));
        if (type == 24) {
            // Exactly zero: with type 24 both the Voice filter and the instrument filter write
            // silence.
            EXPECT_EQ(peak, 0.0);
        } else {
            // An RMS above 1e-3 shows the sawtooth got through; a peak below 8 bounds any resonant
            // growth.
            EXPECT_GT(rms, 1e-3) << "type " << type;
            EXPECT_LT(peak, 8.0) << "type " << type;
        }
    }
}

// 2^((n - 69) x 0.08333333333333333) x 440 for the multimode engine and both ladders. Twelve
// times the double nearest 1/12 is 1 - 2^-54, which truncates to 1 - 2^-53: an octave down
// still comes out at exactly 220 Hz, an octave up at the double just below 880.
TEST(FilterModule, CutoffNotesGiveTheirFrequenciesExactly)
{
    // Notes 57, 69 and 81 lie an octave below A440, at it, and an octave above it.
    struct Case {
        float note;
        double hz;
    };
    // The hex literal is the double one step below 880.
    const Case cases[] = {{57.0f, 220.0}, {69.0f, 440.0}, {81.0f, 0x1.b7fffffffffffp+9}};
    for (const Case& c : cases) {
        FilterRig rig;
        rig.filter.setParameter(2, c.note);
        // The multimode engine is read at frame 0 of its controls.
        EXPECT_EQ(rig.filter.evaluateMultimodeControls(0).frequency, c.hz) << c.note;
        // With no pitch buffer and key tracking off, ladderCutoffHz works from the ladder's stored
        // cutoffNote alone, so setParameter(2) must have written it there.
        const LadderControls controls{rig.filter.parameters[0], rig.filter.parameters[1], nullptr};
        EXPECT_EQ(ladderCutoffHz(controls, 0, rig.filter.ladder.cutoffNote, false), c.hz) << c.note;
    }
}

TEST(FilterModule, VoiceFiltersTrackThePitchAndInstrumentFiltersDoNot)
{
    auto instrument = buildInstrument(0);
    // Both filters get cutoff note 12, and processEvents applies the queued values.
    instrument->pushParameter(parameterId(targetVoiceAudio, 32, 2), 12.0f);
    instrument->pushParameter(parameterId(targetInstrumentAudio, 1, 2), 12.0f);
    instrument->processEvents(0);
    Voice& voice = *instrument->voices[0];
    // Starting the voice and rendering one block fills the pitch signal that the tracked cutoff
    // reads.
    voice.start(100, 60.0f, 60, false);
    std::unique_ptr<AudioBuffer> bus{AudioBuffer::create(2, blockFrames)};
    voice.render(*bus, blockFrames);

    auto& inVoice = *static_cast<FilterModule*>(voice.audioGraph.moduleAt(32));
    auto& inInstrument = *static_cast<FilterModule*>(instrument->audioGraph.moduleAt(1));
    ASSERT_TRUE(inVoice.followsVoicePitch);
    ASSERT_FALSE(inInstrument.followsVoicePitch);

    // Note 12 on note 60 sounds at note 72; alone it is note 12.
    const FilterModule::MultimodeControls tracked = inVoice.evaluateMultimodeControls(0);
    const FilterModule::MultimodeControls fixed = inInstrument.evaluateMultimodeControls(0);
    // 523.25 Hz is 440 × 2^(3/12) for note 72; 16.35 Hz is 440 × 2^(-57/12) for note 12.
    EXPECT_NEAR(tracked.frequency, 523.2511306011972, 1e-9);
    EXPECT_NEAR(fixed.frequency, 16.351597831287414, 1e-9);
    // Tracking also raises the output gain by note / 12 + 1.
    EXPECT_NEAR(tracked.levelDivisor * 2.0, fixed.levelDivisor, 1e-12);

    // The ladder's cutoff, given the voice's pitch signal and its keyTracking flag, lands on the
    // same 523.25 Hz.
    const LadderControls voiceControls{inVoice.parameters[0], inVoice.parameters[1],
                                       &voice.pitchSignal};
    EXPECT_NEAR(
        ladderCutoffHz(voiceControls, 0, inVoice.ladder.cutoffNote, inVoice.ladder.keyTracking),
        523.2511306011972, 1e-9);
    // The flags follow the filter's placement: set in the Voice's log ladder, clear in both of the
    // instrument's ladders.
    EXPECT_TRUE(inVoice.logLadder.keyTracking);
    EXPECT_FALSE(inInstrument.ladder.keyTracking);
    EXPECT_FALSE(inInstrument.logLadder.keyTracking);
}

} // namespace
} // namespace synth
