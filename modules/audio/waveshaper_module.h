// Drive, one of three shaping curves and output level, at four times the sample rate (type 15).
#pragma once

#include "dsp/half_band_filter.h"
#include "framework/audio_buffer.h"
#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "modules/audio/segment_ramp.h"

namespace synth {

class WaveshaperModule : public Module {
public:
    static constexpr int type = 15;
    static const ModuleDescriptor descriptor;
    static constexpr int oversampling = 4;

    WaveshaperModule(VoiceState* owner, InstrumentContext* instrument, int slot);

    void render(int32_t frames) override;
    // 1 curve: 0 tanh, 1 rational knee, 2 hard clip; 2 drive dB; 3 level dB; 4 knee amount
    // -1 (linear) .. 1 (near-hard), read by curve 1 only. 2 to 4 are smoothed and modulatable.
    void setParameter(int32_t index, float value) override;
    // The next block sets drive, level and knee directly; the resamplers keep their state.
    void noteOn(float pitch, int32_t velocity) override;
    bool isActive(bool commit) override;

    int32_t shape = 0;
    float driveDb = 0.0f;
    float levelDb = 0.0f;
    float shapeAmount = 0.0f;
    bool inputWasConnected = false;
    SegmentRamp drive;
    SegmentRamp outLevel;
    SegmentRamp knee;
    bool needsInit = true;
    AudioBuffer buffer2x;
    AudioBuffer buffer4x;
    HalfBandFilter upsampler2x;
    HalfBandFilter upsampler4x;
    HalfBandFilter downsampler4x;
    HalfBandFilter downsampler2x;

private:
    // Drive, level and knee at a frame (normal rate); length 0 sets them at once, otherwise
    // they ramp over `length` oversampled samples.
    void valuesAt(int frame, int32_t length);
};

} // namespace synth
