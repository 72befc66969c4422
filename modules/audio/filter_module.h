// The main filter (type 1): a filter type picks the multimode, ladder or log-domain ladder engine.
#pragma once

#include <cstdint>

#include "dsp/multimode_filter.h"
#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "modules/audio/ladder_filter.h"
#include "modules/audio/log_ladder_filter.h"

namespace synth {

class AudioBuffer;

class FilterModule : public Module {
public:
    static constexpr int type = 1;
    static const ModuleDescriptor descriptor;
    static constexpr int parameterInputs = 4;
    // Which ParameterInput feeds each parameter: the cutoff, the band-pass width, the peak gain
    // (also the ladders' resonance) and the peak width.
    static constexpr int cutoffInput = 0;
    static constexpr int bandwidthInput = 1;
    static constexpr int peakGainInput = 2;
    static constexpr int peakWidthInput = 3;
    // Filter types 0..8 run the multimode filter, 9..22 the ladder, 23 the log-domain ladder.
    static constexpr int lastMultimodeType = 8;
    static constexpr int multimodeEngine = 0;
    static constexpr int ladderEngine = 1;
    static constexpr int logLadderEngine = 2;

    // patchTarget 0 (a Voice graph) makes the cutoff follow the Voice's pitch.
    FilterModule(VoiceState* owner, InstrumentContext* instrument, int slot, int patchTarget);

    // Runs the selected engine; an unconnected input, or a filter type outside 0..23, writes
    // silence.
    void render(int32_t frames) override;
    // 1: filter type 0..23; 2: cutoff note (69 = 440 Hz); 3: peak gain (multimode) or resonance
    // (ladders), 0..1; 4: peak width 0..1; 5: band-pass width in octaves, 0..10.
    void setParameter(int32_t index, float value) override;
    // Restarts all three engines; the de-click offsets keep gliding.
    void noteOn(float pitch, int32_t velocity) override;
    void setSampleRate(float rate) override;
    bool isActive(bool commit) override;

    // The multimode engine's controls at `frame` of the block.
    struct MultimodeControls {
        double frequency;    // Hz, before the filter's own limits
        double bandwidth;    // octaves, 0..10
        double peakGain;     // dB, 0..60
        double peakWidth;    // 0..1
        double levelDivisor; // the output gain is 2 / levelDivisor
    };
    MultimodeControls evaluateMultimodeControls(int frame) const;

    bool followsVoicePitch;
    LadderFilter ladder;
    LogLadderFilter logLadder;
    MultimodeFilter multimode;
    // The last value set for each ParameterInput's parameter, the old value for smoothing.
    float lastValues[parameterInputs] = {0.0f, 0.0f, 0.0f, 0.0f};
    // 0, 1 or 2; for filter types outside 0..23 the type itself.
    int32_t engine = multimodeEngine;

private:
    // The Voice's pitch signal when tracking, else null.
    const AudioBuffer* pitchSignal() const;
    void renderMultimode(AudioBuffer& input, AudioBuffer& output, SegmentPlan plan);
    void setFilterType(float value);
};

} // namespace synth
