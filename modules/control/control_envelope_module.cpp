// Control envelope: envelope values written into the points of a control signal.
#include "modules/control/control_envelope_module.h"

#include <cmath>

#include "framework/audio_buffer.h"
#include "framework/logarithm.h"

namespace synth {

namespace {

// This is the 20 in 20·log10, the amplitude-decibel factor.
constexpr double amplitudeDecibels = 20.0;

} // namespace

ControlEnvelopeModule::ControlEnvelopeModule(VoiceState* owner, InstrumentContext* instrument,
                                             int slot)
    : Module(owner, 1, instrument, slot, type, 0, 0)
{
}

void ControlEnvelopeModule::setParameter(int32_t index, float value)
{
    // The sustain slope is converted from linear to 20·log10(value + 1). For example, 9 becomes
    // 20·log10(10) = 20, and 0 stays 0.
    if (index == sustainSlopeParameter)
        value = static_cast<float>(amplitudeDecibels * log10Of(static_cast<double>(value) + 1.0));
    // The value is only stored here; the envelope does not see it until the next noteOn copies the
    // settings.
    settings.set(index, value);
}

void ControlEnvelopeModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    // The output is cleared and the settings are copied before trigger, so the new note starts
    // from the latest settings.
    outputs[0]->clear();
    settings.copyInto(envelope);
    envelope.trigger();
}

void ControlEnvelopeModule::noteOff()
{
    envelope.startRelease();
}

void ControlEnvelopeModule::setSampleRate(float rate)
{
    Module::setSampleRate(rate);
    // The envelope keeps its own copy of the rate, which render uses to convert point spacing in
    // frames into seconds.
    envelope.sampleRate = rate;
}

void ControlEnvelopeModule::render(int32_t frames)
{
    // Control modules fed by this one adopt its resolution through controlRate.
    controlRate = envelope.rateHint(frames);
    AudioBuffer& out = *outputs[0];
    out.setControlResolution(static_cast<double>(controlRate), static_cast<double>(sampleRate),
                             frames);
    // This is the time between points. For example, a control step of 64 frames at 48000 Hz gives
    // about 1.33 ms.
    const double stepSeconds = out.controlStep / static_cast<double>(envelope.sampleRate);
    float* points = out.channelData[0];
    for (int i = 0; i < out.frameCount; ++i) {
        // Each point samples the envelope at its running time, and that time then advances by one
        // point's spacing.
        points[i] = envelope.valueAt(envelope.time);
        envelope.time = static_cast<float>(stepSeconds + static_cast<double>(envelope.time));
    }
    // The end value is the envelope at the time after the last point, which is also where the next
    // block's first point starts.
    out.endValue = envelope.valueAt(envelope.time);
}

namespace {

constexpr auto controlEnvelopeParameters =
    envelopeParameters("linear level 0..1", "linear; converted to 20 log10(x + 1)");

} // namespace

constinit const ModuleDescriptor ControlEnvelopeModule::descriptor = {
    .type = type,
    .name = "controlEnvelope",
    .description = "control envelope",
    .outputCount = 1,
    .inputCount = 0,
    .parameterInputCount = 0,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceControl},
    .parameters = controlEnvelopeParameters,
    .routeInputs = {},
    .create = createWithOwner<ControlEnvelopeModule>,
};

} // namespace synth
