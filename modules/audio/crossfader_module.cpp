// Crossfader: two law gains ramped per segment; a change of connection restarts the ramps.
#include "modules/audio/crossfader_module.h"

#include "framework/audio_buffer.h"

namespace synth {

namespace {

// Adds both connected stereo inputs into one cleared output, each scaled by its own gain from
// panLaw at the smoothed position. Within each segment, a port's gain steps linearly from its
// current value to the panLaw value at the segment end. The value and step persist in ramps
// between blocks. restartRamps, set initially, on noteOn and whenever a port's connection changes,
// makes each ramp start from its frame-0 value instead of its stored one.
constexpr int positionParameter = 1;
constexpr int lawParameter = 2;
constexpr int positionInput = 0;
// Input ports 0 and 1 are the two sources being blended.
constexpr int blendedInputs = 2;

} // namespace

CrossfaderModule::CrossfaderModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, blendedInputs, 1)
{
    // The output is cleared before the inputs are read.
    inputsReleasedFirst = false;
}

// The law sets lawCurve through the panner's centre-gain mapping and, unlike position, is not
// smoothed.
void CrossfaderModule::setParameter(int32_t index, float value)
{
    if (index == positionParameter) {
        smoothParameterChange(positionInput, value, position);
        position = value;
    } else if (index == lawParameter) {
        lawCurve = panLawCurve(panLawCentreGain(value));
    }
}

void CrossfaderModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    restartRamps = true;
}

// The result is activeCache. It becomes true only on a commit call that finds a connected, active
// source, and from then on it stays true without asking the sources again.
bool CrossfaderModule::isActive(bool commit)
{
    if (activeCache)
        return true;
    bool any = false;
    for (int port = 0; port < blendedInputs; ++port) {
        // Both sources are asked so each latches its own answer.
        if (isInputConnected(port) && inputs[port].source->isActive(commit))
            any = true;
    }
    if (any && commit)
        activeCache = true;
    return activeCache;
}

void CrossfaderModule::render(int32_t frames)
{
    advanceSmoothing(frames);
    for (int port = 0; port < blendedInputs; ++port) {
        const bool connected = isInputConnected(port);
        // A connection change on either port restarts both ramps, and wasConnected decides which
        // ports render reads.
        if (connected != wasConnected[port]) {
            restartRamps = true;
            wasConnected[port] = connected;
        }
    }
    const SegmentPlan plan = segmentPlan(frames);
    AudioBuffer& out = *outputs[0];
    out.clear();
    const ParameterInput& modulation = *parameters[positionInput];
    const double length = static_cast<double>(plan.segmentLength);
    float* left = out.channelData[0];
    float* right = out.channelData[1];
    for (int port = 0; port < blendedInputs; ++port) {
        if (!wasConnected[port])
            continue;
        GainRamp& ramp = ramps[port];
        const AudioBuffer& in = *inputBuffer(port);
        const float* inLeft = in.channelData[0];
        const float* inRight = in.channelData[1];
        if (restartRamps)
            ramp.current = panLaw(modulation, position, lawCurve, port, 0);
        float current = ramp.current;
        float increment = ramp.increment;
        int f = 0;
        for (int s = 0; s < plan.segmentCount; ++s) {
            const int e = f + plan.segmentLength;
            const float target = panLaw(modulation, position, lawCurve, port, e);
            // The step reaches the target at the segment end. For example, current 0.2, target 0.6
            // and 32 frames give 0.0125 per frame.
            increment = static_cast<float>(
                (static_cast<double>(target) - static_cast<double>(current)) / length);
            const double step = static_cast<double>(increment);
            for (int j = f; j < e; ++j) {
                const double g = static_cast<double>(current);
                left[j] = static_cast<float>(static_cast<double>(left[j]) +
                                             static_cast<double>(inLeft[j]) * g);
                right[j] = static_cast<float>(static_cast<double>(right[j]) +
                                              g * static_cast<double>(inRight[j]));
                current = static_cast<float>(g + step);
            }
            f = e;
        }
        ramp.current = current;
        ramp.increment = increment;
    }
    // Cleared only after both ports have been restarted.
    restartRamps = false;
}

namespace {

// The fade law reuses the panner's unit text and word list.
constexpr ParameterDescriptor crossfaderParameters[] = {
    {"position", 1, "0 input port 0, 1 input port 1", 0},
    {"fadeLaw", 2, panLawUnit, 0, panLawWords},
};
constexpr RouteInputDescriptor crossfaderRoutes[] = {{"position", 1}};

} // namespace

// inputsReleasedFirst is false here too, matching the constructor, because the output is cleared
// before the inputs are read.
constinit const ModuleDescriptor CrossfaderModule::descriptor = {
    .type = type,
    .name = "crossfader",
    .description = "crossfader between input ports 0 and 1",
    .outputCount = 1,
    .inputCount = blendedInputs,
    .parameterInputCount = 1,
    .inputsReleasedFirst = false,
    .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
    .parameters = crossfaderParameters,
    .routeInputs = crossfaderRoutes,
    .create = createWithOwner<CrossfaderModule>,
};

} // namespace synth
