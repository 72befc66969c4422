// Filter module: parameter mapping, engine selection, key tracking and the multimode engine with
// its level-compensating gain ramp.
#include "modules/audio/filter_module.h"

#include <cmath>

#include "framework/audio_buffer.h"
#include "framework/audio_format.h"
#include "framework/exp2_of.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "framework/voice_state.h"

namespace synth {

namespace {

// Maps the type parameter to one of three engines: a multimode biquad cascade, a ladder or a
// log-domain ladder. It forwards cutoff, resonance, peak width and bandwidth to them. A voice
// filter also adds its owner Voice's pitch signal to the cutoff note. render adds a denormal guard
// to the input and dispatches to the chosen engine. renderMultimode redesigns both channels'
// coefficients at each segment end, then ramps an output gain towards 2 divided by a level divisor
// that takes back the level the peak adds.
constexpr int filterInputs = 1;
// Types above the multimode range up to this value select the ladder engine.
constexpr int lastLadderType = LadderFilter::lastMixType;

// Multimode filter types run mode-major: three slopes of low-pass, then high-pass, then band-pass.
constexpr int slopesPerMode = 3;

// Note to frequency: 440 * 2^((note - 69) / 12), so note 81 gives 880 Hz and note 57 gives 220 Hz.
constexpr double referenceNote = 69.0;
constexpr double referenceHz = 440.0;
constexpr double octavesPerSemitone = 0.08333333333333333;
// With key tracking the cutoff note stays within 0..96 before the Voice pitch is added.
constexpr double highestTrackedNote = 96.0;
constexpr double widestBandOctaves = 10.0;
// The peak gain setting is multiplied by this and then limited, so a setting of 0.5 is 30 dB and
// any setting of 1 or more is 60 dB.
constexpr double peakGainRangeDb = 60.0;

// The level the peak adds is taken back: 5/6 dB per dB of peak, with 18 dB and a width term
// of 0.4 .. 0.9 as the base.
constexpr double levelDbPerPeakDb = 0.8333333333333334;
constexpr double levelBaseDb = 18.0;
constexpr double levelPerPeakWidth = 0.5;
constexpr double levelBaseWidth = 0.4;
// The multimode output gain is this numerator divided by the level divisor.
constexpr double outputGainNumerator = 2.0;

// Clamps value to lowest..highest, so limited(12, 0, 10) is 10 and limited(-1, 0, 10) is 0.
double limited(double value, double lowest, double highest)
{
    return value < lowest ? lowest : lesserOfDouble(value, highest);
}

// The filter guards its input; the ladders' half-band upsamplers guard it once more.
int32_t guardPassesOf(int32_t engine)
{
    return engine == FilterModule::ladderEngine || engine == FilterModule::logLadderEngine ? 2 : 1;
}

} // namespace

// patchTarget fixes pitch following for the module's whole life. The ladders receive the flag at
// construction and the multimode engine receives it through initFilter.
FilterModule::FilterModule(VoiceState* owner, InstrumentContext* instrument, int slot,
                           int patchTarget)
    : Module(owner, 1, instrument, slot, type, filterInputs, parameterInputs),
      followsVoicePitch(patchTarget == targetVoiceAudio), ladder(followsVoicePitch),
      logLadder(followsVoicePitch)
{
    multimode.initFilter(followsVoicePitch, true);
    guardPasses = guardPassesOf(engine);
}

// Negative values are kept as the engine value. 0..lastMultimodeType selects multimode, up to
// lastLadderType selects the ladder, and 23 selects the log ladder. Any other value is stored as
// is, and render's default branch clears the output for engine values it does not name.
void FilterModule::setFilterType(float value)
{
    const int32_t t = static_cast<int32_t>(value);
    if (t < 0)
        engine = t;
    else if (t <= lastMultimodeType)
        engine = multimodeEngine;
    else if (t <= lastLadderType)
        engine = ladderEngine;
    else if (t == LogLadderFilter::filterType)
        engine = logLadderEngine;
    else
        engine = t;

    guardPasses = guardPassesOf(engine);
    if (engine == multimodeEngine) {
        // Types run mode-major, so type 5 gives mode 5 / 3 = 1 (high-pass) and slope 5 % 3 = 2,
        // matching highpass24.
        multimode.mode = static_cast<FilterMode>(t / slopesPerMode);
        multimode.resetFilter();
        multimode.slope = static_cast<FilterSlope>(t % slopesPerMode);
        multimode.resetFilter();
        ladder.setLadderMode(t);
    } else if (engine == ladderEngine) {
        ladder.setLadderMode(t);
    } else if (engine == logLadderEngine) {
        // Only the ladder restarts; the log-domain ladder keeps its state.
        ladder.setLadderMode(LogLadderFilter::filterType);
    }
}

// Cutoff and resonance go to all three engines, so a type switch keeps them; peak width and
// bandwidth reach only multimode. Index 3 is peak gain for multimode and resonance for the
// ladders. Each value is smoothed from lastValues before lastValues is updated.
void FilterModule::setParameter(int32_t index, float value)
{
    switch (index) {
    case 1:
        setFilterType(value);
        break;
    case 2:
        smoothParameterChange(cutoffInput, value, lastValues[cutoffInput]);
        multimode.cutoffNote = value;
        ladder.cutoffNote = value;
        logLadder.cutoffNote = value;
        lastValues[cutoffInput] = value;
        break;
    case 3:
        smoothParameterChange(peakGainInput, value, lastValues[peakGainInput]);
        multimode.peakGainSetting = value;
        ladder.resonance = value;
        logLadder.resonance = value;
        lastValues[peakGainInput] = value;
        break;
    case 4:
        smoothParameterChange(peakWidthInput, value, lastValues[peakWidthInput]);
        multimode.peakWidthSetting = value;
        lastValues[peakWidthInput] = value;
        break;
    case 5:
        smoothParameterChange(bandwidthInput, value, lastValues[bandwidthInput]);
        multimode.bandwidthSetting = value;
        lastValues[bandwidthInput] = value;
        break;
    default:
        break;
    }
}

// All three engines are reset whichever one is selected, so switching type after a note starts
// from a cleared state.
void FilterModule::noteOn(float, int32_t)
{
    ladder.resetLadder();
    logLadder.resetLogLadder();
    multimode.resetFilter();
}

void FilterModule::setSampleRate(float rate)
{
    Module::setSampleRate(rate);
    ladder.sampleRate = static_cast<double>(rate);
    logLadder.sampleRate = static_cast<double>(rate);
    multimode.setFilterSampleRate(rate);
}

bool FilterModule::isActive(bool commit)
{
    return firstInputActive(commit);
}

// Returns null for instrument filters or when there is no owner Voice, so the cutoff then comes
// from the note alone.
const AudioBuffer* FilterModule::pitchSignal() const
{
    if (!followsVoicePitch || ownerVoice == nullptr)
        return nullptr;
    return &ownerVoice->pitchSignal;
}

// Evaluates the controls at a frame by adding each input's modulation to its setting. For cutoff
// 57 with no modulation and no pitch following, the frequency is 220 Hz. Peak setting 0.5 gives 30
// dB, so levelDb is 30 * 5/6 + 18 = 43. Width 0.5 gives a width factor of 0.65.
FilterModule::MultimodeControls FilterModule::evaluateMultimodeControls(int frame) const
{
    const double m0 = parameters[cutoffInput]->modulatedValue(frame, true);
    const double m1 = parameters[bandwidthInput]->modulatedValue(frame, true);
    const double m2 = parameters[peakGainInput]->modulatedValue(frame, true);
    const double m3 = parameters[peakWidthInput]->modulatedValue(frame, true);

    double note = m0 + multimode.cutoffNote;
    // For voice filters the note is clamped before the Voice pitch is added, so the pitch can
    // still move the cutoff beyond 96.
    if (followsVoicePitch)
        note = limited(note, 0.0, highestTrackedNote);
    double n = note;
    const AudioBuffer* pitch = pitchSignal();
    if (pitch != nullptr)
        n = n + static_cast<double>(pitch->controlValueAt(frame));

    MultimodeControls controls{};
    controls.frequency = exp2Of((n - referenceNote) * octavesPerSemitone) * referenceHz;
    controls.bandwidth = limited(m1 + multimode.bandwidthSetting, 0.0, widestBandOctaves);
    controls.peakGain =
        limited((m2 + multimode.peakGainSetting) * peakGainRangeDb, 0.0, peakGainRangeDb);
    controls.peakWidth = limited(m3 + multimode.peakWidthSetting, 0.0, 1.0);

    double divisor = 1.0;
    // The divisor uses the clamped note before pitch is added. For example, note 60 gives 1 / (5 +
    // 1) = 1/6.
    if (followsVoicePitch)
        divisor = 1.0 / (note * octavesPerSemitone + 1.0);
    // The decibel value is handed over as a float.
    const float levelDb = static_cast<float>(controls.peakGain * levelDbPerPeakDb + levelBaseDb);
    controls.levelDivisor = decibelsToGain(static_cast<double>(levelDb)) *
                            (controls.peakWidth * levelPerPeakWidth + levelBaseWidth) * divisor;
    return controls;
}

// On init, the starting coefficients and gain are designed at frame 0. Each segment then designs
// targets at its end, filters both channels with processPair, and scales the filtered output by a
// gain ramp.
void FilterModule::renderMultimode(AudioBuffer& input, AudioBuffer& output, SegmentPlan plan)
{
    // Both channels get the same designs and the same gain curve, so each is computed once and
    // shared; the result is the same as running the channels one after the other.
    BiquadCascade& left = multimode.cascades[0];
    BiquadCascade& right = multimode.cascades[1];
    FilterGainRamp& gain = multimode.filterGain;
    // Records the block's starting gain before any segment moves it.
    gain.saved = gain.current;
    if (multimode.needsInit) {
        const MultimodeControls start = evaluateMultimodeControls(0);
        multimode.designFilter(left.sections, left, start.frequency, start.bandwidth,
                               start.peakGain, start.peakWidth);
        right.sections = left.sections; // coefficients only; each keeps its own state
        right.sectionCount = left.sectionCount;
        gain.current = static_cast<float>(outputGainNumerator / start.levelDivisor);
        gain.saved = gain.current;
    }
    const float* in[stereoChannels] = {input.channelData[0], input.channelData[1]};
    float* out[stereoChannels] = {output.channelData[0], output.channelData[1]};
    int pos = 0;
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int length = plan.segmentLength;
        const MultimodeControls end = evaluateMultimodeControls(pos + length);
        multimode.designFilter(left.targets, left, end.frequency, end.bandwidth, end.peakGain,
                               end.peakWidth);
        right.targets = left.targets;
        right.sectionCount = left.sectionCount;
        BiquadCascade::processPair(left, in[0] + pos, out[0] + pos, right, in[1] + pos,
                                   out[1] + pos, length);
        gain.target = static_cast<float>(outputGainNumerator / end.levelDivisor);
        gain.length = length;
        // The gain reaches the target at the segment end. For example, gain 1.0 and target 1.5
        // over 32 frames step by 0.015625.
        gain.increment = static_cast<float>(
            (static_cast<double>(gain.target) - static_cast<double>(gain.current)) / length);
        float g = gain.current;
        for (int i = pos; i < pos + length; ++i) {
            const double factor = static_cast<double>(g);
            out[0][i] = static_cast<float>(static_cast<double>(out[0][i]) * factor);
            out[1][i] = static_cast<float>(static_cast<double>(out[1][i]) * factor);
            g = static_cast<float>(factor + static_cast<double>(gain.increment));
        }
        gain.current = g;
        pos += length;
    }
    // Cleared after the first block, so later blocks continue from the stored sections and gain.
    multimode.needsInit = false;
}

// When the module is not reachable nothing is written, not even a clear. A missing input clears
// the output.
void FilterModule::render(int32_t frames)
{
    advanceSmoothing(frames);
    if (!reachable)
        return;
    AudioBuffer& output = *outputs[0];
    AudioBuffer* input = inputBuffer(0);
    if (input == nullptr) {
        output.clear();
        return;
    }
    // The guard is added to the input buffer in place, before any engine reads it.
    input->addDenormalGuard();
    const SegmentPlan plan = segmentPlan(frames);
    // The ladders take their resonance modulation from the input parameter 5 owns.
    const LadderControls controls{parameters[cutoffInput], parameters[bandwidthInput],
                                  pitchSignal()};
    switch (engine) {
    case multimodeEngine:
        renderMultimode(*input, output, plan);
        break;
    case ladderEngine:
        ladder.render(*input, output, frames, plan, controls);
        break;
    case logLadderEngine:
        logLadder.render(*input, output, frames, plan, controls);
        break;
    default:
        // No engine: silence rather than whatever the pooled buffer last held.
        output.clear();
        break;
    }
}

namespace {

// Words cover only the multimode types 0..8 and the log ladder at 23; the ladder mixes are given
// by number.
constexpr ValueWord filterTypeWords[] = {
    {"lowpass6", 0},   {"lowpass12", 1}, {"lowpass24", 2},  {"highpass6", 3},  {"highpass12", 4},
    {"highpass24", 5}, {"bandpass6", 6}, {"bandpass12", 7}, {"bandpass24", 8}, {"logLadder", 23},
};

// The type range is 0 up to the log ladder's type.
constexpr ParameterDescriptor filterParameters[] = {
    {"type",
     1,
     "0..23: 0-8 multimode low/high/band-pass at 6/12/24 dB per octave, 9-22 ladder "
     "mixes, 23 log-domain ladder",
     0,
     filterTypeWords,
     {0, static_cast<float>(LogLadderFilter::filterType)}},
    {"cutoff", 2, "note number (69 = 440 Hz); voice filters add the voice's pitch", 0},
    {"resonance", 3, "0..1 (peak gain in the multimode types)", 0},
    {"peakWidth", 4, "0..1 (multimode types)", 0},
    {"bandwidth", 5, "octaves 0..10 (band-pass types)", 0},
};
// Route numbers are the parameter-input slots plus one.
constexpr RouteInputDescriptor filterRoutes[] = {{"cutoff", FilterModule::cutoffInput + 1},
                                                 {"bandwidth", FilterModule::bandwidthInput + 1},
                                                 {"resonance", FilterModule::peakGainInput + 1},
                                                 {"peakWidth", FilterModule::peakWidthInput + 1}};

// Passes patchTarget through to the constructor, which needs it to decide whether the filter
// follows the Voice pitch.
Module* createFilter(const ModuleSite& site)
{
    return new FilterModule(site.owner, site.instrument, site.slot, site.patchTarget);
}

} // namespace

// Allowed at both voice and instrument audio level; only the voice level makes the filter follow
// pitch.
constinit const ModuleDescriptor FilterModule::descriptor = {
    .type = type,
    .name = "filter",
    .description = "filter (multimode and ladders)",
    .outputCount = 1,
    .inputCount = filterInputs,
    .parameterInputCount = parameterInputs,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
    .parameters = filterParameters,
    .routeInputs = filterRoutes,
    .create = createFilter,
};

} // namespace synth
