// Log-domain four-stage ladder with iteratively solved feedback at four times the rate: filter
// type 23.
#pragma once

#include <cstdint>

#include "dsp/fir_resampler.h"
#include "dsp/half_band_filter.h"
#include "framework/audio_buffer.h"
#include "framework/parameter_input.h"
#include "modules/audio/ladder_filter.h"

namespace synth {

class LogLadderFilter {
public:
    static constexpr int filterType = 23;
    static constexpr int stageCount = 4;
    static constexpr int channelCount = 2;
    // The feedback is solved by fixed-point iteration, at most this many rounds per sample.
    static constexpr int maxIterations = 50;
    // Twice and four times the largest block.
    static constexpr int doubleRateFrames = 512;
    static constexpr int quadRateFrames = 1024;

    // Builds the buffers and resamplers and starts from rest.
    explicit LogLadderFilter(bool keyTrackingEnabled);
    LogLadderFilter(const LogLadderFilter&) = delete;
    LogLadderFilter& operator=(const LogLadderFilter&) = delete;

    // Every state and resampler history back to zero; the next render sets its coefficients
    // directly.
    void resetLogLadder();

    // Filters `frames` frames (at most 256) of both channels of input into output (which may be
    // the same buffer), evaluating the controls at every segment end of `plan`. The input
    // receives the denormal guard.
    void render(AudioBuffer& input, AudioBuffer& output, int frames, SegmentPlan plan,
                const LadderControls& controls);

    // One four-times-rate sample x of one channel with the current coefficients: solves the
    // feedback, commits the channel's state and returns tanh(4 y3) / 4, the output before the
    // final scaling by 4. `iterations` receives the rounds used, 1 to 50.
    double solveSample(int channel, double x, int& iterations);

    struct Coefficients {
        RampedValue u; // stage gain, tan(pi f / fs4)
        RampedValue r; // input high-pass gain
        RampedValue m; // feedback high-pass gain
        RampedValue v; // 1 / (1 + u)
        RampedValue t; // 1 / (1 + r)
        RampedValue o; // 1 / (1 + m)
        RampedValue w; // resonance
    };
    static constexpr int coefficientCount = 7;

    double sampleRate = 0.0;
    double cutoffNote = 0.0;
    double resonance = 0.0;
    AudioBuffer up2;
    AudioBuffer up4;
    AudioBuffer out4;
    AudioBuffer down2;
    bool needsInit = true;
    bool keyTracking;
    HalfBandFilter upsampler;
    HalfBandFilter downsampler;
    FirResampler firUp;
    FirResampler firDown;
    double stageState[stageCount][channelCount] = {};
    Coefficients coefficients;
    double previousOutput[channelCount] = {};
    double inputHighpassState[channelCount] = {};
    double feedbackHighpassState[channelCount] = {};

    // Running totals for measuring the solver: rounds and four-times-rate samples solved.
    uint64_t iterationsSolved = 0;
    uint64_t samplesSolved = 0;

private:
    // Controls at `frame`; rampLength 0 sets the coefficients at once.
    void evaluateControls(const LadderControls& controls, int frame, int32_t rampLength);
    // Both channels across `length` double-rate positions from `start` (two four-times samples
    // each), the coefficients gliding by one increment per position.
    void filterSegment(int start, int length);
};

} // namespace synth
