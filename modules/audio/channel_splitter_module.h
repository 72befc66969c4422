// Separates the two channels of a stereo input onto two outputs (type 7).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class ChannelSplitterModule : public Module {
public:
    static constexpr int type = 7;
    static const ModuleDescriptor descriptor;

    ChannelSplitterModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    // Output 0 carries (left, 0), output 1 (0, right); silence when unconnected.
    void render(int32_t frames) override;
    bool isActive(bool commit) override;
};

} // namespace synth
