// Gain mixer: decibel gains evaluated at segment boundaries and ramped linearly in between.
#include "modules/audio/gain_mixer_module.h"

#include <cmath>

#include "framework/audio_buffer.h"

namespace synth {

namespace {

constexpr float decibelsToExponent = 0.05f;

double gainFactor(double decibels)
{
    return std::pow(10.0, decibels * static_cast<double>(decibelsToExponent));
}

} // namespace

GainMixerModule::GainMixerModule(VoiceState* owner, Instrument* instrument, int slot, int type)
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

void GainMixerModule::mixInput(int port, int32_t frames)
{
    const AudioBuffer* in = inputBuffer(port);
    const ParameterInput& gain = *parameters[port];
    const SegmentPlan plan = gain.segmentPlan(frames);
    const double base = gains[port];
    const float startGain =
        static_cast<float>(gainFactor(static_cast<double>(gain.modulatedValue(0, true)) + base));
    const double length = static_cast<float>(plan.segmentLength);
    for (int c = 0; c < 2; ++c) {
        const float* source = in->channelData[c];
        float* out = outputs[0]->channelData[c];
        float g = startGain;
        int f = 0;
        for (int s = 0; s < plan.segmentCount; ++s) {
            const int e = f + plan.segmentLength;
            const double endGain =
                gainFactor(static_cast<double>(gain.modulatedValue(e, true)) + base);
            const double increment = (endGain - static_cast<double>(g)) / length;
            for (int i = f; i < e; ++i) {
                out[i] =
                    static_cast<float>(static_cast<double>(out[i]) +
                                       static_cast<double>(g) * static_cast<double>(source[i]));
                g = static_cast<float>(static_cast<double>(g) + increment);
            }
            f = e;
        }
    }
}

void GainMixerModule::render(int32_t frames)
{
    advanceSmoothing(frames);
    if (!reachable)
        return;
    outputs[0]->clear();
    for (int port = 0; port < mixCount; ++port)
        if (isInputConnected(port))
            mixInput(port, frames);
}

} // namespace synth
