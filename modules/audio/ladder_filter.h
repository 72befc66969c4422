// Four-stage zero-delay-feedback ladder run at twice the rate: engine of filter types 9 to 22.
#pragma once

#include <cstdint>

#include "dsp/half_band_filter.h"
#include "framework/audio_buffer.h"
#include "framework/parameter_input.h"
#include "framework/repeated_call.h"

namespace synth {

// A coefficient that glides linearly, one increment per oversampled sample.
struct RampedValue {
    double current = 0.0;
    double increment = 0.0;
    double target = 0.0;
    int32_t rampLength = 0;

    // Sets the value at once.
    void set(double value) { current = value; }
    // Glides from the value reached to `value` over `length` samples.
    void rampTo(double value, int32_t length)
    {
        target = value;
        rampLength = length;
        increment = (value - current) / length;
    }
};

// What the two ladder engines read from their module at each control point.
struct LadderControls {
    const ParameterInput* cutoff;    // the module's input 0, in notes
    const ParameterInput* resonance; // the module's input 1 (the one parameter 5 owns)
    const AudioBuffer* pitch;        // the Voice pitch; null without key tracking
};

// Cutoff in Hz at `frame` of the block: the modulation (as a float), plus the Voice pitch when
// tracking, plus the base note; limited to 20..20000 Hz.
double ladderCutoffHz(const LadderControls& controls, int frame, double cutoffNote,
                      bool keyTracking);

// Resonance at `frame`: the modulation of input 1 plus the base value, limited to 0..1.
double ladderResonance(const LadderControls& controls, int frame, double baseResonance);

// Sets each ramp to its value at once when rampLength is 0, otherwise glides it there over
// rampLength samples.
void moveRamps(RampedValue* const* ramps, const double* values, int count, int32_t rampLength);

class LadderFilter {
public:
    static constexpr int firstMixType = 9;
    static constexpr int lastMixType = 22;
    static constexpr int stageCount = 4;
    static constexpr int channelCount = 2;
    // u and the four stage outputs.
    static constexpr int mixTapCount = stageCount + 1;
    // Twice the largest block.
    static constexpr int oversampledFrames = 512;

    // Builds the buffers and resamplers and starts from rest.
    explicit LadderFilter(bool keyTrackingEnabled);
    LadderFilter(const LadderFilter&) = delete;
    LadderFilter& operator=(const LadderFilter&) = delete;

    // Stage memories and resamplers back to rest; the next render sets its coefficients directly.
    void resetLadder();

    // Filter types 9..22 choose the mix weights; any other type keeps them. Always resets.
    void setLadderMode(int filterType);

    // Filters `frames` frames (at most 256) of both channels of input into output (which may be
    // the same buffer), evaluating the controls at every segment end of `plan`. The input
    // receives the denormal guard.
    void render(AudioBuffer& input, AudioBuffer& output, int frames, SegmentPlan plan,
                const LadderControls& controls);

    // The loop coefficients from the prewarped integrator gain g and the resonance k.
    struct Coefficients {
        RampedValue g;
        RampedValue r;  // 1 / (1 + g)
        RampedValue p3; // (1 + g)^3
        RampedValue a;  // g (1 + g)^2
        RampedValue b;  // g^2 (1 + g)
        RampedValue c;  // g^3
        RampedValue d;  // g^4
        RampedValue e;  // 4 k g^4 + (1 + g)^4
        RampedValue k;
    };
    static constexpr int coefficientCount = 9;

    double sampleRate = 0.0;
    double cutoffNote = 0.0;
    double resonance = 0.0;
    AudioBuffer upsampled;
    AudioBuffer filtered;
    bool needsInit = true;
    bool keyTracking;
    HalfBandFilter upsampler;
    HalfBandFilter downsampler;
    double stageState[stageCount][channelCount] = {};
    Coefficients coefficients;
    // Weights of u, y1, y2, y3 and y4 in the output.
    double ladderMixWeights[mixTapCount] = {};

private:
    // A held cutoff gives the same prewarped gain at every control point.
    RepeatedCall cutoffTangent;

    // Controls at `frame`; rampLength 0 sets the coefficients at once.
    void evaluateControls(const LadderControls& controls, int frame, int32_t rampLength);
    // Both channels across `length` oversampled samples from `start`, the coefficients gliding
    // by one increment per sample.
    void filterSegment(int start, int length);
};

// One chain of the oversampled loop as a lane of runLadderSegment: a channel of one filter (the
// two channels share their coefficients) or of another one.
struct LadderLane {
    LadderFilter::Coefficients* coefficients; // read, then left at the values reached
    double* stages[LadderFilter::stageCount];
    const double* mixWeights;
    const float* input;
    float* output;
};

// Runs lanes[l] in lane l across `length` oversampled samples from `start`; Lanes is double (one
// chain) or DoubleLanes<n>, and every lane gets the bits a one-lane run of it gives.
template <typename Lanes> void runLadderSegment(const LadderLane* lanes, int start, int length);

} // namespace synth
