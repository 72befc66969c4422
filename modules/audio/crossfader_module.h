// Blends two stereo inputs through the pan law, without make-up gain (type 9).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "modules/audio/gain_ramp.h"

namespace synth {

class CrossfaderModule : public Module {
public:
    static constexpr int type = 9;
    static const ModuleDescriptor descriptor;

    CrossfaderModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    void render(int32_t frames) override;
    // 1: position, 0 only input 0 .. 1 only input 1, smoothed. 2: law as for the panner; before
    // it is set the gains follow the position linearly.
    void setParameter(int32_t index, float value) override;
    void noteOn(float pitch, int32_t velocity) override;
    // Active while either connected input is.
    bool isActive(bool commit) override;

    float position = 0.0f;
    float lawCurve = 0.0f;
    bool wasConnected[2] = {false, false};
    GainRamp ramps[2];
    bool restartRamps = true;
};

} // namespace synth
