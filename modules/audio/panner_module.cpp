// Stereo panner: per-channel gains from the pan law, ramped per segment and carried across blocks.
#include "modules/audio/panner_module.h"

#include "framework/audio_buffer.h"

namespace synth {

namespace {

constexpr int positionParameter = 1;
constexpr int lawParameter = 2;
constexpr int positionInput = 0;

} // namespace

// Passes no voice-specific setup of its own; all behaviour comes from the parameter, note and
// render overrides below.
PannerModule::PannerModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 1, 1)
{
}

void PannerModule::setParameter(int32_t index, float value)
{
    // Smoothing is started before the field is overwritten, so the position input glides from the
    // old position to the new value.
    if (index == positionParameter) {
        smoothParameterChange(positionInput, value, position);
        position = value;
    } else if (index == lawParameter) {
        // The law's centre gain is fixed when the law is set. makeupGain is its reciprocal, so
        // every law gain is divided by the centre gain. It stays 0 until a law arrives, which
        // keeps the output silent.
        const float centre = panLawCentreGain(value);
        lawCurve = panLawCurve(centre);
        makeupGain = static_cast<float>(1.0 / static_cast<double>(centre));
    }
}

void PannerModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    // Makes the next render start both ramps at the law's gain for frame 0 rather than gliding
    // from the previous note's gain.
    restartRamps = true;
}

bool PannerModule::isActive(bool commit)
{
    return firstInputActive(commit);
}

void PannerModule::render(int32_t frames)
{
    // Smoothing advances even when the input is unplugged, so it does not lag after a
    // reconnection.
    advanceSmoothing(frames);
    if (!isInputConnected(0)) {
        outputs[0]->clear();
        return;
    }
    const AudioBuffer& in = *inputBuffer(0);
    AudioBuffer& out = *outputs[0];
    const SegmentPlan plan = segmentPlan(frames);
    const ParameterInput& modulation = *parameters[positionInput];
    const double makeup = static_cast<double>(makeupGain);
    const double length = static_cast<double>(plan.segmentLength);
    for (int side = 0; side < 2; ++side) {
        GainRamp& ramp = ramps[side];
        // On a restart the ramp jumps straight to the frame-0 gain, so the first segment has
        // nothing to cover.
        if (restartRamps) {
            ramp.current = static_cast<float>(
                static_cast<double>(panLaw(modulation, position, lawCurve, side, 0)) * makeup);
        }
        const float* source = in.channelData[side];
        float* sink = out.channelData[side];
        float current = ramp.current;
        float increment = ramp.increment;
        int f = 0;
        for (int s = 0; s < plan.segmentCount; ++s) {
            // Each segment aims at the gain at its end frame e. For example, current 0.5, target
            // 0.7 and a 32-frame segment give an increment of 0.00625 per frame.
            const int e = f + plan.segmentLength;
            const float target = static_cast<float>(
                static_cast<double>(panLaw(modulation, position, lawCurve, side, e)) * makeup);
            increment = static_cast<float>(
                (static_cast<double>(target) - static_cast<double>(current)) / length);
            for (int j = f; j < e; ++j) {
                // The gain is applied before it steps, so frame f uses the segment's start gain
                // and the target becomes the next segment's first gain.
                const float g = current;
                current =
                    static_cast<float>(static_cast<double>(increment) + static_cast<double>(g));
                sink[j] =
                    static_cast<float>(static_cast<double>(g) * static_cast<double>(source[j]));
            }
            f = e;
        }
        // Carried into the next block, so the ramp continues without a jump.
        ramp.current = current;
        ramp.increment = increment;
    }
    restartRamps = false;
}

namespace {

constexpr ParameterDescriptor pannerParameters[] = {
    {"position", positionParameter, "0 left, 0.5 centre, 1 right", 0},
    {"panLaw", lawParameter, panLawUnit, 0, panLawWords},
};
// Route inputs are numbered one above the parameter input index.
constexpr RouteInputDescriptor pannerRoutes[] = {{"position", positionInput + 1}};

} // namespace

constinit const ModuleDescriptor PannerModule::descriptor = {
    .type = type,
    .name = "panner",
    .description = "stereo panner",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = 1,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
    .parameters = pannerParameters,
    .routeInputs = pannerRoutes,
    .create = createWithOwner<PannerModule>,
};

} // namespace synth
