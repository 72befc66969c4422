// Places a stereo signal between left and right through a selectable pan law (type 6).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "modules/audio/gain_ramp.h"

namespace synth {

class PannerModule : public Module {
public:
    static constexpr int type = 6;
    static const ModuleDescriptor descriptor;

    PannerModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    void render(int32_t frames) override;
    // 1: position, 0 left .. 1 right, smoothed. 2: pan law, 0..4 for a centre of 0, -1.5, -3,
    // -4.5 or -6 dB, any other value the centre attenuation itself in dB. Until the law is set
    // the output is silent.
    void setParameter(int32_t index, float value) override;
    // Restarts both gain ramps at the law's value for the first frame.
    void noteOn(float pitch, int32_t velocity) override;
    bool isActive(bool commit) override;

    float position = 0.0f;
    float lawCurve = 0.0f;
    GainRamp ramps[2];
    bool restartRamps = true;
    float makeupGain = 0.0f;
};

} // namespace synth
