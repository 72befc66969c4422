// Log-domain ladder engine: resampling chain, control evaluation and the per-sample solver.
#include "modules/audio/log_ladder_filter.h"

#include <cmath>
#include <numbers>

namespace synth {

namespace {

constexpr int rateFactor = 4;
constexpr int halfBandFactor = 2;
// Angular corners, in rad/s, of the input DC blocker (44.49 Hz) and of the high-pass that keeps
// DC out of the feedback (50 Hz).
constexpr double inputHighpassRadians = 139.75689078759552;
constexpr double feedbackHighpassRadians = 157.07963267948966;
// Signals enter the log domain as ln(1 + x), with 1 + x held at or above this floor.
constexpr double logFloor = 0.3;
constexpr double feedbackPerResonance = 4.0;
// The output is outputScale × tanh(y3 / outputScale) in the loop, then × 1 / outputScale.
constexpr double outputScale = 0.25;
constexpr double outputDrive = 4.0;
constexpr double convergenceTolerance = 1e-8;
// Histories the FIR resamplers grow to for the largest block, made up front so that rendering
// never allocates.
constexpr int interpolationHistoryFrames =
    FirResampler::tapsPerPhaseCount + LogLadderFilter::doubleRateFrames;
constexpr int decimationHistoryFrames = LogLadderFilter::quadRateFrames + FirResampler::totalTaps;

struct ChannelState {
    double s0, s1, s2, s3;
    double previous;
    double inputHighpass;
    double feedbackHighpass;
};

struct CoefficientValues {
    double u, r, m, v, t, o, w;
};

// Solves one sample and commits the state; the arithmetic and its order are the contract.
inline double solve(double x, const CoefficientValues& c, ChannelState& s, int& iterations)
{
    const double h = c.r * (x - (c.r * x + s.inputHighpass) * c.t);
    const double lo = s.inputHighpass + h;
    s.inputHighpass = h + lo;
    const double entry = x - lo + 1.0;
    const double lx = std::log(entry > logFloor ? entry : logFloor);

    const double fb = s.feedbackHighpass;
    const double u = c.u;
    const double v = c.v;
    const double feedback = feedbackPerResonance * c.w;
    double y = s.previous;
    double e, lp, y0, a0, y1, a1, y2, a2, y3, a3, yNew;
    int n = 0;
    for (;;) {
        ++n;
        e = y - (c.m * y + fb) * c.o;
        lp = fb + c.m * e;
        const double qa = y - lp + 1.0;
        const double q = qa < logFloor ? logFloor : qa;
        const double z0 = lx - feedback * std::log(q);
        a0 = z0 - (u * z0 + s.s0) * v;
        y0 = s.s0 + u * a0;
        a1 = y0 - (u * y0 + s.s1) * v;
        y1 = s.s1 + u * a1;
        a2 = y1 - (u * y1 + s.s2) * v;
        y2 = s.s2 + u * a2;
        a3 = y2 - (u * y2 + s.s3) * v;
        y3 = s.s3 + u * a3;
        yNew = outputScale * std::tanh(outputDrive * y3);
        // Divided by the signed output: a negative one ends at once, zero (0 / 0) never does.
        if (std::fabs(yNew - y) / yNew < convergenceTolerance ||
            n == LogLadderFilter::maxIterations)
            break;
        y = yNew;
    }
    s.feedbackHighpass = lp + c.m * e;
    s.s0 = y0 + u * a0;
    s.s1 = y1 + u * a1;
    s.s2 = y2 + u * a2;
    s.s3 = y3 + u * a3;
    s.previous = yNew;
    iterations = n;
    return yNew;
}

CoefficientValues currentValues(const LogLadderFilter::Coefficients& c)
{
    return {c.u.current, c.r.current, c.m.current, c.v.current,
            c.t.current, c.o.current, c.w.current};
}

ChannelState loadState(const LogLadderFilter& f, int channel)
{
    return {f.stageState[0][channel],        f.stageState[1][channel],
            f.stageState[2][channel],        f.stageState[3][channel],
            f.previousOutput[channel],       f.inputHighpassState[channel],
            f.feedbackHighpassState[channel]};
}

void storeState(LogLadderFilter& f, int channel, const ChannelState& s)
{
    f.stageState[0][channel] = s.s0;
    f.stageState[1][channel] = s.s1;
    f.stageState[2][channel] = s.s2;
    f.stageState[3][channel] = s.s3;
    f.previousOutput[channel] = s.previous;
    f.inputHighpassState[channel] = s.inputHighpass;
    f.feedbackHighpassState[channel] = s.feedbackHighpass;
}

} // namespace

LogLadderFilter::LogLadderFilter(bool keyTrackingEnabled) : keyTracking(keyTrackingEnabled)
{
    up2.allocate(channelCount, doubleRateFrames);
    down2.allocate(channelCount, doubleRateFrames);
    up4.allocate(channelCount, quadRateFrames);
    out4.allocate(channelCount, quadRateFrames);
    upsampler.designHalfBand();
    downsampler.designHalfBand();
    firUp.history.resize(interpolationHistoryFrames);
    firDown.history.resize(decimationHistoryFrames);
    resetLogLadder();
}

void LogLadderFilter::resetLogLadder()
{
    for (int channel = 0; channel < channelCount; ++channel)
        storeState(*this, channel, ChannelState{});
    firUp.clear();
    firDown.clear();
    upsampler.resetState();
    downsampler.resetState();
    needsInit = true;
}

double LogLadderFilter::solveSample(int channel, double x, int& iterations)
{
    ChannelState state = loadState(*this, channel);
    const double y = solve(x, currentValues(coefficients), state, iterations);
    storeState(*this, channel, state);
    return y;
}

void LogLadderFilter::evaluateControls(const LadderControls& controls, int frame,
                                       int32_t rampLength)
{
    const double f = ladderCutoffHz(controls, frame, cutoffNote, keyTracking);
    const double w = ladderResonance(controls, frame, resonance);
    const double fs4 = rateFactor * sampleRate;
    const double u = std::tan(std::numbers::pi * f / fs4);
    const double r = std::tan(inputHighpassRadians / fs4);
    const double m = std::tan(feedbackHighpassRadians / fs4);
    const double values[coefficientCount] = {
        u, r, m, 1.0 / (1.0 + u), 1.0 / (1.0 + r), 1.0 / (1.0 + m), w};
    RampedValue* ramps[coefficientCount] = {&coefficients.u, &coefficients.r, &coefficients.m,
                                            &coefficients.v, &coefficients.t, &coefficients.o,
                                            &coefficients.w};
    for (int i = 0; i < coefficientCount; ++i) {
        if (rampLength == 0)
            ramps[i]->set(values[i]);
        else
            ramps[i]->rampTo(values[i], rampLength);
    }
}

LogLadderFilter::Coefficients LogLadderFilter::filterChannel(int channel, int start, int length,
                                                             const Coefficients& from)
{
    // Both four-times samples of a position share the coefficients; the glide is the same for
    // both channels, so running them one after the other changes no bit.
    CoefficientValues c = currentValues(from);
    const CoefficientValues step = {from.u.increment, from.r.increment, from.m.increment,
                                    from.v.increment, from.t.increment, from.o.increment,
                                    from.w.increment};
    ChannelState state = loadState(*this, channel);
    const float* in = up4.channelData[channel];
    float* out = out4.channelData[channel];
    uint64_t rounds = 0;
    for (int j = start; j < start + length; ++j) {
        for (int k = halfBandFactor * j; k < halfBandFactor * j + halfBandFactor; ++k) {
            int iterations = 0;
            const double y = solve(static_cast<double>(in[k]), c, state, iterations);
            out[k] = static_cast<float>(y * outputDrive);
            rounds += static_cast<uint64_t>(iterations);
        }
        c.u += step.u;
        c.r += step.r;
        c.m += step.m;
        c.v += step.v;
        c.t += step.t;
        c.o += step.o;
        c.w += step.w;
    }
    storeState(*this, channel, state);
    iterationsSolved += rounds;
    samplesSolved += static_cast<uint64_t>(halfBandFactor * length);

    Coefficients reached = from;
    reached.u.current = c.u;
    reached.r.current = c.r;
    reached.m.current = c.m;
    reached.v.current = c.v;
    reached.t.current = c.t;
    reached.o.current = c.o;
    reached.w.current = c.w;
    return reached;
}

void LogLadderFilter::render(AudioBuffer& input, AudioBuffer& output, int frames, SegmentPlan plan,
                             const LadderControls& controls)
{
    upsampler.upsample(up2, input, frames);
    firUp.interpolate(up2, up4, halfBandFactor * frames);
    if (needsInit)
        evaluateControls(controls, 0, 0);

    int j = 0;
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int length = halfBandFactor * plan.segmentLength;
        evaluateControls(controls, (j + length) / halfBandFactor, length);
        Coefficients reached = coefficients;
        for (int channel = 0; channel < channelCount; ++channel)
            reached = filterChannel(channel, j, length, coefficients);
        coefficients = reached;
        j += length;
    }

    firDown.decimate(out4, down2, halfBandFactor * frames);
    downsampler.downsample(output, down2, frames);
    needsInit = false;
}

} // namespace synth
