// Mid/side stereo width: 0 mono, 0.5 unchanged, 1 doubled side signal (type 8).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class StereoWidthModule : public Module {
public:
    static constexpr int type = 8;
    static const ModuleDescriptor descriptor;

    StereoWidthModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    void render(int32_t frames) override;
    // 1: width, clamped to 0..1 with its modulation; smoothed.
    void setParameter(int32_t index, float value) override;
    void noteOn(float pitch, int32_t velocity) override;
    bool isActive(bool commit) override;

    float width = 0.0f;
    float currentWidth = 0.0f;
    float widthStep = 0.0f;
    bool restartRamps = true;

private:
    float widthAt(int frame) const;
};

} // namespace synth
