// Ladder engine: control evaluation, the fourteen output mixes and the oversampled loop.
#include "modules/audio/ladder_filter.h"

#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/exp2_of.h"
#include "framework/hyperbolic_tangent.h"
#include "framework/numeric.h"
#include "framework/trigonometric.h"

namespace synth {

namespace {

constexpr double referenceNote = 69.0;
constexpr double referenceHz = 440.0;
constexpr double octavesPerSemitone = 0.08333333333333333;
constexpr double lowestCutoffHz = 20.0;
constexpr double highestCutoffHz = 20000.0;
constexpr double feedbackPerResonance = 4.0;
// Only the stored first-stage memory is limited; the value passed on to stage 2 is not.
constexpr double stageOneLimit = 1.414;
// The last stage's memory saturates as saturationDepth × tanh(x / saturationDepth).
constexpr double saturationDepth = 2.0;
constexpr double saturationSlope = 0.5;
constexpr int oversampling = 2;

// Poles of the low-pass and high-pass parts of each mix, filter types 9 to 22 in order. The
// weights follow from them: (1 - z)^high applied from stage `low` on, with z one more stage.
struct MixShape {
    int lowPoles;
    int highPoles;
};
constexpr MixShape mixShapes[LadderFilter::lastMixType - LadderFilter::firstMixType + 1] = {
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, // low-pass, 1 to 4 poles
    {0, 1}, {0, 2}, {0, 3}, {0, 4}, // high-pass, 1 to 4 poles
    {1, 1}, {2, 1}, {3, 1},         // band-pass with one high-pass pole
    {1, 2}, {2, 2},                 // band-pass with two
    {1, 3},                         // band-pass with three
};

double binomial(int n, int k)
{
    double result = 1.0;
    for (int i = 1; i <= k; ++i)
        result = result * (n - k + i) / i;
    return result;
}

double limited(double value, double lowest, double highest)
{
    return value < lowest ? lowest : lesserOfDouble(value, highest);
}

} // namespace

double ladderCutoffHz(const LadderControls& controls, int frame, double cutoffNote,
                      bool keyTracking)
{
    const float modulation = controls.cutoff->modulatedValue(frame, true);
    double note = static_cast<double>(modulation);
    if (keyTracking && controls.pitch != nullptr)
        note = static_cast<double>(controls.pitch->controlValueAt(frame)) + note;
    note = note + cutoffNote;
    const double hz = exp2Of((note - referenceNote) * octavesPerSemitone) * referenceHz;
    return limited(hz, lowestCutoffHz, highestCutoffHz);
}

double ladderResonance(const LadderControls& controls, int frame, double baseResonance)
{
    const double k =
        static_cast<double>(controls.resonance->modulatedValue(frame, true)) + baseResonance;
    return limited(k, 0.0, 1.0);
}

LadderFilter::LadderFilter(bool keyTrackingEnabled) : keyTracking(keyTrackingEnabled)
{
    upsampled.allocate(channelCount, oversampledFrames);
    filtered.allocate(channelCount, oversampledFrames);
    upsampler.designHalfBand();
    downsampler.designHalfBand();
    resetLadder();
}

void LadderFilter::resetLadder()
{
    for (auto& stage : stageState)
        for (double& s : stage)
            s = 0.0;
    upsampler.resetState();
    downsampler.resetState();
    needsInit = true;
}

void LadderFilter::setLadderMode(int filterType)
{
    if (filterType >= firstMixType && filterType <= lastMixType) {
        const MixShape shape = mixShapes[filterType - firstMixType];
        for (double& w : ladderMixWeights)
            w = 0.0;
        for (int i = 0; i <= shape.highPoles; ++i) {
            const double sign = i % 2 == 0 ? 1.0 : -1.0;
            ladderMixWeights[shape.lowPoles + i] = sign * binomial(shape.highPoles, i);
        }
    }
    resetLadder();
}

void LadderFilter::evaluateControls(const LadderControls& controls, int frame, int32_t rampLength)
{
    const double f = ladderCutoffHz(controls, frame, cutoffNote, keyTracking);
    const double k = ladderResonance(controls, frame, resonance);
    const double g = tanOf(std::numbers::pi * f / (2.0 * sampleRate));
    const double h = 1.0 + g;
    const double h2 = h * h;
    const double g2 = g * g;
    const double g4 = g2 * g2;
    const double values[] = {
        g, 1.0 / h, h2 * h, g * h2, g2 * h, g2 * g, g4, feedbackPerResonance * k * g4 + h2 * h2, k};
    RampedValue* ramps[] = {&coefficients.g, &coefficients.r, &coefficients.p3,
                            &coefficients.a, &coefficients.b, &coefficients.c,
                            &coefficients.d, &coefficients.e, &coefficients.k};
    moveRamps(ramps, values, coefficientCount, rampLength);
}

void moveRamps(RampedValue* const* ramps, const double* values, int count, int32_t rampLength)
{
    for (int i = 0; i < count; ++i) {
        if (rampLength == 0)
            ramps[i]->set(values[i]);
        else
            ramps[i]->rampTo(values[i], rampLength);
    }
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

// limited(): value < lowest ? lowest : (highest < value ? highest : value), lane by lane, NaN
// passing through as it does there.
inline Lanes limitedLanes(Lanes value, Lanes lowest, Lanes highest)
{
    const __m128d below = _mm_cmplt_pd(value.v, lowest.v);
    const __m128d above = _mm_cmplt_pd(highest.v, value.v);
    const __m128d upper = _mm_or_pd(_mm_and_pd(above, highest.v), _mm_andnot_pd(above, value.v));
    return {_mm_or_pd(_mm_and_pd(below, lowest.v), _mm_andnot_pd(below, upper))};
}

} // namespace

void LadderFilter::filterSegment(int start, int length)
{
    Coefficients& co = coefficients;
    // Each coefficient sits in both lanes; both lanes add the same increment, so they stay equal
    // and equal to the scalar ramp.
    Lanes g = both(co.g.current), r = both(co.r.current), p3 = both(co.p3.current);
    Lanes a = both(co.a.current), b = both(co.b.current), c = both(co.c.current);
    Lanes d = both(co.d.current), e = both(co.e.current), k = both(co.k.current);
    const Lanes gStep = both(co.g.increment), rStep = both(co.r.increment);
    const Lanes p3Step = both(co.p3.increment), aStep = both(co.a.increment);
    const Lanes bStep = both(co.b.increment), cStep = both(co.c.increment);
    const Lanes dStep = both(co.d.increment), eStep = both(co.e.increment);
    const Lanes kStep = both(co.k.increment);
    const Lanes feedback = both(feedbackPerResonance);
    const Lanes lowest = both(-stageOneLimit);
    const Lanes highest = both(stageOneLimit);
    const Lanes slope = both(saturationSlope);
    const Lanes depth = both(saturationDepth);
    const Lanes w0 = both(ladderMixWeights[0]), w1 = both(ladderMixWeights[1]);
    const Lanes w2 = both(ladderMixWeights[2]), w3 = both(ladderMixWeights[3]);
    const Lanes w4 = both(ladderMixWeights[4]);
    Lanes s0 = {_mm_loadu_pd(stageState[0])};
    Lanes s1 = {_mm_loadu_pd(stageState[1])};
    Lanes s2 = {_mm_loadu_pd(stageState[2])};
    Lanes s3 = {_mm_loadu_pd(stageState[3])};
    const float* inLeft = upsampled.channelData[0];
    const float* inRight = upsampled.channelData[1];
    float* outLeft = filtered.channelData[0];
    float* outRight = filtered.channelData[1];

    for (int i = start; i < start + length; ++i) {
        const Lanes x = {
            _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(inLeft + i), _mm_load_ss(inRight + i)))};
        // Solves u = x - 4k y4 without a delay in the loop.
        const Lanes u = x - feedback * k * (d * x + c * s0 + b * s1 + a * s2 + p3 * s3) / e;
        Lanes v = g * (u - (g * u + s0) * r);
        const Lanes y1 = s0 + v;
        s0 = limitedLanes(y1 + v, lowest, highest);
        v = g * (y1 - (g * y1 + s1) * r);
        const Lanes y2 = s1 + v;
        s1 = y2 + v;
        v = g * (y2 - (g * y2 + s2) * r);
        const Lanes y3 = s2 + v;
        s2 = y3 + v;
        v = g * (y3 - (g * y3 + s3) * r);
        const Lanes y4 = s3 + v;
        s3 = depth * Lanes{hyperbolicTangentLanes((slope * (y4 + v)).v)};
        // The order of the terms is part of the result.
        const Lanes mixed = w2 * y2 + w4 * y4 + w3 * y3 + w0 * u + w1 * y1;
        const __m128 narrowed = _mm_cvtpd_ps(mixed.v);
        _mm_store_ss(outLeft + i, narrowed);
        _mm_store_ss(outRight + i, _mm_shuffle_ps(narrowed, narrowed, _MM_SHUFFLE(1, 1, 1, 1)));
        g = g + gStep;
        r = r + rStep;
        p3 = p3 + p3Step;
        a = a + aStep;
        b = b + bStep;
        c = c + cStep;
        d = d + dStep;
        e = e + eStep;
        k = k + kStep;
    }

    _mm_storeu_pd(stageState[0], s0.v);
    _mm_storeu_pd(stageState[1], s1.v);
    _mm_storeu_pd(stageState[2], s2.v);
    _mm_storeu_pd(stageState[3], s3.v);
    co.g.current = _mm_cvtsd_f64(g.v);
    co.r.current = _mm_cvtsd_f64(r.v);
    co.p3.current = _mm_cvtsd_f64(p3.v);
    co.a.current = _mm_cvtsd_f64(a.v);
    co.b.current = _mm_cvtsd_f64(b.v);
    co.c.current = _mm_cvtsd_f64(c.v);
    co.d.current = _mm_cvtsd_f64(d.v);
    co.e.current = _mm_cvtsd_f64(e.v);
    co.k.current = _mm_cvtsd_f64(k.v);
}

#else

namespace {

// Current values of the nine coefficients, or their increments, in loop order.
struct LoopValues {
    double g, r, p3, a, b, c, d, e, k;
};

struct StageMemories {
    double s0, s1, s2, s3;
};

// What one channel's loop computes before its last stage saturates.
struct StageOutputs {
    double u, y1, y2, y3, y4;
    double saturationInput;
};

// One oversampled sample of one channel up to the saturation, which the caller applies to both
// channels at once; the arithmetic and its order are the contract.
inline StageOutputs ladderStages(double x, const LoopValues& q, StageMemories& s)
{
    // Solves u = x - 4k y4 without a delay in the loop.
    const double u = x - feedbackPerResonance * q.k *
                             (q.d * x + q.c * s.s0 + q.b * s.s1 + q.a * s.s2 + q.p3 * s.s3) / q.e;
    double v = q.g * (u - (q.g * u + s.s0) * q.r);
    const double y1 = s.s0 + v;
    s.s0 = limited(y1 + v, -stageOneLimit, stageOneLimit);
    v = q.g * (y1 - (q.g * y1 + s.s1) * q.r);
    const double y2 = s.s1 + v;
    s.s1 = y2 + v;
    v = q.g * (y2 - (q.g * y2 + s.s2) * q.r);
    const double y3 = s.s2 + v;
    s.s2 = y3 + v;
    v = q.g * (y3 - (q.g * y3 + s.s3) * q.r);
    const double y4 = s.s3 + v;
    return {u, y1, y2, y3, y4, saturationSlope * (y4 + v)};
}

inline float mixedOutput(const StageOutputs& o, const double* w)
{
    // The order of the terms is part of the result.
    return static_cast<float>(w[2] * o.y2 + w[4] * o.y4 + w[3] * o.y3 + w[0] * o.u + w[1] * o.y1);
}

} // namespace

void LadderFilter::filterSegment(int start, int length)
{
    Coefficients& co = coefficients;
    LoopValues q = {co.g.current, co.r.current, co.p3.current, co.a.current, co.b.current,
                    co.c.current, co.d.current, co.e.current,  co.k.current};
    const LoopValues step = {co.g.increment, co.r.increment, co.p3.increment,
                             co.a.increment, co.b.increment, co.c.increment,
                             co.d.increment, co.e.increment, co.k.increment};
    StageMemories left = {stageState[0][0], stageState[1][0], stageState[2][0], stageState[3][0]};
    StageMemories right = {stageState[0][1], stageState[1][1], stageState[2][1], stageState[3][1]};
    const float* inLeft = upsampled.channelData[0];
    const float* inRight = upsampled.channelData[1];
    float* outLeft = filtered.channelData[0];
    float* outRight = filtered.channelData[1];

    // The two channels are independent chains, side by side so their latencies overlap.
    for (int i = start; i < start + length; ++i) {
        const StageOutputs l = ladderStages(static_cast<double>(inLeft[i]), q, left);
        const StageOutputs r = ladderStages(static_cast<double>(inRight[i]), q, right);
        const DoublePair saturated = hyperbolicTangentPair(l.saturationInput, r.saturationInput);
        left.s3 = saturationDepth * saturated.first;
        right.s3 = saturationDepth * saturated.second;
        outLeft[i] = mixedOutput(l, ladderMixWeights);
        outRight[i] = mixedOutput(r, ladderMixWeights);
        q.g += step.g;
        q.r += step.r;
        q.p3 += step.p3;
        q.a += step.a;
        q.b += step.b;
        q.c += step.c;
        q.d += step.d;
        q.e += step.e;
        q.k += step.k;
    }

    const StageMemories* memories[channelCount] = {&left, &right};
    for (int ch = 0; ch < channelCount; ++ch) {
        stageState[0][ch] = memories[ch]->s0;
        stageState[1][ch] = memories[ch]->s1;
        stageState[2][ch] = memories[ch]->s2;
        stageState[3][ch] = memories[ch]->s3;
    }
    co.g.current = q.g;
    co.r.current = q.r;
    co.p3.current = q.p3;
    co.a.current = q.a;
    co.b.current = q.b;
    co.c.current = q.c;
    co.d.current = q.d;
    co.e.current = q.e;
    co.k.current = q.k;
}

#endif

void LadderFilter::render(AudioBuffer& input, AudioBuffer& output, int frames, SegmentPlan plan,
                          const LadderControls& controls)
{
    upsampler.upsample(upsampled, input, frames);
    if (needsInit)
        evaluateControls(controls, 0, 0);

    int j = 0;
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int length = oversampling * plan.segmentLength;
        evaluateControls(controls, (j + length) / oversampling, length);
        filterSegment(j, length);
        j += length;
    }

    downsampler.downsample(output, filtered, frames);
    needsInit = false;
}

} // namespace synth
