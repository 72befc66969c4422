// Gain mixer: decibel gains evaluated at segment boundaries and ramped linearly in between.
#include "modules/audio/gain_mixer_module.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "framework/audio_buffer.h"
#include "framework/lanes.h"
#include "framework/power.h"

namespace synth {

namespace {

constexpr float decibelsToExponent = 0.05f;

double gainFactor(double decibels)
{
    return powOf(10.0, decibels * static_cast<double>(decibelsToExponent));
}

} // namespace

GainMixerModule::GainMixerModule(VoiceState* owner, InstrumentContext* instrument, int slot,
                                 int type)
    : Module(owner, 1, instrument, slot, type, type == fourInputType ? 4 : 1, gainParameters),
      mixCount(type == fourInputType ? 4 : 1)
{
    inputsReleasedFirst = false;
}

void GainMixerModule::setParameter(int32_t index, float value)
{
    if (index < 1 || index > gainParameters)
        return;
    smoothParameterChange(index - 1, value, gains[index - 1]);
    gains[index - 1] = value;
}

bool GainMixerModule::isActive(bool commit)
{
    return anyInputActive(commit, mixCount);
}

namespace {

// target[i] = target[i] + g x source[i] (or 0.0 + g x source[i] when overwriting), summed in
// double precision and stored as a float, for the lanes' frames from target[0].
template <typename Lanes>
inline void mixLanes(float* target, const float* source, Lanes gain, bool overwrite)
{
    const Lanes before = overwrite ? Lanes(0.0) : widenedAt<Lanes>(target);
    storeNarrowedAt(before + gain * widenedAt<Lanes>(source), target);
}

// mixLanes for i = from .. to - 1: two frames at a time, then the one left over.
void mixConstantGain(float* target, const float* source, int from, int to, float g, bool overwrite)
{
    using Lanes = DoubleLanes<2>;
    constexpr int lanes = laneCount<Lanes>;
    const double gain = static_cast<double>(g);
    int i = from;
    for (; i + lanes <= to; i += lanes)
        mixLanes(target + i, source + i, Lanes(gain), overwrite);
    for (; i < to; ++i)
        mixLanes(target + i, source + i, gain, overwrite);
}

} // namespace

void GainMixerModule::mixInput(int port, int32_t frames, bool overwrite)
{
    const AudioBuffer* in = inputBuffer(port);
    const ParameterInput& gain = *parameters[port];
    const SegmentPlan plan = gain.segmentPlan(frames);
    const double base = gains[port];
    const float startGain =
        static_cast<float>(gainFactor(static_cast<double>(gain.modulatedValue(0, true)) + base));
    const double length = static_cast<float>(plan.segmentLength);
    // Both channels follow the same ramp: it is stepped once and applied to both.
    const float* sourceLeft = in->channelData[0];
    const float* sourceRight = in->channelData[1];
    float* left = outputs[0]->channelData[0];
    float* right = outputs[0]->channelData[1];
    float g = startGain;
    int f = 0;
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int e = f + plan.segmentLength;
        const double endGain = gainFactor(static_cast<double>(gain.modulatedValue(e, true)) + base);
        const double increment = (endGain - static_cast<double>(g)) / length;
        int i = f;
        while (i < e) {
            const double wide = g;
            const double beforeLeft = overwrite ? 0.0 : static_cast<double>(left[i]);
            const double beforeRight = overwrite ? 0.0 : static_cast<double>(right[i]);
            left[i] = static_cast<float>(beforeLeft + wide * static_cast<double>(sourceLeft[i]));
            right[i] = static_cast<float>(beforeRight + wide * static_cast<double>(sourceRight[i]));
            ++i;
            const float next = static_cast<float>(wide + increment);
            // Once a step leaves the gain unchanged, every later step of the segment does too.
            const bool settled = std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(g);
            g = next;
            if (settled)
                break;
        }
        mixConstantGain(left, sourceLeft, i, e, g, overwrite);
        mixConstantGain(right, sourceRight, i, e, g, overwrite);
        f = e;
    }
}

void GainMixerModule::render(int32_t frames)
{
    advanceSmoothing(frames);
    if (!reachable)
        return;
    AudioBuffer& out = *outputs[0];
    // The first input can write its share instead of adding it to a cleared buffer: the sum
    // 0.0 + x is still formed, so a negative zero comes out as +0.0 exactly as before.
    bool overwrite = out.channelCount == 2 && out.frameCount == frames;
    if (!overwrite)
        out.clear();
    for (int port = 0; port < mixCount; ++port) {
        if (isInputConnected(port)) {
            mixInput(port, frames, overwrite);
            overwrite = false;
        }
    }
    if (overwrite)
        out.clear();
}

namespace {

constexpr ParameterDescriptor gainParameterList[] = {
    {"gain1", 1, "dB, input port 0", 0},
    {"gain2", 2, "dB, input port 1", 0},
    {"gain3", 3, "dB, input port 2", 0},
    {"gain4", 4, "dB, input port 3", 0},
};
constexpr RouteInputDescriptor gainRoutes[] = {
    {"gain1", 1}, {"gain2", 2}, {"gain3", 3}, {"gain4", 4}};

Module* createGainMixer(const ModuleSite& site)
{
    return new GainMixerModule(site.owner, site.instrument, site.slot, site.type);
}

// The two types differ only in their inputs.
constexpr ModuleDescriptor gainMixerDescriptor(int type, std::string_view name,
                                               std::string_view description, int inputs)
{
    return {
        .type = type,
        .name = name,
        .description = description,
        .outputCount = 1,
        .inputCount = inputs,
        .parameterInputCount = GainMixerModule::gainParameters,
        .inputsReleasedFirst = false,
        .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
        .parameters = gainParameterList,
        .routeInputs = gainRoutes,
        .create = createGainMixer,
    };
}

} // namespace

constinit const ModuleDescriptor GainMixerModule::fourInputDescriptor =
    gainMixerDescriptor(fourInputType, "gainMixer", "gain mixer with four inputs", 4);

constinit const ModuleDescriptor GainMixerModule::oneInputDescriptor =
    gainMixerDescriptor(oneInputType, "gain", "gain mixer with one input", 1);

} // namespace synth
