// Low shelf then high shelf, run at twice the sample rate with ramped coefficients (type 13).
#pragma once

#include <array>

#include "dsp/biquad_cascade.h"
#include "dsp/half_band_filter.h"
#include "framework/audio_buffer.h"
#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class ShelvingEqModule : public Module {
public:
    static constexpr int type = 13;
    static const ModuleDescriptor descriptor;
    static constexpr int oversampledFrames = 512;

    ShelvingEqModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    void render(int32_t frames) override;
    // 1 low-shelf gain dB; 2 high-shelf gain dB; 3 low corner Hz (40..10000); 4 high corner Hz
    // (600..16000). All smoothed; routes into 3 and 4 act in octaves.
    void setParameter(int32_t index, float value) override;
    // The next block starts from exact coefficients and silent shelves.
    void noteOn(float pitch, int32_t velocity) override;
    bool isActive(bool commit) override;

    // Both shelves' coefficients at a frame of the block (normal rate), written into
    // `destination` (a cascade's sections or targets).
    void designShelves(std::array<BiquadSection, maxBiquadSections>& destination, int frame) const;

    float lowGainDb = 0.0f;
    float highGainDb = 0.0f;
    float lowFrequency = 0.0f;
    float highFrequency = 0.0f;
    AudioBuffer oversampled;
    HalfBandFilter upsampler;
    HalfBandFilter downsampler;
    BiquadCascade cascades[2];
    bool needsInit = true;
};

} // namespace synth
