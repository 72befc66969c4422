// Holds a new input or random value once per cycle of a free or tempo-locked rate (type 19).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "framework/random_generator.h"

namespace synth {

class SampleHoldModule : public Module {
public:
    static constexpr int type = 19;
    static const ModuleDescriptor descriptor;
    // Every instance starts its random sequence from the seed of index 1.
    static constexpr uint32_t randomSeedIndex = 1;

    SampleHoldModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    // Instrument-level instances follow the song position; voice-level ones run from note-on.
    void render(int32_t frames) override;
    // 1 sync index (0 free, 1..19 tempo divisions), 2 rate in Hz, 3 amplitude.
    void setParameter(int32_t index, float value) override;
    // Restarts the cycle; the held value stays until the next wrap.
    void noteOn(float pitch, int32_t velocity) override;

    int32_t syncIndex = 0;
    float rate = 0.0f;
    float amplitude = 0.0f;
    float phase = 0.0f; // radians, 0 to 2 pi
    RandomGenerator random;
    float heldValue = 0.0f;

private:
    // The input's value at the start of the block, or a fresh random value in [0, 1).
    void takeNewValue();
};

} // namespace synth
