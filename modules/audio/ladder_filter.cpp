// Ladder engine: control evaluation, the fourteen output mixes and the oversampled loop.
#include "modules/audio/ladder_filter.h"

#include <cmath>
#include <numbers>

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
    for (int i = 0; i < coefficientCount; ++i) {
        if (rampLength == 0)
            ramps[i]->set(values[i]);
        else
            ramps[i]->rampTo(values[i], rampLength);
    }
}

LadderFilter::Coefficients LadderFilter::filterChannel(int channel, int start, int length,
                                                       const Coefficients& from)
{
    // Locals keep the loop in registers; the coefficient sequence is the same for both
    // channels, so running them one after the other changes no bit.
    double g = from.g.current, r = from.r.current, p3 = from.p3.current;
    double a = from.a.current, b = from.b.current, c = from.c.current;
    double d = from.d.current, e = from.e.current, k = from.k.current;
    const double gStep = from.g.increment, rStep = from.r.increment, p3Step = from.p3.increment;
    const double aStep = from.a.increment, bStep = from.b.increment, cStep = from.c.increment;
    const double dStep = from.d.increment, eStep = from.e.increment, kStep = from.k.increment;
    const double w0 = ladderMixWeights[0], w1 = ladderMixWeights[1], w2 = ladderMixWeights[2];
    const double w3 = ladderMixWeights[3], w4 = ladderMixWeights[4];
    double s0 = stageState[0][channel], s1 = stageState[1][channel];
    double s2 = stageState[2][channel], s3 = stageState[3][channel];
    const float* in = upsampled.channelData[channel] + start;
    float* out = filtered.channelData[channel] + start;

    for (int i = 0; i < length; ++i) {
        const double x = static_cast<double>(in[i]);
        // Solves u = x - 4k y4 without a delay in the loop.
        const double u =
            x - feedbackPerResonance * k * (d * x + c * s0 + b * s1 + a * s2 + p3 * s3) / e;
        double v = g * (u - (g * u + s0) * r);
        const double y1 = s0 + v;
        s0 = limited(y1 + v, -stageOneLimit, stageOneLimit);
        v = g * (y1 - (g * y1 + s1) * r);
        const double y2 = s1 + v;
        s1 = y2 + v;
        v = g * (y2 - (g * y2 + s2) * r);
        const double y3 = s2 + v;
        s2 = y3 + v;
        v = g * (y3 - (g * y3 + s3) * r);
        const double y4 = s3 + v;
        s3 = saturationDepth * std::tanh(saturationSlope * (y4 + v));
        // The order of the terms is part of the result.
        out[i] = static_cast<float>(w2 * y2 + w4 * y4 + w3 * y3 + w0 * u + w1 * y1);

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

    stageState[0][channel] = s0;
    stageState[1][channel] = s1;
    stageState[2][channel] = s2;
    stageState[3][channel] = s3;
    Coefficients reached = from;
    reached.g.current = g;
    reached.r.current = r;
    reached.p3.current = p3;
    reached.a.current = a;
    reached.b.current = b;
    reached.c.current = c;
    reached.d.current = d;
    reached.e.current = e;
    reached.k.current = k;
    return reached;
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
        Coefficients reached = coefficients;
        for (int channel = 0; channel < channelCount; ++channel)
            reached = filterChannel(channel, j, length, coefficients);
        coefficients = reached;
        j += length;
    }

    downsampler.downsample(output, filtered, frames);
    needsInit = false;
}

} // namespace synth
