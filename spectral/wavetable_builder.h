// Builds a key set's pending tables ahead of need; the player never starts it.
#pragma once

#include "spectral/background_task.h"

namespace synth {

class WavetableSet;

class WavetableBuilder : public BackgroundTask {
public:
    explicit WavetableBuilder(WavetableSet* owner) : set(owner) {}

    // Takes pending tables in order and builds each, until none is left or a stop is requested.
    void run() override;

    WavetableSet* set;
};

} // namespace synth
