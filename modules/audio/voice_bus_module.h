// The instrument-level bus the Instrument mixes its sounding voices into (type 4).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class VoiceBusModule : public Module {
public:
    static constexpr int type = 4;
    static const ModuleDescriptor descriptor;

    // Owns its output buffer, which buffer planning never replaces.
    VoiceBusModule(InstrumentContext* instrument, int slot);
};

} // namespace synth
