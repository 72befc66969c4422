// Amplitude envelope: the gain follows the envelope in linear segments whose length follows
// the envelope's rate hint.
#include "modules/audio/amp_envelope_module.h"

#include <cmath>

#include "framework/audio_buffer.h"
#include "framework/numeric.h"
#include "framework/power.h"

namespace synth {

namespace {

constexpr double finishThresholdExponent = -3.6;

// The step a control signal of rateHz would get (AudioBuffer::setControlResolution), worked
// out without touching a buffer: the output here is audio and keeps its frame count.
constexpr int framesPerCoarseStep = 4;
int controlStepFor(double rateHz, double sampleRate, int blockFrames)
{
    const int period =
        rateHz == 0.0 ? blockFrames : static_cast<int>(std::floor(sampleRate / rateHz));
    if (period < framesPerCoarseStep)
        return 1;
    if (period < blockFrames)
        return framesPerCoarseStep;
    return blockFrames;
}

} // namespace

float AmpEnvelopeModule::finishThreshold()
{
    static const float threshold = static_cast<float>(powOf(10.0, finishThresholdExponent));
    return threshold;
}

AmpEnvelopeModule::AmpEnvelopeModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 1, 0)
{
}

void AmpEnvelopeModule::setParameter(int32_t index, float value)
{
    if (index == sustainLevelParameter)
        value = static_cast<float>(decibelsToGain(static_cast<double>(value)));
    settings.set(index, value);
}

void AmpEnvelopeModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    settings.copyInto(envelope);
    envelope.trigger();
    gain = 0.0f;
}

void AmpEnvelopeModule::noteOff()
{
    envelope.startRelease();
}

void AmpEnvelopeModule::setSampleRate(float rate)
{
    Module::setSampleRate(rate);
    envelope.sampleRate = rate;
}

void AmpEnvelopeModule::render(int32_t frames)
{
    AudioBuffer& out = *outputs[0];
    const AudioBuffer* in = inputBuffer(0);
    if (in == nullptr) {
        out.clear();
        return;
    }
    const int step = controlStepFor(static_cast<double>(envelope.rateHint(frames)),
                                    static_cast<double>(sampleRate), frames);
    const int count = frames / step;
    // Planning may hand the input's buffer over for processing in place. Otherwise a stereo
    // block that the segments cover whole is read from the input directly; anything else is
    // copied over first, so frames the segments do not reach keep the input.
    const float* sourceLeft = out.channelData[0];
    const float* sourceRight = out.channelData[1];
    if (in != &out) {
        if (in->channelCount == 2 && in->frameCount == frames && count * step == frames) {
            sourceLeft = in->channelData[0];
            sourceRight = in->channelData[1];
        } else {
            in->copyTo(out);
        }
    }
    const double stepSeconds = step / static_cast<double>(envelope.sampleRate);
    float* left = out.channelData[0];
    float* right = out.channelData[1];
    float g = gain;
    int i = 0;
    for (int s = 0; s < count; ++s) {
        const float segmentEnd =
            static_cast<float>(static_cast<double>(envelope.time) + stepSeconds);
        const float target = envelope.valueAt(segmentEnd);
        const float increment =
            static_cast<float>((static_cast<double>(target) - static_cast<double>(g)) / step);
        for (int k = 0; k < step; ++k, ++i) {
            // Each frame takes the gain before its own increment.
            const double applied = g;
            g = static_cast<float>(applied + static_cast<double>(increment));
            left[i] = static_cast<float>(static_cast<double>(sourceLeft[i]) * applied);
            right[i] = static_cast<float>(static_cast<double>(sourceRight[i]) * applied);
        }
        gainStep = increment;
        envelope.time = static_cast<float>(stepSeconds + static_cast<double>(envelope.time));
    }
    gain = g;
}

bool AmpEnvelopeModule::isActive(bool commit)
{
    if (activeCache)
        return true;
    if (!isInputConnected(0) || !inputs[0].source->isActive(commit) || !commit)
        return activeCache;
    if (!envelope.running) {
        activeCache = false;
    } else {
        const float now = envelope.time;
        activeCache = !(envelope.released && envelope.releaseStart < now &&
                        envelope.valueAt(now) < finishThreshold());
    }
    return activeCache;
}

namespace {

constexpr auto ampEnvelopeParameters = envelopeParameters("dB", "about dB per second");

} // namespace

constinit const ModuleDescriptor AmpEnvelopeModule::descriptor = {
    .type = type,
    .name = "ampEnvelope",
    .description = "amplitude envelope",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = 0,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceAudio},
    .parameters = ampEnvelopeParameters,
    .routeInputs = {},
    .create = createWithOwner<AmpEnvelopeModule>,
};

} // namespace synth
