// Waveshaper: two half-band stages up, the curve with ramped drive, level and knee, two stages
// down.
#include "modules/audio/waveshaper_module.h"

#include "framework/memory.h"
#include "framework/numeric.h"
#include "spectral/shaping_curves.h"

namespace synth {

namespace {

// Parameter numbers run 1..4, but only the three smoothed ones have parameter input slots (0..2).
// The slot count, inputTotal, is 3.
enum Parameter : int32_t { shapeParameter = 1, driveParameter, levelParameter, kneeParameter };
enum Input : int { driveInput, levelInput, kneeInput, inputTotal };

// These sizes give 2x and 4x room per channel, so a block can hold at most 256 frames.
constexpr int doubledFrames = 512;
constexpr int quadrupledFrames = 1024;

// Parameter 4 runs -1..1 and is stored as 0..1; its routes count half.
constexpr double kneeSettingScale = 0.5;
// Knee 1 - 1/h between -1 (linear) and -0.001 (nearly a hard limit).
constexpr double softestKneeShare = 0.5;
// h is clamped to 0.5..0.999, so knee = 1 - 1/h runs from -1 at h 0.5 to about -0.001 at h 0.999.
constexpr double hardestKneeShare = 0.999;

} // namespace

WaveshaperModule::WaveshaperModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 1, inputTotal)
{
    guardPasses = 1; // the upsampler's
    buffer2x.allocate(2, doubledFrames);
    buffer4x.allocate(2, quadrupledFrames);
    upsampler2x.designHalfBand();
    upsampler4x.designHalfBand();
    downsampler4x.designHalfBand();
    downsampler2x.designHalfBand();
}

void WaveshaperModule::setParameter(int32_t index, float value)
{
    switch (index) {
    case shapeParameter:
        // A new curve makes the next block set drive, level and knee directly instead of ramping
        // from stale values.
        needsInit = true;
        shape = static_cast<int32_t>(value);
        break;
    case driveParameter:
        smoothParameterChange(driveInput, value, driveDb);
        driveDb = value;
        break;
    case levelParameter:
        smoothParameterChange(levelInput, value, levelDb);
        levelDb = value;
        break;
    case kneeParameter: {
        // This maps the -1..1 setting to the stored 0..1 range. For example, -1 gives 0, 0 gives
        // 0.5 and 1 gives 1.
        const float v = static_cast<float>((static_cast<double>(value) + 1.0) * kneeSettingScale);
        smoothParameterChange(kneeInput, v, shapeAmount);
        shapeAmount = v;
        break;
    }
    default:
        break;
    }
}

void WaveshaperModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    needsInit = true;
}

bool WaveshaperModule::isActive(bool commit)
{
    return firstInputActive(commit);
}

void WaveshaperModule::valuesAt(int frame, int32_t length)
{
    const double driveGain =
        decibelsToGain(static_cast<double>(parameters[driveInput]->modulatedValue(frame, true)) +
                       static_cast<double>(driveDb));
    const double levelGain =
        decibelsToGain(static_cast<double>(parameters[levelInput]->modulatedValue(frame, true)) +
                       static_cast<double>(levelDb));
    // The knee modulation counts half, added to the stored amount. A setting of 0 stores 0.5, so
    // with no modulation h is 0.5 and the knee is -1 (linear). A setting of 1 clamps h to 0.999.
    double h =
        static_cast<double>(parameters[kneeInput]->modulatedValue(frame, true)) * kneeSettingScale +
        static_cast<double>(shapeAmount);
    if (h < softestKneeShare)
        h = softestKneeShare;
    if (h > hardestKneeShare)
        h = hardestKneeShare;
    const double kneeValue = 1.0 - 1.0 / h;
    // Length 0 jumps all three ramps to the new values. Any other length ramps them over that many
    // oversampled samples.
    if (length == 0) {
        drive.setNow(driveGain);
        outLevel.setNow(levelGain);
        knee.setNow(kneeValue);
    } else {
        drive.rampTo(driveGain, length);
        outLevel.rampTo(levelGain, length);
        knee.rampTo(kneeValue, length);
    }
}

void WaveshaperModule::render(int32_t frames)
{
    advanceSmoothing(frames);
    const bool connected = isInputConnected(0);
    // Connecting or disconnecting the input also forces the next values to be set directly.
    if (connected != inputWasConnected) {
        needsInit = true;
        inputWasConnected = connected;
    }
    const SegmentPlan plan = segmentPlan(frames);
    if (connected) {
        AudioBuffer& in = *inputBuffer(0);
        // The input is upsampled in two stages, frames to 2·frames to 4·frames, all in the
        // oversampled buffers.
        upsampler2x.upsample(buffer2x, in, frames);
        upsampler4x.upsample(buffer4x, buffer2x, 2 * frames);
        // This sets the ramps at frame 0 before the segment loop, so the first segment ramps from
        // the current settings.
        if (needsInit)
            valuesAt(0, 0);
        const ShapingCurvePair curvePair = shapingCurvePairs[shape];
        // Each segment spans four oversampled samples per normal frame, and its target is read at
        // the segment's end frame at normal rate. For example, segmentLength 16 gives 64 samples
        // per segment, with targets at frames 16, 32 and so on.
        const int32_t length = oversampling * plan.segmentLength;
        float* left = buffer4x.channelData[0];
        float* right = buffer4x.channelData[1];
        for (int s = 0; s < plan.segmentCount; ++s) {
            valuesAt(plan.segmentLength * (s + 1), length);
            const int start = length * s;
            for (int i = start; i < start + length; ++i) {
                const double g = static_cast<double>(drive.current);
                const double level = static_cast<double>(outLevel.current);
                const float k = knee.current;
                float shapedLeft = static_cast<float>(static_cast<double>(left[i]) * g);
                float shapedRight = static_cast<float>(static_cast<double>(right[i]) * g);
                // The curve pair shapes both channels in place, using the current knee value.
                curvePair(shapedLeft, shapedRight, k);
                left[i] = static_cast<float>(static_cast<double>(shapedLeft) * level);
                right[i] = static_cast<float>(static_cast<double>(shapedRight) * level);
                drive.advance();
                outLevel.advance();
                knee.advance();
            }
        }
        // Two stages take the signal back down from 4x through 2x into the output buffer at normal
        // rate.
        downsampler4x.downsample(buffer2x, buffer4x, 2 * frames);
        downsampler2x.downsample(*outputs[0], buffer2x, frames);
    } else {
        outputs[0]->clear();
    }
    // The flag is cleared even when the input is unconnected. A later reconnection sets it again
    // through the connection check.
    needsInit = false;
}

namespace {

constexpr ValueWord shapeWords[] = {{"tanh", 0}, {"knee", 1}, {"clip", 2}};

constexpr ParameterDescriptor waveshaperParameters[] = {
    {"shape", 1, "0 tanh, 1 knee, 2 clip", 0, shapeWords, selectorRange(shapingCurveCount)},
    {"drive", 2, "dB", 0},
    {"level", 3, "dB", 0},
    // -1 leaves the stored amount at its starting 0.
    {"shapeAmount", 4, "-1..1", -1},
};
constexpr RouteInputDescriptor waveshaperRoutes[] = {
    {"drive", 1}, {"level", 2}, {"shapeAmount", 3}};

} // namespace

constinit const ModuleDescriptor WaveshaperModule::descriptor = {
    .type = type,
    .name = "waveshaper",
    .description = "waveshaper",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = inputTotal,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
    .parameters = waveshaperParameters,
    .routeInputs = waveshaperRoutes,
    .create = createWithOwner<WaveshaperModule>,
};

} // namespace synth
