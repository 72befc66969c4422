// Multiplies a stereo signal by an envelope that starts on note-on and ends the voice (type 2).
#pragma once

#include "dsp/envelope_generator.h"
#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "modules/control/envelope_settings.h"

namespace synth {

class AmpEnvelopeModule : public Module {
public:
    static constexpr int type = 2;
    static const ModuleDescriptor descriptor;

    // A released envelope whose value has fallen below this (about -72 dB) has finished.
    static float finishThreshold();

    AmpEnvelopeModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    void render(int32_t frames) override;
    // 1..15 as in EnvelopeSettings; the sustain level (7) arrives in dB. The settings reach the
    // envelope only at the next note-on.
    void setParameter(int32_t index, float value) override;
    void noteOn(float pitch, int32_t velocity) override;
    void noteOff() override;
    void setSampleRate(float rate) override;
    // Active while the input is and the envelope, once released, has not died away.
    bool isActive(bool commit) override;
    // The envelope's end is always detectable, whatever feeds it.
    bool endsByItself() override { return true; }

    EnvelopeSettings settings;
    float gain = 0.0f;
    float gainStep = 0.0f;
    EnvelopeGenerator envelope;
};

} // namespace synth
