// What a module may know of the Instrument that holds it, without depending on the engine.
#pragma once

namespace synth {

// The engine's Instrument derives from this; modules see it only through these fields.
class InstrumentContext {
public:
    float beatsPerSecond = 0.0f;
    // Beats from the start of the piece at the start of the block being rendered.
    float songPosition = 0.0f;
    // The two smoothed controllers, as the instrument controller source reads them.
    float controllerValue[2] = {0.0f, 0.0f};

protected:
    ~InstrumentContext() = default;
};

} // namespace synth
