// Follows the Instrument's first smoothed controller as a control signal (type 20).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class ControllerSourceModule : public Module {
public:
    static constexpr int type = 20;
    static const ModuleDescriptor descriptor;

    // Instrument level only: it has no owner Voice.
    ControllerSourceModule(InstrumentContext* instrument, int slot);

    // Ramps from where the previous block ended (0 in the first block) to the controller's
    // current value. Has no parameters.
    void render(int32_t frames) override;

    bool firstBlock = true;
};

} // namespace synth
