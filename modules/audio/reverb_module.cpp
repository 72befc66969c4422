// Reverb: derived tables recomputed only when their parameters change, then the per-frame network.
#include "modules/audio/reverb_module.h"

#include <cmath>
#include <numbers>

#include "framework/audio_buffer.h"
#include "framework/exp2_of.h"
#include "framework/memory.h"
#include "framework/numeric.h"
#include "framework/trigonometric.h"

namespace synth {

namespace {

// Numbered from 1 in this order. The descriptor table below relies on that order for its literal
// indices 3 to 11.
enum Parameter : int32_t {
    roomTypeParameter = 1,
    matrixParameter,
    roomSizeParameter,
    lowDecayParameter,
    highDecayParameter,
    lfoRateParameter,
    depthParameter,
    inputAngleParameter,
    outputAngleParameter,
    dryParameter,
    wetParameter
};

constexpr double pi = std::numbers::pi;
constexpr double twoPi = 2.0 * pi;
constexpr double quarterTurn = pi / 2.0;

// Each delay line holds at least this many seconds. setSampleRate rounds the length up to a power
// of two so positions can wrap with a mask.
constexpr double lineSeconds = 6.0;
constexpr float secondsPerMetre = 0.0030303029f; // about 1 / 330 m/s
constexpr float lengthRatios[ReverbModule::roomTypeCount][ReverbModule::lineCount] = {
    {1.0f, 1.5811f, 2.2177f, 2.7207f},
    {1.0f, 1.4194f, 2.6223f, 2.2401f},
};

// Column of the +1 in each row; every other entry is -1, and the whole is scaled to be
// orthogonal.
constexpr int plusColumns[ReverbModule::matrixTypeCount][ReverbModule::lineCount] = {
    {0, 1, 2, 3}, {1, 2, 3, 0}, {2, 3, 0, 1}, {3, 0, 1, 2}, {1, 0, 3, 2}, {0, 2, 1, 3},
};
// With entries of ±0.5, every row of the 4×4 matrix has unit length (4 × 0.25).
constexpr float matrixScale = 0.5f;

// The decay is counted as 6 dB per halving; the small bias keeps 0 dB/s finite.
constexpr double decibelsPerHalving = -6.0;
// Added to the dB-per-second decay before dividing, so a decay of 0 gives a large finite count of
// halvings instead of a division by zero.
constexpr double decayBias = 0.01;

constexpr double degreesToRadians = 0.01745329052209854; // pi / 180 in single precision
// The four lines sit 90 degrees apart, so line i is panned at 90 i plus the chosen angle.
constexpr double degreesPerLine = 90.0;
constexpr double outputPanScale = 0.5;

// Modulation reaches its target in one interval; moving reads open the damping by up to 1.7x.
constexpr double modulationStepShare = 0.0625;
constexpr double dampingOpening = 0.7;
// x² / (x² + 1e-9) is 0 for a still read and close to 1 once the step is well above about 3e-5, so
// the damping opening acts almost like a switch.
constexpr double dampingOpeningKnee = 1e-9;

// Clearing covers the longest line plus the two frames an interpolated read may reach past it.
constexpr int32_t clearMargin = 3;

} // namespace

ReverbModule::ReverbModule(InstrumentContext* instrument, int slot)
    : Module(nullptr, 1, instrument, slot, type, 1, 1)
{
    // updatePan runs here so the pan gains hold the initial angles even if no angle parameter is
    // ever set.
    guardPasses = 1;
    updatePan();
}

ReverbModule::~ReverbModule()
{
    releaseLines();
}

void ReverbModule::releaseLines()
{
    // Each pointer is nulled after it is freed, so the destructor's call after setSampleRate's
    // reallocation only frees the current lines.
    for (float*& line : lines) {
        freeZeroed(line);
        line = nullptr;
    }
}

void ReverbModule::setParameter(int32_t index, float value)
{
    // Only stores the value and marks what depends on it. Derived tables are rebuilt at the start
    // of the next render. LFO rate, depth, dry and wet gains are read directly in every render.
    switch (index) {
    case roomTypeParameter:
        // Truncated toward zero, so 1.9 selects room type 1.
        roomType = static_cast<int32_t>(value);
        delaysDirty = true;
        decayDirty = true;
        break;
    case matrixParameter:
        matrixType = static_cast<int32_t>(value);
        matrixDirty = true;
        break;
    case roomSizeParameter:
        roomSize = value;
        delaysDirty = true;
        decayDirty = true;
        break;
    case lowDecayParameter:
        lowDecay = value;
        decayDirty = true;
        break;
    case highDecayParameter:
        highDecay = value;
        decayDirty = true;
        break;
    case lfoRateParameter:
        lfoRate = value;
        break;
    case depthParameter:
        modulationDepth = value;
        break;
    case inputAngleParameter:
        inputAngle = value;
        panDirty = true;
        break;
    case outputAngleParameter:
        outputAngle = value;
        panDirty = true;
        break;
    case dryParameter:
        dryGainDb = value;
        break;
    case wetParameter:
        wetGainDb = value;
        break;
    default:
        break;
    }
}

void ReverbModule::setSampleRate(float rate)
{
    Module::setSampleRate(rate);
    // For example, 48000 Hz × 6 s = 288000 samples rounds up to 524288 (2^19), giving a mask of
    // 524287.
    const auto samples = static_cast<int32_t>(static_cast<double>(rate) * lineSeconds);
    bufferLength = static_cast<int32_t>(nextPowerOfTwo(static_cast<uint32_t>(samples)));
    bufferMask = bufferLength - 1;
    releaseLines();
    // Zeroed memory: pages the song never reaches are never made resident.
    for (float*& line : lines)
        line = allocateArray<float>(static_cast<std::size_t>(bufferLength));
}

bool ReverbModule::isActive(bool commit)
{
    return firstInputActive(commit);
}

float ReverbModule::ownTailTime()
{
    // The longest whole-sample delay in seconds; for example, 3957 samples at 48000 Hz gives about
    // 0.082 s.
    return static_cast<float>(static_cast<double>(maxDelay) / static_cast<double>(sampleRate));
}

void ReverbModule::updateDelays()
{
    maxDelay = 0;
    for (int i = 0; i < lineCount; ++i) {
        // Delay in samples = size × seconds per metre × ratio × rate. For example, 10 m, ratio
        // 2.7207 and 48000 Hz give about 3957.4 samples; the whole part 3957 becomes maxDelay if
        // it is the largest.
        lineDelays[i] = static_cast<float>(
            static_cast<double>(roomSize) * static_cast<double>(secondsPerMetre) *
            static_cast<double>(lengthRatios[roomType][i]) * static_cast<double>(sampleRate));
        const auto whole = static_cast<int32_t>(lineDelays[i]);
        if (whole > maxDelay)
            maxDelay = whole;
    }
    // New lengths make the old line contents misaligned, so the next render clears them.
    needsClear = true;
}

void ReverbModule::updateDecay()
{
    // kLow = −(decay + 0.01) / 6, in halvings per second. For example, −60 dB/s gives about 10
    // halvings per second.
    const float kLow = static_cast<float>(
        1.0 / (decibelsPerHalving / (static_cast<double>(lowDecay) + decayBias)));
    const float kHigh = static_cast<float>(
        1.0 / (decibelsPerHalving / (static_cast<double>(highDecay) + decayBias)));
    for (int i = 0; i < lineCount; ++i) {
        const double d = static_cast<double>(lineDelays[i]) / static_cast<double>(sampleRate);
        // 2^(−d·kLow) is the gain for one pass of length d seconds. With d = 0.0824 s and −60 dB/s
        // this is about 0.565 (−4.9 dB).
        lineGains[i] = static_cast<float>(exp2Of(-d * static_cast<double>(kLow)));
        // dampRatio is the high-frequency gain per pass relative to the low one. The low-pass
        // coefficient 2r / (r + 1) is 1 (no filtering) at r = 1, and 0.667 at r = 0.5.
        dampRatio[i] = static_cast<float>(exp2Of(-d * static_cast<double>(kHigh)) /
                                          static_cast<double>(lineGains[i]));
        const double r = static_cast<double>(dampRatio[i]);
        dampCoef[i] = static_cast<float>(2.0 * r / (r + 1.0));
    }
}

void ReverbModule::updateMatrix()
{
    // Row r gets +0.5 at plusColumns[matrixType][r] and −0.5 everywhere else.
    for (int r = 0; r < lineCount; ++r)
        for (int c = 0; c < lineCount; ++c)
            feedbackMatrix[r * lineCount + c] =
                c == plusColumns[matrixType][r] ? matrixScale : -matrixScale;
    needsClear = true;
}

void ReverbModule::updatePan()
{
    for (int i = 0; i < lineCount; ++i) {
        const double in = (degreesPerLine * i + static_cast<double>(inputAngle)) * degreesToRadians;
        inputGainsLeft[i] = static_cast<float>(sinOf(in));
        inputGainsRight[i] = static_cast<float>(cosOf(in));
        const double out =
            (degreesPerLine * i + static_cast<double>(outputAngle)) * degreesToRadians;
        outputGains[i][0] = static_cast<float>(outputPanScale * sinOf(out));
        outputGains[i][1] = static_cast<float>(outputPanScale * cosOf(out));
    }
}

void ReverbModule::clearLines()
{
    // Masked so that a room longer than the line still writes inside it.
    writePosition = (maxDelay + 1) & bufferMask;
    // Only the stretch the new delays read first; the rest is overwritten before it is read.
    int32_t count = maxDelay + clearMargin;
    if (count > bufferLength)
        count = bufferLength;
    for (float* line : lines) {
        if (line == nullptr)
            continue;
        for (int32_t s = 0; s < count; ++s)
            line[s] = 0.0f;
    }
    // Damping filter memory is reset too, so no old signal leaks back through the filters.
    for (float& state : dampState)
        state = 0.0f;
}

void ReverbModule::updateModulation(float phase, const int32_t* whole, const float* fraction,
                                    float* step, float* coef) const
{
    for (int i = 0; i < lineCount; ++i) {
        // Line 0's delay scales the modulation of all four lines.
        const double target = sinOf(quarterTurn * i + static_cast<double>(phase)) *
                              static_cast<double>(lineDelays[0]) *
                              static_cast<double>(modulationDepth);
        const double offset = static_cast<double>(whole[i]) + static_cast<double>(fraction[i]);
        // The per-frame step covers a sixteenth of the remaining distance to the target.
        const float x = static_cast<float>((target - offset) * modulationStepShare);
        step[i] = x;
        const double xd = static_cast<double>(x);
        const double x2 = xd * xd;
        // A still read (step 0) gives y = dampRatio, the static damping; a moving read raises it
        // by up to 1.7×.
        const double y = (dampingOpening * x2 / (x2 + dampingOpeningKnee) + 1.0) *
                         static_cast<double>(dampRatio[i]);
        coef[i] = static_cast<float>(2.0 * y / (y + 1.0));
    }
}

void ReverbModule::render(int32_t frames)
{
    if (!isInputConnected(0)) {
        outputs[0]->clear();
        return;
    }
    AudioBuffer& in = *inputBuffer(0);
    in.addDenormalGuard();
    // The order matters. updateDecay reads the lineDelays that updateDelays writes, and
    // updateDelays and updateMatrix set needsClear, which must be checked after them.
    if (delaysDirty) {
        updateDelays();
        delaysDirty = false;
    }
    if (decayDirty) {
        updateDecay();
        decayDirty = false;
    }
    if (matrixDirty) {
        updateMatrix();
        matrixDirty = false;
    }
    if (panDirty) {
        updatePan();
        panDirty = false;
    }
    if (needsClear) {
        clearLines();
        needsClear = false;
    }
    const double dry = decibelsToGain(dryGainDb);
    const double wet = decibelsToGain(wetGainDb);
    // Radians per frame; for example, 0.5 Hz at 48000 Hz gives about 6.5e-5.
    lfoIncrement =
        static_cast<float>(static_cast<double>(lfoRate) * twoPi / static_cast<double>(sampleRate));

    // The whole network state lives in locals for the block: the line stores could otherwise
    // alias every float member and force reloads each frame. Positions run unmasked from the
    // block start; masking the sum is the same as masking each step.
    const int32_t mask = bufferMask;
    const int32_t writeStart = writePosition;
    int32_t readStart[lineCount];
    float* line[lineCount];
    int32_t whole[lineCount];
    float fraction[lineCount];
    float step[lineCount];
    float state[lineCount];
    float coef[lineCount];
    double gain[lineCount];
    double gainLeftIn[lineCount];
    double gainRightIn[lineCount];
    double gainLeftOut[lineCount];
    double gainRightOut[lineCount];
    double matrix[lineCount * lineCount];
    for (int i = 0; i < lineCount; ++i) {
        // Each line's read start is the write position minus the whole-sample delay. Modulation
        // adds the whole and fractional offsets on top of it.
        readStart[i] = (writeStart - static_cast<int32_t>(std::floor(lineDelays[i]))) & mask;
        line[i] = lines[i];
        whole[i] = offsetWhole[i];
        fraction[i] = offsetFraction[i];
        step[i] = offsetStep[i];
        state[i] = dampState[i];
        coef[i] = dampCoef[i];
        gain[i] = static_cast<double>(lineGains[i]);
        gainLeftIn[i] = static_cast<double>(inputGainsLeft[i]);
        gainRightIn[i] = static_cast<double>(inputGainsRight[i]);
        gainLeftOut[i] = static_cast<double>(outputGains[i][0]);
        gainRightOut[i] = static_cast<double>(outputGains[i][1]);
    }
    for (int e = 0; e < lineCount * lineCount; ++e)
        matrix[e] = static_cast<double>(feedbackMatrix[e]);
    float phase = lfoPhase;
    const double phaseStep = static_cast<double>(lfoIncrement);

    const float* inLeft = in.channelData[0];
    const float* inRight = in.channelData[1];
    AudioBuffer& out = *outputs[0];
    float* outLeft = out.channelData[0];
    float* outRight = out.channelData[1];
    // Modulation targets and damping coefficients are refreshed once per interval; the final chunk
    // may be shorter.
    for (int first = 0; first < frames; first += modulationInterval) {
        updateModulation(phase, whole, fraction, step, coef);
        const int last = first + modulationInterval < frames ? first + modulationInterval : frames;
        for (int k = first; k < last; ++k) {
            const double left = static_cast<double>(inLeft[k]);
            const double right = static_cast<double>(inRight[k]);

            double taps[lineCount];
            for (int i = 0; i < lineCount; ++i) {
                // When the fraction crosses 1 or goes below 0, the whole offset moves by one and
                // the fraction wraps. For example, 0.95 + 0.1 = 1.05 becomes whole + 1 and
                // fraction 0.05.
                float f = static_cast<float>(static_cast<double>(fraction[i]) +
                                             static_cast<double>(step[i]));
                const int32_t carry = f > 1.0f ? 1 : (f < 0.0f ? -1 : 0);
                whole[i] += carry;
                f = static_cast<float>(static_cast<double>(f) - carry);
                fraction[i] = f;
                const int32_t p = readStart[i] + k + whole[i];
                const double fd = static_cast<double>(f);
                // Linear interpolation between positions p and p + 1, weighted toward p + 1 as the
                // fraction grows. The tap is rounded to float before use.
                taps[i] = static_cast<float>((1.0 - fd) * static_cast<double>(line[i][p & mask]) +
                                             fd * static_cast<double>(line[i][(p + 1) & mask]));
            }

            double wetLeft = 0.0;
            double wetRight = 0.0;
            for (int i = 0; i < lineCount; ++i) {
                wetLeft += taps[i] * gainLeftOut[i];
                wetRight += taps[i] * gainRightOut[i];
            }

            const int32_t w = (writeStart + k) & mask;
            for (int i = 0; i < lineCount; ++i) {
                double sum = 0.0;
                // matrix[j·4 + i] walks column i, so line i is fed by the transposed matrix
                // applied to the four taps.
                for (int j = 0; j < lineCount; ++j)
                    sum += matrix[j * lineCount + i] * taps[j];
                const double feed = sum + left * gainLeftIn[i] + right * gainRightIn[i];
                const double s = static_cast<double>(state[i]);
                // One-pole low-pass on the feed, followed by the per-pass decay gain, before the
                // result is written into the line.
                state[i] = static_cast<float>(s + (feed - s) * static_cast<double>(coef[i]));
                line[i][w] = static_cast<float>(static_cast<double>(state[i]) * gain[i]);
            }

            outLeft[k] = static_cast<float>(left * dry + wetLeft * wet);
            outRight[k] = static_cast<float>(right * dry + wetRight * wet);
            phase = static_cast<float>(static_cast<double>(phase) + phaseStep);
            // The phase wraps by one turn once it passes 2π, keeping the float phase small enough
            // to stay precise.
            if (static_cast<double>(phase) > twoPi)
                phase = static_cast<float>(static_cast<double>(phase) - twoPi);
        }
    }

    for (int i = 0; i < lineCount; ++i) {
        readPositions[i] = (readStart[i] + frames) & mask;
        offsetWhole[i] = whole[i];
        offsetFraction[i] = fraction[i];
        offsetStep[i] = step[i];
        dampState[i] = state[i];
        dampCoef[i] = coef[i];
    }
    // Positions are stored masked so the next block starts from in-range values.
    writePosition = (writeStart + frames) & mask;
    lfoPhase = phase;
}

namespace {

// Indices 3 to 11 are written as literals. They match the enum order above.
constexpr ParameterDescriptor reverbParameters[] = {
    {"roomType", roomTypeParameter, "0 or 1", 0, {}, selectorRange(ReverbModule::roomTypeCount)},
    {"matrix",
     matrixParameter,
     "feedback matrix 0..5",
     0,
     {},
     selectorRange(ReverbModule::matrixTypeCount)},
    {"roomSize", 3, "metres", 0},
    {"lowDecay", 4, "dB per second, negative", 0},
    {"highDecay", 5, "dB per second, negative", 0},
    {"lfoRate", 6, "Hz", 0},
    {"modulationDepth", 7, "fraction of the first line's length", 0},
    {"inputAngle", 8, "degrees", 0},
    {"outputAngle", 9, "degrees", 0},
    {"dryGain", 10, "dB", 0},
    {"wetGain", 11, "dB", 0},
};

} // namespace

// Instrument level only, and created without an owner, matching the constructor passing nullptr.
constinit const ModuleDescriptor ReverbModule::descriptor = {
    .type = type,
    .name = "reverb",
    .description = "reverb",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = 1,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::instrumentAudio},
    .parameters = reverbParameters,
    .routeInputs = {},
    .create = createWithoutOwner<ReverbModule>,
};

} // namespace synth
