// Follows its Voice's pitch, glides included, as (note - offset) / 127 (type 22).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class NoteSourceModule : public Module {
public:
    static constexpr int type = 22;
    static const ModuleDescriptor descriptor;

    // owner must be the engine's Voice: its pitch signal is read.
    NoteSourceModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    // One point per block plus the end value, so the output ramps across the block.
    void render(int32_t frames) override;
    // 1: note offset, truncated to an integer; may be negative.
    void setParameter(int32_t index, float value) override;

    int32_t noteOffset = 0;
};

} // namespace synth
