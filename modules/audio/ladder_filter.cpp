// Ladder engine: control evaluation, the fourteen output mixes and the oversampled loop.
#include "modules/audio/ladder_filter.h"

#include <cmath>
#include <numbers>

#include "framework/hyperbolic_tangent.h"
#include "framework/numeric.h"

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
    const double hz = std::pow(2.0, (note - referenceNote) * octavesPerSemitone) * referenceHz;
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
    const double g = std::tan(std::numbers::pi * f / (2.0 * sampleRate));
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
