// Low-frequency oscillator: six unipolar wave shapes at a free or tempo-locked rate (type 17).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class LfoModule : public Module {
public:
    static constexpr int type = 17;
    static const ModuleDescriptor descriptor;
    static constexpr int rateInput = 0;
    static constexpr int amplitudeInput = 1;
    static constexpr int phaseInput = 2;

    // Waveforms: 0 raised cosine, 1 triangle, 2 rising ramp, 3 falling ramp, 4 square high
    // first, 5 square low first. Other values are not supported.
    enum Waveform : int32_t {
        raisedCosine,
        triangle,
        risingRamp,
        fallingRamp,
        squareHighFirst,
        squareLowFirst
    };

    LfoModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    // Instrument-level instances follow the song position; voice-level ones run from note-on.
    void render(int32_t frames) override;
    // 1 waveform, 2 sync index (0 free, 1..19 tempo divisions), 3 rate in Hz, 4 amplitude,
    // 5 phase offset in degrees, 6 rate modulation depth in Hz per unit, 7 amplitude
    // modulation depth, 8 phase modulation depth in cycles per unit. Take effect at once.
    void setParameter(int32_t index, float value) override;
    // Restarts the cycle at phase 0.
    void noteOn(float pitch, int32_t velocity) override;

    int32_t waveform = raisedCosine;
    int32_t syncIndex = 0;
    float rate = 0.0f;
    float amplitude = 0.0f;
    float phaseOffset = 0.0f; // radians
    float rateModDepth = 0.0f;
    float ampModDepth = 0.0f;
    float phaseModDepth = 0.0f;
    float phase = 0.0f; // radians, 0 to 2 pi

private:
    // Point value at a frame of the block from the current phase, with the inputs' values there.
    float pointAt(int frame, bool amplitudeConnected, bool phaseConnected) const;
};

// Wave shape of a phase wrapped into [0, 2 pi], in [0, 1].
float lfoWave(int32_t waveform, float phase);

// Brings x into [0, 2 pi] by whole turns; an infinite x gives 0.
float wrapPhase(float x);

} // namespace synth
