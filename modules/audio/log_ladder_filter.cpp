// Log-domain ladder engine: resampling chain, control evaluation and the per-sample solver.
#include "modules/audio/log_ladder_filter.h"

#include <bit>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/hyperbolic_tangent.h"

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
    solver.lx = std::log(entry > logFloor ? entry : logFloor);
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
    const double z0 = q.lx - feedbackPerResonance * c.w * std::log(qa < logFloor ? logFloor : qa);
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
    const double u = std::tan(std::numbers::pi * f / fs4);
    const double r = std::tan(inputHighpassRadians / fs4);
    const double m = std::tan(feedbackHighpassRadians / fs4);
    const double values[coefficientCount] = {
        u, r, m, 1.0 / (1.0 + u), 1.0 / (1.0 + r), 1.0 / (1.0 + m), w};
    RampedValue* ramps[coefficientCount] = {&coefficients.u, &coefficients.r, &coefficients.m,
                                            &coefficients.v, &coefficients.t, &coefficients.o,
                                            &coefficients.w};
    moveRamps(ramps, values, coefficientCount, rampLength);
}

#if defined(__SSE2__)

namespace {

// Both channels in the two lanes of one register; every lane operation is the scalar one.
struct Lanes {
    __m128d v;
};

inline Lanes operator+(Lanes a, Lanes b)
{
    return {_mm_add_pd(a.v, b.v)};
}
inline Lanes operator-(Lanes a, Lanes b)
{
    return {_mm_sub_pd(a.v, b.v)};
}
inline Lanes operator*(Lanes a, Lanes b)
{
    return {_mm_mul_pd(a.v, b.v)};
}
inline Lanes operator/(Lanes a, Lanes b)
{
    return {_mm_div_pd(a.v, b.v)};
}
inline Lanes both(double value)
{
    return {_mm_set1_pd(value)};
}
inline Lanes pair(double first, double second)
{
    return {_mm_set_pd(second, first)};
}
inline double firstOf(Lanes a)
{
    return _mm_cvtsd_f64(a.v);
}
inline double secondOf(Lanes a)
{
    return _mm_cvtsd_f64(_mm_unpackhi_pd(a.v, a.v));
}
// mask ? a : b, lane by lane.
inline Lanes select(__m128d mask, Lanes a, Lanes b)
{
    return {_mm_or_pd(_mm_and_pd(mask, a.v), _mm_andnot_pd(mask, b.v))};
}

constexpr int firstLane = 1;
constexpr int secondLane = 2;
constexpr int bothLanes = firstLane | secondLane;

} // namespace

void LogLadderFilter::filterSegment(int start, int length)
{
    Coefficients& co = coefficients;
    // Each coefficient sits in both lanes; both lanes add the same increment, so they stay equal
    // and equal to the scalar ramp.
    Lanes u = both(co.u.current), r = both(co.r.current), m = both(co.m.current);
    Lanes v = both(co.v.current), t = both(co.t.current), o = both(co.o.current);
    Lanes w = both(co.w.current);
    const Lanes uStep = both(co.u.increment), rStep = both(co.r.increment);
    const Lanes mStep = both(co.m.increment), vStep = both(co.v.increment);
    const Lanes tStep = both(co.t.increment), oStep = both(co.o.increment);
    const Lanes wStep = both(co.w.increment);
    const Lanes one = both(1.0);
    const Lanes floorLanes = both(logFloor);
    const Lanes feedback = both(feedbackPerResonance);
    const Lanes scale = both(outputScale);
    const Lanes drive = both(outputDrive);
    const Lanes tolerance = both(convergenceTolerance);
    const __m128d signBits = _mm_set1_pd(-0.0);

    Lanes s0 = {_mm_loadu_pd(stageState[0])};
    Lanes s1 = {_mm_loadu_pd(stageState[1])};
    Lanes s2 = {_mm_loadu_pd(stageState[2])};
    Lanes s3 = {_mm_loadu_pd(stageState[3])};
    Lanes previous = {_mm_loadu_pd(previousOutput)};
    Lanes inputHighpass = {_mm_loadu_pd(inputHighpassState)};
    Lanes feedbackHighpass = {_mm_loadu_pd(feedbackHighpassState)};
    const float* inLeft = up4.channelData[0];
    const float* inRight = up4.channelData[1];
    float* outLeft = out4.channelData[0];
    float* outRight = out4.channelData[1];
    uint64_t rounds = 0;

    for (int k = halfBandFactor * start; k < halfBandFactor * (start + length); ++k) {
        const Lanes x = {
            _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(inLeft + k), _mm_load_ss(inRight + k)))};
        const Lanes h = r * (x - (r * x + inputHighpass) * t);
        const Lanes lo = inputHighpass + h;
        inputHighpass = h + lo;
        const Lanes entry = x - lo + one;
        const Lanes entryFloored = select(_mm_cmpgt_pd(entry.v, floorLanes.v), entry, floorLanes);
        const Lanes lx = pair(std::log(firstOf(entryFloored)), std::log(secondOf(entryFloored)));
        const Lanes fourW = feedback * w;

        // A lane that has stopped keeps its guess, so running the round again on it reproduces
        // its last values bit for bit; only its logarithm is not taken again (the argument is the
        // same) and its round count stays. So no value needs to be held per lane but the guess.
        Lanes y = previous;
        Lanes logQ = both(0.0);
        Lanes e{}, lp{}, y0{}, a0{}, y1{}, a1{}, y2{}, a2{}, y3{}, a3{}, yNew{};
        int iterations[channelCount] = {0, 0};
        int running = bothLanes;
        while (running != 0) {
            e = y - (m * y + feedbackHighpass) * o;
            lp = feedbackHighpass + m * e;
            const Lanes qa = y - lp + one;
            const Lanes q = select(_mm_cmplt_pd(qa.v, floorLanes.v), floorLanes, qa);
            double logFirst = firstOf(logQ);
            double logSecond = secondOf(logQ);
            if ((running & firstLane) != 0) {
                logFirst = std::log(firstOf(q));
                iterations[0] += 1;
            }
            if ((running & secondLane) != 0) {
                logSecond = std::log(secondOf(q));
                iterations[1] += 1;
            }
            logQ = pair(logFirst, logSecond);
            const Lanes z0 = lx - fourW * logQ;
            a0 = z0 - (u * z0 + s0) * v;
            y0 = s0 + u * a0;
            a1 = y0 - (u * y0 + s1) * v;
            y1 = s1 + u * a1;
            a2 = y1 - (u * y1 + s2) * v;
            y2 = s2 + u * a2;
            a3 = y2 - (u * y2 + s3) * v;
            y3 = s3 + u * a3;
            yNew = scale * Lanes{hyperbolicTangentLanes((drive * y3).v)};

            // Divided by the signed output: a negative one ends at once, zero (0 / 0) never
            // does.
            const Lanes change = {_mm_andnot_pd(signBits, (yNew - y).v)};
            const int converged = _mm_movemask_pd(_mm_cmplt_pd((change / yNew).v, tolerance.v));
            // A round that returns its own guess bit for bit would repeat itself exactly until
            // the cap, so the remaining rounds are counted, not run.
            int stopped = converged;
            for (int lane = 0; lane < channelCount; ++lane) {
                const int bit = 1 << lane;
                if ((running & bit) == 0)
                    continue;
                if (iterations[lane] == maxIterations) {
                    stopped |= bit;
                } else if ((stopped & bit) == 0 &&
                           std::bit_cast<uint64_t>(lane == 0 ? firstOf(yNew) : secondOf(yNew)) ==
                               std::bit_cast<uint64_t>(lane == 0 ? firstOf(y) : secondOf(y))) {
                    iterations[lane] = maxIterations;
                    stopped |= bit;
                }
            }
            running &= ~stopped;
            const __m128d stillRunning = _mm_castsi128_pd(_mm_set_epi64x(
                (running & secondLane) != 0 ? -1 : 0, (running & firstLane) != 0 ? -1 : 0));
            y = select(stillRunning, yNew, y);
        }

        feedbackHighpass = lp + m * e;
        s0 = y0 + u * a0;
        s1 = y1 + u * a1;
        s2 = y2 + u * a2;
        s3 = y3 + u * a3;
        previous = yNew;
        const __m128 narrowed = _mm_cvtpd_ps((yNew * drive).v);
        _mm_store_ss(outLeft + k, narrowed);
        _mm_store_ss(outRight + k, _mm_shuffle_ps(narrowed, narrowed, _MM_SHUFFLE(1, 1, 1, 1)));
        rounds += static_cast<uint64_t>(iterations[0] + iterations[1]);
        // Both four-times samples of a double-rate position share the coefficients.
        if (k % halfBandFactor == halfBandFactor - 1) {
            u = u + uStep;
            r = r + rStep;
            m = m + mStep;
            v = v + vStep;
            t = t + tStep;
            o = o + oStep;
            w = w + wStep;
        }
    }

    _mm_storeu_pd(stageState[0], s0.v);
    _mm_storeu_pd(stageState[1], s1.v);
    _mm_storeu_pd(stageState[2], s2.v);
    _mm_storeu_pd(stageState[3], s3.v);
    _mm_storeu_pd(previousOutput, previous.v);
    _mm_storeu_pd(inputHighpassState, inputHighpass.v);
    _mm_storeu_pd(feedbackHighpassState, feedbackHighpass.v);
    iterationsSolved += rounds;
    samplesSolved += static_cast<uint64_t>(channelCount * halfBandFactor * length);
    co.u.current = firstOf(u);
    co.r.current = firstOf(r);
    co.m.current = firstOf(m);
    co.v.current = firstOf(v);
    co.t.current = firstOf(t);
    co.o.current = firstOf(o);
    co.w.current = firstOf(w);
}

#else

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

#endif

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
