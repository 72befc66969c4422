// Log-domain ladder engine: resampling chain, control evaluation and the per-sample solver.
#include "modules/audio/log_ladder_filter.h"

#include <bit>
#include <cmath>
#include <numbers>

#include "framework/hyperbolic_tangent.h"
#include "framework/logarithm.h"
#include "framework/trigonometric.h"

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
// The loop's output is 0.25 tanh(4 y3), so it stays within ±0.25; the sample written is four
// times that.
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

// One sample of one channel while its feedback is being solved.
struct Solver {
    double lx;    // the input in the log domain
    double y;     // the guess for this sample's output
    double e, lp; // feedback high-pass of the guess
    double y0, a0, y1, a1, y2, a2, y3, a3;
    double yNew;
    int iterations;
    bool done;
};

// Input high-pass and log-domain entry; the guess starts at the previous output.
inline Solver startSolver(double x, const CoefficientValues& c, ChannelState& s)
{
    const double h = c.r * (x - (c.r * x + s.inputHighpass) * c.t);
    const double lo = s.inputHighpass + h;
    s.inputHighpass = h + lo;
    const double entry = x - lo + 1.0;
    Solver solver{};
    solver.lx = logOf(entry > logFloor ? entry : logFloor);
    solver.y = s.previous;
    return solver;
}

// One fixed-point round up to the last stage's output, whose tangent the caller takes (for both
// channels at once where it can); the arithmetic and its order are the contract.
inline void iterateStages(Solver& q, const CoefficientValues& c, const ChannelState& s)
{
    q.iterations += 1;
    q.e = q.y - (c.m * q.y + s.feedbackHighpass) * c.o;
    q.lp = s.feedbackHighpass + c.m * q.e;
    const double qa = q.y - q.lp + 1.0;
    const double z0 = q.lx - feedbackPerResonance * c.w * logOf(qa < logFloor ? logFloor : qa);
    q.a0 = z0 - (c.u * z0 + s.s0) * c.v;
    q.y0 = s.s0 + c.u * q.a0;
    q.a1 = q.y0 - (c.u * q.y0 + s.s1) * c.v;
    q.y1 = s.s1 + c.u * q.a1;
    q.a2 = q.y1 - (c.u * q.y1 + s.s2) * c.v;
    q.y2 = s.s2 + c.u * q.a2;
    q.a3 = q.y2 - (c.u * q.y2 + s.s3) * c.v;
    q.y3 = s.s3 + c.u * q.a3;
}

// Ends the round with the tangent of outputDrive × y3.
inline void settle(Solver& q, double tangent)
{
    q.yNew = outputScale * tangent;
    // Divided by the signed output: a negative one ends at once, zero (0 / 0) never does.
    if (std::fabs(q.yNew - q.y) / q.yNew < convergenceTolerance ||
        q.iterations == LogLadderFilter::maxIterations) {
        q.done = true;
    } else if (std::bit_cast<uint64_t>(q.yNew) == std::bit_cast<uint64_t>(q.y)) {
        // A round that returns its own guess bit for bit would repeat itself exactly until the
        // cap, so the remaining rounds are counted, not run.
        q.iterations = LogLadderFilter::maxIterations;
        q.done = true;
    } else {
        q.y = q.yNew;
    }
}

inline void iterate(Solver& q, const CoefficientValues& c, const ChannelState& s)
{
    iterateStages(q, c, s);
    settle(q, hyperbolicTangent(outputDrive * q.y3));
}

// Commits the last round's values and returns the output before the final scaling.
inline double finishSolver(const Solver& q, const CoefficientValues& c, ChannelState& s)
{
    s.feedbackHighpass = q.lp + c.m * q.e;
    s.s0 = q.y0 + c.u * q.a0;
    s.s1 = q.y1 + c.u * q.a1;
    s.s2 = q.y2 + c.u * q.a2;
    s.s3 = q.y3 + c.u * q.a3;
    s.previous = q.yNew;
    return q.yNew;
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
    const CoefficientValues c = currentValues(coefficients);
    ChannelState state = loadState(*this, channel);
    Solver solver = startSolver(x, c, state);
    while (!solver.done)
        iterate(solver, c, state);
    iterations = solver.iterations;
    const double y = finishSolver(solver, c, state);
    storeState(*this, channel, state);
    return y;
}

void LogLadderFilter::evaluateControls(const LadderControls& controls, int frame,
                                       int32_t rampLength)
{
    const double f = ladderCutoffHz(controls, frame, cutoffNote, keyTracking);
    const double w = ladderResonance(controls, frame, resonance);
    const double fs4 = rateFactor * sampleRate;
    const double u = tanOf(std::numbers::pi * f / fs4);
    const double r = tanOf(inputHighpassRadians / fs4);
    const double m = tanOf(feedbackHighpassRadians / fs4);
    const double values[coefficientCount] = {
        u, r, m, 1.0 / (1.0 + u), 1.0 / (1.0 + r), 1.0 / (1.0 + m), w};
    RampedValue* ramps[coefficientCount] = {&coefficients.u, &coefficients.r, &coefficients.m,
                                            &coefficients.v, &coefficients.t, &coefficients.o,
                                            &coefficients.w};
    moveRamps(ramps, values, coefficientCount, rampLength);
}

void LogLadderFilter::filterSegment(int start, int length)
{
    Coefficients& co = coefficients;
    CoefficientValues c = currentValues(co);
    const CoefficientValues step = {co.u.increment, co.r.increment, co.m.increment, co.v.increment,
                                    co.t.increment, co.o.increment, co.w.increment};
    ChannelState left = loadState(*this, 0);
    ChannelState right = loadState(*this, 1);
    const float* inLeft = up4.channelData[0];
    const float* inRight = up4.channelData[1];
    float* outLeft = out4.channelData[0];
    float* outRight = out4.channelData[1];
    uint64_t rounds = 0;

    // The channels are independent, so each pair of samples (one per channel) is solved side by
    // side and their latencies overlap; within a channel the samples stay in order.
    for (int k = halfBandFactor * start; k < halfBandFactor * (start + length); ++k) {
        Solver a = startSolver(static_cast<double>(inLeft[k]), c, left);
        Solver b = startSolver(static_cast<double>(inRight[k]), c, right);
        while (!a.done && !b.done) {
            iterateStages(a, c, left);
            iterateStages(b, c, right);
            const DoublePair tangents =
                hyperbolicTangentPair(outputDrive * a.y3, outputDrive * b.y3);
            settle(a, tangents.first);
            settle(b, tangents.second);
        }
        while (!a.done)
            iterate(a, c, left);
        while (!b.done)
            iterate(b, c, right);
        outLeft[k] = static_cast<float>(finishSolver(a, c, left) * outputDrive);
        outRight[k] = static_cast<float>(finishSolver(b, c, right) * outputDrive);
        rounds += static_cast<uint64_t>(a.iterations + b.iterations);
        // Both four-times samples of a double-rate position share the coefficients.
        if (k % halfBandFactor == halfBandFactor - 1) {
            c.u += step.u;
            c.r += step.r;
            c.m += step.m;
            c.v += step.v;
            c.t += step.t;
            c.o += step.o;
            c.w += step.w;
        }
    }

    storeState(*this, 0, left);
    storeState(*this, 1, right);
    iterationsSolved += rounds;
    samplesSolved += static_cast<uint64_t>(channelCount * halfBandFactor * length);
    co.u.current = c.u;
    co.r.current = c.r;
    co.m.current = c.m;
    co.v.current = c.v;
    co.t.current = c.t;
    co.o.current = c.o;
    co.w.current = c.w;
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
        filterSegment(j, length);
        j += length;
    }

    firDown.decimate(out4, down2, halfBandFactor * frames);
    downsampler.downsample(output, down2, frames);
    needsInit = false;
}

} // namespace synth
