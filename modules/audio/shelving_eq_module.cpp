// Shelving equaliser: coefficients per segment end, the cascades ramping across each segment.
#include "modules/audio/shelving_eq_module.h"

#include <cmath>
#include <numbers>

#include "framework/exp2_of.h"
#include "framework/memory.h"
#include "framework/numeric.h"
#include "framework/trigonometric.h"

namespace synth {

namespace {

// Parameter-input slots; setParameter's index is one more than these, and inputTotal counts the
// four.
enum Input : int { lowGainInput, highGainInput, lowFrequencyInput, highFrequencyInput, inputTotal };

// Section 0 holds the low shelf and section 1 the high shelf.
constexpr int shelfSections = 2;
constexpr int oversampling = 2;
// Corner changes in Hz may move fast; only their de-click decay matters.
constexpr float frequencySlewPerMs = 10000.0f;

constexpr double lowestLowCornerHz = 40.0;
constexpr double highestLowCornerHz = 10000.0;
constexpr double lowestHighCornerHz = 600.0;
constexpr double highestHighCornerHz = 16000.0;

double limit(double v, double lo, double hi)
{
    if (v < lo)
        return lo;
    if (v > hi)
        return hi;
    return v;
}

// Corner in Hz: routes add octaves, the de-click offset acts on the value in Hz.
double cornerAt(const ParameterInput& input, float base, int frame)
{
    // Routes arrive in octaves and scale the Hz sum, so a 1000 Hz corner with +1 octave routed
    // becomes 2000 Hz.
    const double octaves = static_cast<double>(input.modulatedValue(frame, false));
    const double hz = static_cast<double>(base) + static_cast<double>(input.offset) +
                      static_cast<double>(input.slope) * static_cast<double>(frame);
    return exp2Of(octaves) * hz;
}

} // namespace

ShelvingEqModule::ShelvingEqModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 1, inputTotal)
{
    // Counts this module's own pass plus its upsampler's.
    guardPasses = 2; // its own and its upsampler's
    oversampled.allocate(2, oversampledFrames);
    upsampler.designHalfBand();
    downsampler.designHalfBand();
    for (BiquadCascade& cascade : cascades) {
        cascade.clearState();
        cascade.sectionCount = shelfSections;
    }
    // Corners get a fast slew so that large jumps in Hz settle quickly.
    parameters[lowFrequencyInput]->slewPerMs = frequencySlewPerMs;
    parameters[highFrequencyInput]->slewPerMs = frequencySlewPerMs;
}

void ShelvingEqModule::setParameter(int32_t index, float value)
{
    // Maps parameter numbers 1..4 onto the base values; numbers outside 1..4 are ignored.
    float* fields[inputTotal] = {&lowGainDb, &highGainDb, &lowFrequency, &highFrequency};
    if (index < 1 || index > inputTotal)
        return;
    float& field = *fields[index - 1];
    // Must run before the assignment, since it is given the old value still held in field.
    smoothParameterChange(index - 1, value, field);
    field = value;
}

void ShelvingEqModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    // Makes the next render set the sections directly at frame 0 instead of ramping from the
    // previous note's coefficients.
    needsInit = true;
    for (BiquadCascade& cascade : cascades)
        cascade.clearState();
}

bool ShelvingEqModule::isActive(bool commit)
{
    // Activity follows the audio input alone.
    return firstInputActive(commit);
}

void ShelvingEqModule::designShelves(std::array<BiquadSection, maxBiquadSections>& destination,
                                     int frame) const
{
    // Routed dB add to the base gain.
    const double lowGain =
        static_cast<double>(parameters[lowGainInput]->modulatedValue(frame, true)) +
        static_cast<double>(lowGainDb);
    const double highGain =
        static_cast<double>(parameters[highGainInput]->modulatedValue(frame, true)) +
        static_cast<double>(highGainDb);
    const double lowHz = limit(cornerAt(*parameters[lowFrequencyInput], lowFrequency, frame),
                               lowestLowCornerHz, highestLowCornerHz);
    const double highHz = limit(cornerAt(*parameters[highFrequencyInput], highFrequency, frame),
                                lowestHighCornerHz, highestHighCornerHz);
    // The shelves run at twice the module's rate.
    const double oversampledRate = oversampling * static_cast<double>(sampleRate);

    struct Shelf {
        double k;
        double n;
        double d;
    };
    auto shelf = [&](double hz, double gainDb) {
        // Bilinear prewarp at the doubled rate: 1000 Hz at 48 kHz gives k = tan(pi/96), about
        // 0.0327.
        const double k = tanOf(std::numbers::pi * hz / oversampledRate);
        const double v = decibelsToGain(gainDb);
        // A boost puts the gain in the numerator and a cut puts its inverse in the denominator, so
        // -6 dB (v about 0.501) gives d about 1.995 and mirrors a +6 dB boost.
        return v >= 1.0 ? Shelf{k, v, 1.0} : Shelf{k, 1.0, 1.0 / v};
    };

    const Shelf low = shelf(lowHz, lowGain);
    {
        const double k = low.k;
        const double k2 = k * k;
        const double rootN = std::sqrt(2.0 * low.n);
        const double rootD = std::sqrt(2.0 * low.d);
        BiquadSection& s = destination[0];
        // At DC the numerator sums to 4nk² and the denominator to 4dk², giving gain n/d = v; at
        // Nyquist both sum to 4, giving gain 1.
        s.b0 = 1.0 + rootN * k + low.n * k2;
        s.b1 = 2.0 * (low.n * k2 - 1.0);
        s.b2 = 1.0 - rootN * k + low.n * k2;
        s.a0 = 1.0 + rootD * k + low.d * k2;
        s.a1 = 2.0 * (low.d * k2 - 1.0);
        s.a2 = 1.0 - rootD * k + low.d * k2;
        normalizeSection(s);
    }

    const Shelf high = shelf(highHz, highGain);
    {
        const double k = high.k;
        const double k2 = k * k;
        const double rootN = std::sqrt(2.0 * high.n);
        const double rootD = std::sqrt(2.0 * high.d);
        const double rootInverseD = std::sqrt(2.0 / high.d);
        // Dividing the numerator by e and the denominator by f leaves a0 at 1; since f = e/d, the
        // gain is 1 at DC and n/d = v at Nyquist.
        const double e = high.d + rootD * k + k2;
        const double f = 1.0 + rootInverseD * k + k2 / high.d;
        BiquadSection& s = destination[1];
        s.b0 = (high.n + rootN * k + k2) / e;
        s.b1 = 2.0 * (k2 - high.n) / e;
        s.b2 = (high.n - rootN * k + k2) / e;
        s.a0 = 1.0;
        s.a1 = 2.0 * (k2 / high.d - 1.0) / f;
        s.a2 = (1.0 - rootInverseD * k + k2 / high.d) / f;
    }
}

void ShelvingEqModule::render(int32_t frames)
{
    // Runs before the early return so parameter smoothing keeps time while the input is
    // unconnected.
    advanceSmoothing(frames);
    if (!isInputConnected(0)) {
        outputs[0]->clear();
        return;
    }
    AudioBuffer& in = *inputBuffer(0);
    // Added before upsampling so the shelves' feedback does not decay into denormals.
    in.addDenormalGuard();
    upsampler.upsample(oversampled, in, frames);
    const SegmentPlan plan = segmentPlan(frames);
    const int32_t length = plan.segmentLength;
    // Each normal-rate frame is two oversampled samples, so a 16-frame segment spans 32.
    const int32_t oversampledLength = oversampling * length;
    // Both channels get the same designs, so each is computed once; the copies carry the
    // coefficients only, and each cascade keeps its own state.
    BiquadCascade& left = cascades[0];
    BiquadCascade& right = cascades[1];
    // After noteOn, the ramp starts from the frame-0 design rather than from stale coefficients.
    if (needsInit) {
        designShelves(left.sections, 0);
        right.sections = left.sections;
    }
    for (int s = 0; s < plan.segmentCount; ++s) {
        // Aims at the design for the segment's end frame; segment 0 of length 16 targets frame 16.
        designShelves(left.targets, length * (s + 1));
        right.targets = left.targets;
        const int32_t offset = oversampledLength * s;
        float* leftSegment = oversampled.channelData[0] + offset;
        float* rightSegment = oversampled.channelData[1] + offset;
        // Filters in place in the oversampled buffer, which the downsampler then reads.
        BiquadCascade::processPair(left, leftSegment, leftSegment, right, rightSegment,
                                   rightSegment, oversampledLength);
    }
    downsampler.downsample(*outputs[0], oversampled, frames);
    // Cleared only after a connected render, so an unconnected block leaves the pending exact
    // start in place.
    needsInit = false;
}

namespace {

// Numbers 1..4 match setParameter's indices.
constexpr ParameterDescriptor shelvingEqParameters[] = {
    {"lowGain", 1, "dB", 0},
    {"highGain", 2, "dB", 0},
    {"lowFrequency", 3, "Hz", 0},
    {"highFrequency", 4, "Hz", 0},
};
constexpr RouteInputDescriptor shelvingEqRoutes[] = {
    {"lowGain", 1}, {"highGain", 2}, {"lowFrequency", 3}, {"highFrequency", 4}};

} // namespace

// Runs per voice or once per instrument, with one audio input and one output.
constinit const ModuleDescriptor ShelvingEqModule::descriptor = {
    .type = type,
    .name = "shelvingEq",
    .description = "shelving equaliser",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = inputTotal,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
    .parameters = shelvingEqParameters,
    .routeInputs = shelvingEqRoutes,
    .create = createWithOwner<ShelvingEqModule>,
};

} // namespace synth
