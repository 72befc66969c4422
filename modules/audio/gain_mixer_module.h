// Sums up to four stereo inputs, each through its own modulated gain in decibels (types 3 and 5).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class GainMixerModule : public Module {
public:
    static constexpr int fourInputType = 3;
    static constexpr int oneInputType = 5;
    static constexpr int gainParameters = 4;
    static const ModuleDescriptor fourInputDescriptor;
    static const ModuleDescriptor oneInputDescriptor;

    // Type 3 mixes four inputs, type 5 one.
    GainMixerModule(VoiceState* owner, InstrumentContext* instrument, int slot, int type);

    void render(int32_t frames) override;
    // Parameter k (1..4): gain of input k in dB.
    void setParameter(int32_t index, float value) override;
    bool isActive(bool commit) override;

    int32_t mixCount;
    float gains[gainParameters] = {0.0f, 0.0f, 0.0f, 0.0f};

private:
    // Adds input `port` through its gain ramp into the output, or writes it there when
    // `overwrite` (the output then holds 0.0 + the input's share).
    void mixInput(int port, int32_t frames, bool overwrite);
};

} // namespace synth
