// Stereo delay: feed pass per line channel, filters over the written frames, then the output pass.
#include "modules/audio/stereo_delay_module.h"

#include <cmath>

#include "framework/audio_buffer.h"
#include "framework/exp2_of.h"
#include "framework/instrument_context.h"
#include "framework/memory.h"
#include "framework/numeric.h"
#include "modules/audio/fractional_read.h"
#include "modules/control/sync_divisions.h"

namespace synth {

namespace {

// Values match the cases of setParameter and the entries of delayParameters; numbering starts at
// 1.
enum Parameter : int32_t {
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

// Indexes the smoothed parameter inputs: time, feedback, dry and wet are each modulated per frame
// through parameters[i]->modulatedValue. inputCountUsed (4) is passed to Module as the parameter
// input count.
enum Input : int { timeInput, feedbackInput, dryInput, wetInput, inputCountUsed };

// Time changes glide slowly so the read position never jumps audibly.
constexpr float timeDecayPerMs = 0.003f;
// Applied to the time input only, in the constructor; feedback, dry and wet keep the module
// defaults.
constexpr float timeSlewPerMs = 0.0005f;

// setSampleRate rounds rate * 8 up to a power of two: at 48000 Hz, 384000 frames become 524288
// (about 10.9 s), so the line is at least this long.
constexpr double lineSeconds = 8.0;
// delayTimeSeconds multiplies by this, so a sync division counts repeats per bar: at 2 beats per
// second and a division of 4, 0.5 / 4 * 4 gives 0.5 s.
constexpr float beatsPerBar = 4.0f;
// Added to the tail only in synced mode; free time reports the bare delay time.
constexpr float syncedTailExtraSeconds = 0.1f;

// Note 69 is 440 Hz, and 12 notes double the frequency: note 81 gives 880 Hz and note 57 gives 220
// Hz.
constexpr double referencePitchHz = 440.0;
constexpr double referenceNote = 69.0;
constexpr double notesPerOctave = 12.0;

constexpr float c = 0.70710677f; // 1 / sqrt(2) in single precision

// Per mode and line channel: weights of input left, input right, delayed left, delayed right.
constexpr float delayRoutingMatrix[StereoDelayModule::routingModeCount][2][4] = {
    {{1, 0, 1, 0}, {0, 1, 0, 1}},
    {{0, 1, 0, 1}, {1, 0, 1, 0}},
    {{c, c, 0, 1}, {0, 0, 1, 0}},
    {{0, 0, 0, 1}, {c, c, 1, 0}},
};

// setFilterSlope maps 1 and 2 to FilterSlope values 0 and 1 through v - 1. Any other value is
// ignored.
constexpr int slopeOff = 0;
constexpr int slopeOnePole = 1;
constexpr int slopeTwoPoles = 2;

} // namespace

double cutoffNoteToHz(double note)
{
    return referencePitchHz * exp2Of((note - referenceNote) / notesPerOctave);
}

// One output, one audio input and inputCountUsed parameter inputs.
StereoDelayModule::StereoDelayModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 1, inputCountUsed),
      highpass(std::make_unique<MultimodeFilter>()), lowpass(std::make_unique<MultimodeFilter>())
{
    guardPasses = 1;
    // Each filter gets its mode and a cleared state here. Coefficients are designed per block in
    // filterWrittenFrames, and the rate comes later through setSampleRate.
    highpass->initFilter(false, false);
    highpass->mode = FilterMode::highpass;
    highpass->resetFilter();
    lowpass->initFilter(false, false);
    lowpass->mode = FilterMode::lowpass;
    lowpass->resetFilter();
    // Only the delay time glides slowly, so the read position drifts rather than jumps when the
    // time changes.
    parameters[timeInput]->decayPerMs = timeDecayPerMs;
    parameters[timeInput]->slewPerMs = timeSlewPerMs;
}

StereoDelayModule::~StereoDelayModule()
{
    releaseLine();
}

void StereoDelayModule::releaseLine()
{
    // Setting the pointer to null lets setSampleRate and the destructor each call this without
    // freeing the line twice.
    delete delayLine;
    delayLine = nullptr;
}

void StereoDelayModule::setFilterSlope(MultimodeFilter& filter, bool& enabled, float value)
{
    // Truncates toward zero, so 1.7 selects one pole.
    const int v = static_cast<int>(value);
    // Turning a filter off keeps its slope and cutoff; only the enabled flag changes.
    if (v == slopeOff) {
        enabled = false; // the cutoff stays for when the filter comes back
    } else if (v == slopeOnePole || v == slopeTwoPoles) {
        // Resetting clears the filter state left by the previous slope.
        filter.slope = static_cast<FilterSlope>(v - 1);
        filter.resetFilter();
        enabled = true;
    }
}

void StereoDelayModule::setParameter(int32_t index, float value)
{
    switch (index) {
    case syncParameter:
        // 0 selects free time; any other value indexes syncDivisions in delayTimeSeconds.
        syncIndex = static_cast<int32_t>(value);
        break;
    case timeParameter:
        // smoothParameterChange receives the new and the old value, so it must run before the
        // field is overwritten. The same order holds for the other three smoothed cases.
        smoothParameterChange(timeInput, value, delayTime);
        delayTime = value;
        break;
    case feedbackParameter:
        smoothParameterChange(feedbackInput, value, feedbackDbPerSecond);
        feedbackDbPerSecond = value;
        break;
    case dryParameter:
        smoothParameterChange(dryInput, value, dryGainDb);
        dryGainDb = value;
        break;
    case wetParameter:
        smoothParameterChange(wetInput, value, wetGainDb);
        wetGainDb = value;
        break;
    case routingParameter:
        // Indexes the first dimension of delayRoutingMatrix, which has routingModeCount (4) rows.
        routingMode = static_cast<int32_t>(value);
        break;
    case highpassSlopeParameter:
        setFilterSlope(*highpass, highpassEnabled, value);
        break;
    case highpassCutoffParameter:
        // Takes effect at the next block, when filterWrittenFrames designs new coefficients, with
        // no ramp.
        highpass->cutoffNote = static_cast<double>(value);
        break;
    case lowpassSlopeParameter:
        setFilterSlope(*lowpass, lowpassEnabled, value);
        break;
    case lowpassCutoffParameter:
        lowpass->cutoffNote = static_cast<double>(value);
        break;
    default:
        break;
    }
}

void StereoDelayModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    // The next render sets the ramps at once from frame 0 instead of restoring them from the last
    // block.
    needsInit = true;
    highpass->resetFilter();
    lowpass->resetFilter();
}

void StereoDelayModule::setSampleRate(float rate)
{
    Module::setSampleRate(rate);
    releaseLine();
    // Rounded up before the power-of-two step, so the line never holds fewer than lineSeconds of
    // frames.
    const double frames = std::ceil(static_cast<double>(rate) * lineSeconds);
    bufferLength = static_cast<int32_t>(nextPowerOfTwo(static_cast<uint32_t>(frames)));
    // Because the length is a power of two, index & bufferMask wraps any index, including a
    // negative one, into 0..bufferLength-1.
    bufferMask = bufferLength - 1;
    // Fresh memory is already zero; clearing it here would make every page of every
    // voice's line resident whether the song ever echoes through it or not.
    delayLine = AudioBuffer::create(2, bufferLength);
    writePosition = 0;
    highpass->setFilterSampleRate(rate);
    lowpass->setFilterSampleRate(rate);
}

bool StereoDelayModule::isActive(bool commit)
{
    return firstInputActive(commit);
}

// Free mode returns the parameter as it stands. Synced mode derives the time from the current
// tempo, read once per block by render.
float StereoDelayModule::delayTimeSeconds() const
{
    if (syncIndex == 0)
        return delayTime;
    const double secondsPerBeat = 1.0 / static_cast<double>(instrument->beatsPerSecond);
    return static_cast<float>(secondsPerBeat / static_cast<double>(syncDivisions[syncIndex]) *
                              static_cast<double>(beatsPerBar));
}

float StereoDelayModule::ownTailTime()
{
    if (syncIndex == 0)
        return delayTime;
    return static_cast<float>(static_cast<double>(delayTimeSeconds()) +
                              static_cast<double>(syncedTailExtraSeconds));
}

// Time modulation is added in seconds and then turned into frames. At 48000 Hz, with writePosition
// 1000, frame 10 and 0.01 s, the delay is 480 frames and the position is 530. Early in the line
// the result can be negative; the mask in the reads wraps it.
float StereoDelayModule::readPositionAt(int frame, float time) const
{
    const float modulation = parameters[timeInput]->modulatedValue(frame, true);
    const float seconds =
        static_cast<float>(static_cast<double>(modulation) + static_cast<double>(time));
    const float delayFrames =
        static_cast<float>(static_cast<double>(seconds) * static_cast<double>(sampleRate));
    const float now = static_cast<float>(writePosition + frame);
    return static_cast<float>(static_cast<double>(now) - static_cast<double>(delayFrames));
}

void StereoDelayModule::feedValuesAt(int frame, float time, int32_t length)
{
    const float r = readPositionAt(frame, time);
    const double decay =
        static_cast<double>(parameters[feedbackInput]->modulatedValue(frame, true)) +
        static_cast<double>(feedbackDbPerSecond);
    // dB per second times seconds per repeat: every delay time dies away at the same speed.
    const double g = feedbackToGain(decay * static_cast<double>(time));
    // Length 0 is used only for the frame-0 start after noteOn. Otherwise each value ramps from
    // the previous segment's end to this target over the segment.
    if (length == 0) {
        readPosition.setNow(r);
        feedbackGain.setNow(g);
    } else {
        readPosition.rampTo(r, length);
        feedbackGain.rampTo(g, length);
    }
}

void StereoDelayModule::outputValuesAt(int frame, float time, int32_t length)
{
    // Same formula as the feed pass, so the output reads the line along the same path the feedback
    // took.
    const float r = readPositionAt(frame, time);
    const double dry =
        dryToGain(static_cast<double>(parameters[dryInput]->modulatedValue(frame, true)) +
                  static_cast<double>(dryGainDb));
    const double wet =
        wetToGain(static_cast<double>(parameters[wetInput]->modulatedValue(frame, true)) +
                  static_cast<double>(wetGainDb));
    if (length == 0) {
        readPosition.setNow(r);
        dryGain.setNow(dry);
        wetGain.setNow(wet);
    } else {
        readPosition.rampTo(r, length);
        dryGain.rampTo(dry, length);
        wetGain.rampTo(wet, length);
    }
}

float StereoDelayModule::readLine(int channel, float position) const
{
    return readFractional(delayLine->channelData[channel], bufferMask, position);
}

// Runs once per enabled filter after the feed pass. Coefficients are redesigned each block from
// cutoffNote, so a cutoff change needs no reset.
void StereoDelayModule::filterWrittenFrames(MultimodeFilter& filter, int32_t frames)
{
    BiquadCascade& left = filter.cascades[0];
    BiquadCascade& right = filter.cascades[1];
    filter.designFilter(left.sections, left, cutoffNoteToHz(filter.cutoffNote), 0.0, 0.0, 0.0);
    // Both channels get the same coefficients with nothing to ramp towards.
    right.sectionCount = left.sectionCount;
    for (int32_t i = 0; i < left.sectionCount; ++i) {
        left.targets[i] = left.sections[i];
        right.sections[i] = left.sections[i];
        right.targets[i] = left.sections[i];
    }
    // The block's writes may wrap past the end. With bufferLength 524288, writePosition 524200 and
    // 128 frames, the first run filters 88 frames at the end and the second filters 40 frames from
    // index 0.
    const int32_t untilEnd = bufferLength - writePosition;
    const int32_t first = frames < untilEnd ? frames : untilEnd;
    float* leftLine = delayLine->channelData[0];
    float* rightLine = delayLine->channelData[1];
    BiquadCascade::processPair(left, leftLine + writePosition, leftLine + writePosition, right,
                               rightLine + writePosition, rightLine + writePosition, first);
    if (first < frames)
        BiquadCascade::processPair(left, leftLine, leftLine, right, rightLine, rightLine,
                                   frames - first);
}

// Works on a copy of the ramp, so the real readPosition is left for the feed pass. It also counts
// frames the block writes later than the read, which errs toward the sequential path.
bool StereoDelayModule::readsMissWrittenFrames(const SegmentPlan& plan, float time,
                                               int32_t frames) const
{
    // The same ramp the feed pass will run, without the gains.
    SegmentRamp probe = readPosition;
    if (needsInit)
        probe.setNow(readPositionAt(0, time));
    else
        probe.restore();
    const int32_t length = plan.segmentLength;
    for (int s = 0; s < plan.segmentCount; ++s) {
        probe.rampTo(readPositionAt(length * (s + 1), time), length);
        for (int k = 0; k < length; ++k) {
            // Both interpolation points, relative to the first frame written this block.
            const int32_t ahead = (floorToInt(probe.current) - writePosition) & bufferMask;
            // ahead below frames means the floor frame is written this block. ahead == bufferMask
            // means the floor sits one frame before writePosition, so its neighbour, the second
            // interpolation point, is written this block. With writePosition 1000 and 128 frames,
            // reads at 999.3 and 1005 both return false, while 990.5 passes.
            if (ahead < frames || ahead == bufferMask)
                return false;
            probe.advance();
        }
    }
    return true;
}

// Writes one line channel but reads both. When channel 1 runs second, line channel 0 already holds
// this block's writes, so the two calls must keep this order.
void StereoDelayModule::feedChannel(int ch, const SegmentPlan& plan, float time,
                                    const float* inLeft, const float* inRight)
{
    // In mode 2, channel 0 takes 0.707 of the input sum plus the delayed right channel, and
    // channel 1 takes only the delayed left channel. Echoes therefore alternate between the two
    // line channels.
    const float* weights = delayRoutingMatrix[routingMode][ch];
    const double w0 = weights[0];
    const double w1 = weights[1];
    const double w2 = weights[2];
    const double w3 = weights[3];
    float* line = delayLine->channelData[ch];
    if (needsInit) {
        feedValuesAt(0, time, 0);
    } else {
        // Restores the ramp state saved by render, so every pass starts from the same read
        // position and gain.
        readPosition.restore();
        feedbackGain.restore();
    }
    const int32_t length = plan.segmentLength;
    int32_t w = writePosition;
    int f = 0;
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int e = f + length;
        feedValuesAt(e, time, length);
        for (int k = f; k < e; ++k) {
            const double dl = readLine(0, readPosition.current);
            const double dr = readLine(1, readPosition.current);
            // w runs past bufferLength within the block; the mask wraps each store.
            line[w & bufferMask] = static_cast<float>(
                w0 * static_cast<double>(inLeft[k]) + w1 * static_cast<double>(inRight[k]) +
                static_cast<double>(feedbackGain.current) * (w2 * dl + w3 * dr));
            ++w;
            readPosition.advance();
            feedbackGain.advance();
        }
        f = e;
    }
}

// Same arithmetic as two feedChannel calls, in one loop. render calls it only when
// readsMissWrittenFrames proves that neither channel's writes are read this block.
void StereoDelayModule::feedBothChannels(const SegmentPlan& plan, float time, const float* inLeft,
                                         const float* inRight)
{
    const float* weightsLeft = delayRoutingMatrix[routingMode][0];
    const float* weightsRight = delayRoutingMatrix[routingMode][1];
    const double l0 = weightsLeft[0];
    const double l1 = weightsLeft[1];
    const double l2 = weightsLeft[2];
    const double l3 = weightsLeft[3];
    const double r0 = weightsRight[0];
    const double r1 = weightsRight[1];
    const double r2 = weightsRight[2];
    const double r3 = weightsRight[3];
    float* lineLeft = delayLine->channelData[0];
    float* lineRight = delayLine->channelData[1];
    const int32_t mask = bufferMask;
    if (needsInit) {
        feedValuesAt(0, time, 0);
    } else {
        readPosition.restore();
        feedbackGain.restore();
    }
    const int32_t length = plan.segmentLength;
    int32_t w = writePosition;
    int f = 0;
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int e = f + length;
        feedValuesAt(e, time, length);
        // Locals: the line stores could otherwise alias the ramps and force reloads.
        float position = readPosition.current;
        const double positionStep = static_cast<double>(readPosition.increment);
        float gain = feedbackGain.current;
        const double gainStep = static_cast<double>(feedbackGain.increment);
        for (int k = f; k < e; ++k) {
            float readLeft;
            float readRight;
            readFractionalPair(lineLeft, lineRight, mask, position, readLeft, readRight);
            const double dl = static_cast<double>(readLeft);
            const double dr = static_cast<double>(readRight);
            const double left = static_cast<double>(inLeft[k]);
            const double right = static_cast<double>(inRight[k]);
            const double g = static_cast<double>(gain);
            lineLeft[w & mask] =
                static_cast<float>(l0 * left + l1 * right + g * (l2 * dl + l3 * dr));
            lineRight[w & mask] =
                static_cast<float>(r0 * left + r1 * right + g * (r2 * dl + r3 * dr));
            ++w;
            position = static_cast<float>(static_cast<double>(position) + positionStep);
            gain = static_cast<float>(g + gainStep);
        }
        // Written back so the next segment's rampTo starts from where this one ended.
        readPosition.current = position;
        feedbackGain.current = gain;
        f = e;
    }
}

// Each output frame is wet times the delayed line plus dry times the input. Ramps are restored
// again, so reads follow the feed pass's positions.
void StereoDelayModule::outputBothChannels(const SegmentPlan& plan, float time,
                                           const AudioBuffer& in)
{
    const float* lineLeft = delayLine->channelData[0];
    const float* lineRight = delayLine->channelData[1];
    const float* inLeft = in.channelData[0];
    const float* inRight = in.channelData[1];
    float* outLeft = outputs[0]->channelData[0];
    float* outRight = outputs[0]->channelData[1];
    const int32_t mask = bufferMask;
    if (needsInit) {
        outputValuesAt(0, time, 0);
    } else {
        readPosition.restore();
        dryGain.restore();
        wetGain.restore();
    }
    const int32_t length = plan.segmentLength;
    int f = 0;
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int e = f + length;
        outputValuesAt(e, time, length);
        float position = readPosition.current;
        const double positionStep = static_cast<double>(readPosition.increment);
        float dry = dryGain.current;
        const double dryStep = static_cast<double>(dryGain.increment);
        float wet = wetGain.current;
        const double wetStep = static_cast<double>(wetGain.increment);
        for (int k = f; k < e; ++k) {
            float readLeft;
            float readRight;
            readFractionalPair(lineLeft, lineRight, mask, position, readLeft, readRight);
            const double dl = static_cast<double>(readLeft);
            const double dr = static_cast<double>(readRight);
            const double wd = static_cast<double>(wet);
            const double dd = static_cast<double>(dry);
            outLeft[k] = static_cast<float>(dl * wd + static_cast<double>(inLeft[k]) * dd);
            outRight[k] = static_cast<float>(dr * wd + static_cast<double>(inRight[k]) * dd);
            position = static_cast<float>(static_cast<double>(position) + positionStep);
            dry = static_cast<float>(dd + dryStep);
            wet = static_cast<float>(wd + wetStep);
        }
        readPosition.current = position;
        dryGain.current = dry;
        wetGain.current = wet;
        f = e;
    }
}

void StereoDelayModule::render(int32_t frames)
{
    advanceSmoothing(frames);
    // With no input, the line is not fed and writePosition, the ramps and needsInit stay
    // unchanged.
    if (!isInputConnected(0)) {
        outputs[0]->clear();
        return;
    }
    AudioBuffer& in = *inputBuffer(0);
    in.addDenormalGuard();
    const SegmentPlan plan = segmentPlan(frames);
    // Saved once per block; the feed and output passes each restore from this snapshot.
    readPosition.save();
    feedbackGain.save();
    dryGain.save();
    wetGain.save();
    // Computed once per block, so tempo changes apply at block boundaries and are then smoothed by
    // the ramps.
    const float time = delayTimeSeconds();
    const float* inLeft = in.channelData[0];
    const float* inRight = in.channelData[1];

    // The line channels are fed one after the other, so the second pass reads what the first
    // wrote this block. When no read reaches the frames written this block, neither pass can
    // see the other's writes and both channels are fed side by side.
    if (readsMissWrittenFrames(plan, time, frames)) {
        feedBothChannels(plan, time, inLeft, inRight);
    } else {
        feedChannel(0, plan, time, inLeft, inRight);
        feedChannel(1, plan, time, inLeft, inRight);
    }

    // Filters run after the feed pass and before the output pass. Each repeat passes through them
    // once more each time round the loop.
    if (highpassEnabled)
        filterWrittenFrames(*highpass, frames);
    if (lowpassEnabled)
        filterWrittenFrames(*lowpass, frames);

    // Both output channels read the line at the same positions with the same gains.
    outputBothChannels(plan, time, in);

    writePosition += frames;
    if (writePosition >= bufferLength) {
        writePosition -= bufferLength;
        // Shifted by the same amount as writePosition, so the next block's ramp starts near its
        // new target instead of one line length away.
        readPosition.current = static_cast<float>(static_cast<double>(readPosition.current) -
                                                  static_cast<double>(bufferLength));
    }
    // Cleared only after a block that actually fed the line.
    needsInit = false;
}

namespace {

// Names for routing values 0..3, in the row order of delayRoutingMatrix.
constexpr ValueWord routingWords[] = {
    {"stereo", 0}, {"crossed", 1}, {"pingPongLeft", 2}, {"pingPongRight", 3}};
constexpr ValueWord slopeWords[] = {{"off", 0}, {"onePole", 1}, {"twoPole", 2}};
constexpr ParameterRange slopeRange{slopeOff, slopeTwoPoles};

constexpr ParameterDescriptor delayParameters[] = {
    {"sync", syncParameter, "0 free time, 1..19 tempo division", 0, syncWords, syncRange},
    {"time", timeParameter, "seconds (free time)", 0},
    {"feedback", feedbackParameter, "dB per second, normally negative", 0},
    {"dryGain", dryParameter, "dB", 0},
    {"wetGain", wetParameter, "dB", 0},
    {"routing", routingParameter, "0 stereo, 1 crossed, 2 ping-pong from left, 3 from right", 0,
     routingWords, selectorRange(StereoDelayModule::routingModeCount)},
    {"highpassSlope", highpassSlopeParameter, "0 off, 1 one pole, 2 two poles", 0, slopeWords,
     slopeRange},
    {"highpassCutoff", highpassCutoffParameter, "note number", 0},
    {"lowpassSlope", lowpassSlopeParameter, "0 off, 1 one pole, 2 two poles", 0, slopeWords,
     slopeRange},
    {"lowpassCutoff", lowpassCutoffParameter, "note number", 0},
};
// Route names for the four smoothed, modulatable parameters, in the order of the Input enum.
constexpr RouteInputDescriptor delayRoutes[] = {
    {"time", 1}, {"feedback", 2}, {"dryGain", 3}, {"wetGain", 4}};

} // namespace

// The descriptor's counts match the Module constructor call: one output, one input and
// inputCountUsed parameter inputs.
constinit const ModuleDescriptor StereoDelayModule::descriptor = {
    .type = type,
    .name = "stereoDelay",
    .description = "stereo delay",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = inputCountUsed,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
    .parameters = delayParameters,
    .routeInputs = delayRoutes,
    .create = createWithOwner<StereoDelayModule>,
};

} // namespace synth
