// Publishes an envelope that starts on note-on as a control signal (type 18).
#pragma once

#include "dsp/envelope_generator.h"
#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "modules/control/envelope_settings.h"

namespace synth {

class ControlEnvelopeModule : public Module {
public:
    static constexpr int type = 18;
    static const ModuleDescriptor descriptor;

    ControlEnvelopeModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    // Points at the envelope's rate hint: one per steady block, 64 across a stage boundary.
    void render(int32_t frames) override;
    // 1..15 as in EnvelopeSettings; the sustain level (7) is linear and the sustain slope (9)
    // becomes 20 log10(value + 1). The settings reach the envelope only at the next note-on.
    void setParameter(int32_t index, float value) override;
    void noteOn(float pitch, int32_t velocity) override;
    void noteOff() override;
    void setSampleRate(float rate) override;

    EnvelopeSettings settings;
    EnvelopeGenerator envelope;
};

} // namespace synth
