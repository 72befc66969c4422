// Ladder engine: control evaluation, the fourteen output mixes and the oversampled loop.
#include "modules/audio/ladder_filter.h"

#include <cmath>
#include <numbers>

#include "framework/exp2_of.h"
#include "framework/hyperbolic_tangent.h"
#include "framework/lanes.h"
#include "framework/numeric.h"
#include "framework/trigonometric.h"

// The loop's helper lambdas return lanes wider than the build's registers when voices run side by
// side; they are local to this file, so the calling convention such types would have between
// differently built files never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace synth {

namespace {

// Cutoff notes map to Hz by equal temperament around note 69 = 440 Hz: note 81 gives 2^((81 - 69)
// / 12) × 440 = 880 Hz, note 57 gives 220 Hz.
constexpr double referenceNote = 69.0;
constexpr double referenceHz = 440.0;
constexpr double octavesPerSemitone = 0.08333333333333333;
constexpr double lowestCutoffHz = 20.0;
constexpr double highestCutoffHz = 20000.0;
// Loop feedback is 4k, so resonance 1 is the largest feedback the clamp in ladderResonance lets
// through.
constexpr double feedbackPerResonance = 4.0;
// Only the stored first-stage memory is limited; the value passed on to stage 2 is not.
constexpr double stageOneLimit = 1.414;
// The last stage's memory saturates as saturationDepth × tanh(x / saturationDepth).
constexpr double saturationDepth = 2.0;
// 0.5 is 1 / saturationDepth, which makes depth × tanh(slope × x) the saturationDepth × tanh(x /
// saturationDepth) named above; changing one constant alone breaks that.
constexpr double saturationSlope = 0.5;
// Each block frame becomes two loop samples: segment lengths are doubled, and control frames are
// halved back.
constexpr int oversampling = 2;

// Poles of the low-pass and high-pass parts of each mix, filter types 9 to 22 in order. The
// weights follow from them: (1 - z)^high applied from stage `low` on, with z one more stage.
struct MixShape {
    int lowPoles;
    int highPoles;
};
// Indexed by filterType - firstMixType. In every entry lowPoles + highPoles is at most 4, so
// setLadderMode's highest tap index stays below mixTapCount.
constexpr MixShape mixShapes[LadderFilter::lastMixType - LadderFilter::firstMixType + 1] = {
    {1, 0}, {2, 0}, {3, 0}, {4, 0}, // low-pass, 1 to 4 poles
    {0, 1}, {0, 2}, {0, 3}, {0, 4}, // high-pass, 1 to 4 poles
    {1, 1}, {2, 1}, {3, 1},         // band-pass with one high-pass pole
    {1, 2}, {2, 2},                 // band-pass with two
    {1, 3},                         // band-pass with three
};

// Multiplicative form of n choose k; k = 0 returns 1. Example: binomial(4, 2) runs 1 × 3 / 1 = 3,
// then 3 × 4 / 2 = 6.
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

// The modulation is added first, then the Voice pitch, then the base note. Example: no modulation,
// no tracking, cutoffNote 57 gives 2^-1 × 440 = 220 Hz. A note far above 135 clamps to 20000 Hz.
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

// Weights are signed binomials C(high, i), placed from tap `low` upward. Example: type 18 {2, 1}
// gives w2 = 1 and w3 = -1, so the output is y2 - y3. Type 16 {0, 4} gives 1, -4, 6, -4, 1 on
// u..y4.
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
    // Runs for every type, so even an out-of-range type clears the stages and forces a direct
    // coefficient set on the next render.
    resetLadder();
}

void LadderFilter::evaluateControls(const LadderControls& controls, int frame, int32_t rampLength)
{
    const double f = ladderCutoffHz(controls, frame, cutoffNote, keyTracking);
    const double k = ladderResonance(controls, frame, resonance);
    // This is the prewarped integrator gain. The lambda only builds the value; cutoffTangent
    // decides when it is recomputed.
    const double g = cutoffTangent(f, sampleRate, [](double hz, double rate) {
        return tanOf(std::numbers::pi * hz / (2.0 * rate));
    });
    const double h = 1.0 + g;
    const double h2 = h * h;
    const double g2 = g * g;
    const double g4 = g2 * g2;
    // Position i of values pairs with ramps[i], in the same order as the comments on Coefficients.
    // Reordering either list silently swaps coefficients.
    const double values[] = {
        g, 1.0 / h, h2 * h, g * h2, g2 * h, g2 * g, g4, feedbackPerResonance * k * g4 + h2 * h2, k};
    RampedValue* ramps[] = {&coefficients.g, &coefficients.r, &coefficients.p3,
                            &coefficients.a, &coefficients.b, &coefficients.c,
                            &coefficients.d, &coefficients.e, &coefficients.k};
    moveRamps(ramps, values, coefficientCount, rampLength);
}

// rampTo takes its increment from the ramp's current value. A glide therefore starts wherever the
// previous segment's loop left that coefficient, not from its old target.
void moveRamps(RampedValue* const* ramps, const double* values, int count, int32_t rampLength)
{
    for (int i = 0; i < count; ++i) {
        if (rampLength == 0)
            ramps[i]->set(values[i]);
        else
            ramps[i]->rampTo(values[i], rampLength);
    }
}

// Gathers each lane's coefficients, increments, weights and stages into Lanes values, runs the
// loop, then writes stages and current coefficients back through the lane pointers.
template <typename Lanes> void runLadderSegment(const LadderLane* lanes, int start, int length)
{
    constexpr int count = laneCount<Lanes>;
    const auto gather = [&](auto value) {
        double values[count];
        for (int l = 0; l < count; ++l)
            values[l] = value(lanes[l]);
        return lanesFrom<Lanes>(values);
    };
    using Ramp = RampedValue LadderFilter::Coefficients::*;
    const auto current = [&](Ramp ramp) {
        return gather([&](const LadderLane& lane) { return (lane.coefficients->*ramp).current; });
    };
    const auto increment = [&](Ramp ramp) {
        return gather([&](const LadderLane& lane) { return (lane.coefficients->*ramp).increment; });
    };
    using Co = LadderFilter::Coefficients;
    Lanes g = current(&Co::g), r = current(&Co::r), p3 = current(&Co::p3);
    Lanes a = current(&Co::a), b = current(&Co::b), c = current(&Co::c);
    Lanes d = current(&Co::d), e = current(&Co::e), k = current(&Co::k);
    const Lanes gStep = increment(&Co::g), rStep = increment(&Co::r);
    const Lanes p3Step = increment(&Co::p3), aStep = increment(&Co::a);
    const Lanes bStep = increment(&Co::b), cStep = increment(&Co::c);
    const Lanes dStep = increment(&Co::d), eStep = increment(&Co::e);
    const Lanes kStep = increment(&Co::k);
    const auto weight = [&](int tap) {
        return gather([&](const LadderLane& lane) { return lane.mixWeights[tap]; });
    };
    // Mix weights stay fixed within a segment; only setLadderMode changes them.
    const Lanes w0 = weight(0), w1 = weight(1), w2 = weight(2), w3 = weight(3), w4 = weight(4);
    const auto stage = [&](int i) {
        return gather([&](const LadderLane& lane) { return *lane.stages[i]; });
    };
    Lanes s0 = stage(0), s1 = stage(1), s2 = stage(2), s3 = stage(3);
    const Lanes feedback(feedbackPerResonance);
    const Lanes lowest(-stageOneLimit);
    const Lanes highest(stageOneLimit);
    const Lanes slope(saturationSlope);
    const Lanes depth(saturationDepth);
    const float* inputs[count];
    float* outputs[count];
    for (int l = 0; l < count; ++l) {
        inputs[l] = lanes[l].input;
        outputs[l] = lanes[l].output;
    }

    // Loop indices are oversampled samples; input and output are the upsampled and filtered
    // buffers.
    for (int i = start; i < start + length; ++i) {
        const Lanes x = widenedFrom<Lanes>(inputs, i);
        // Solves u = x - 4k y4 without a delay in the loop.
        const Lanes u = x - feedback * k * (d * x + c * s0 + b * s1 + a * s2 + p3 * s3) / e;
        // Each stage is a trapezoidal integrator: v = g(in - (g·in + s)/(1 + g)), the output is s
        // + v, and the new memory is output + v.
        Lanes v = g * (u - (g * u + s0) * r);
        const Lanes y1 = s0 + v;
        s0 = limitedTo(y1 + v, lowest, highest);
        v = g * (y1 - (g * y1 + s1) * r);
        const Lanes y2 = s1 + v;
        s1 = y2 + v;
        v = g * (y2 - (g * y2 + s2) * r);
        const Lanes y3 = s2 + v;
        s2 = y3 + v;
        v = g * (y3 - (g * y3 + s3) * r);
        const Lanes y4 = s3 + v;
        s3 = depth * hyperbolicTangent(slope * (y4 + v));
        // The order of the terms is part of the result.
        storeNarrowed(w2 * y2 + w4 * y4 + w3 * y3 + w0 * u + w1 * y1, outputs, i);
        // Every coefficient steps once per sample. After `length` samples it reaches the target
        // set by rampTo, up to rounding, since increment = (target - current) / length.
        g += gStep;
        r += rStep;
        p3 += p3Step;
        a += aStep;
        b += bStep;
        c += cStep;
        d += dStep;
        e += eStep;
        k += kStep;
    }

    // Both channels of one filter share one Coefficients and compute identical values, so the
    // second lane's write-back repeats the first's.
    for (int l = 0; l < count; ++l) {
        const LadderLane& lane = lanes[l];
        *lane.stages[0] = laneValue(s0, l);
        *lane.stages[1] = laneValue(s1, l);
        *lane.stages[2] = laneValue(s2, l);
        *lane.stages[3] = laneValue(s3, l);
        Co& co = *lane.coefficients;
        co.g.current = laneValue(g, l);
        co.r.current = laneValue(r, l);
        co.p3.current = laneValue(p3, l);
        co.a.current = laneValue(a, l);
        co.b.current = laneValue(b, l);
        co.c.current = laneValue(c, l);
        co.d.current = laneValue(d, l);
        co.e.current = laneValue(e, l);
        co.k.current = laneValue(k, l);
    }
}

// The template is defined only in this file, so only these four lane types can be used by callers
// elsewhere.
template void runLadderSegment<double>(const LadderLane*, int, int);
template void runLadderSegment<DoubleLanes<2>>(const LadderLane*, int, int);
// Two and four voices' channels side by side, for voices that render in lock-step.
template void runLadderSegment<DoubleLanes<4>>(const LadderLane*, int, int);
template void runLadderSegment<DoubleLanes<8>>(const LadderLane*, int, int);

// Channel ch runs in lane ch. Both lanes point at the same coefficients but keep separate stage
// memories.
void LadderFilter::filterSegment(int start, int length)
{
    LadderLane lanes[channelCount];
    for (int ch = 0; ch < channelCount; ++ch) {
        lanes[ch] = {
            &coefficients,
            {&stageState[0][ch], &stageState[1][ch], &stageState[2][ch], &stageState[3][ch]},
            ladderMixWeights,
            upsampled.channelData[ch],
            filtered.channelData[ch]};
    }
    // The two channels are independent chains, side by side in the lanes.
    runLadderSegment<DoubleLanes<channelCount>>(lanes, start, length);
}

// The input is consumed by upsampling before anything is written, which is why output may be the
// same buffer as input.
void LadderFilter::render(AudioBuffer& input, AudioBuffer& output, int frames, SegmentPlan plan,
                          const LadderControls& controls)
{
    upsampler.upsample(upsampled, input, frames);
    // After a reset, the coefficients are set straight to their frame-0 values so the first
    // segment glides from there, not from stale or zeroed ramps.
    if (needsInit)
        evaluateControls(controls, 0, 0);

    int j = 0;
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int length = oversampling * plan.segmentLength;
        // Controls are read at the segment's end, in block frames. Example: segmentLength 32 gives
        // length 64, read at frames 32, then (64 + 64) / 2 = 64, and so on.
        evaluateControls(controls, (j + length) / oversampling, length);
        filterSegment(j, length);
        j += length;
    }

    downsampler.downsample(output, filtered, frames);
    // Cleared only after a full render, so a reset between renders still triggers the direct set.
    needsInit = false;
}

} // namespace synth
