// LFO: wave shapes, control-rate choice that follows corners and jumps, and per-point output.
#include "modules/control/lfo_module.h"

#include <cmath>
#include <numbers>

#include "framework/audio_buffer.h"
#include "framework/instrument_context.h"
#include "framework/trigonometric.h"
#include "modules/control/sync_divisions.h"

namespace synth {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double inversePi = 1.0 / std::numbers::pi;
constexpr double inverseTwoPi = 1.0 / (2.0 * std::numbers::pi);
// pi in single precision: the half-cycle a triangle corner or square edge recurs at.
constexpr double piSingle = 3.1415927410125732;
// Beyond 1024 turns, fmod first brings the phase within one turn, which keeps the subtraction
// loops below short.
constexpr double longestWrapLoop = 1024.0 * twoPi;
// This is about 1/180, so degrees times this times pi gives radians. For example, 90 degrees
// becomes pi/2.
constexpr float degreesToHalfTurns = 0.0055555557f;

// Points per cycle a smooth shape needs, and the coarser need of the piecewise-linear ones.
constexpr double raisedCosinePointsPerCycle = 32.0;
constexpr double linearPointsPerCycle = 2.0;
// Asks for a point every 4 frames when a corner, jump or wrap falls inside the block.
constexpr float discontinuityRateHz = 2000.0f;

float greaterOf(float a, float b)
{
    return b < a ? a : b;
}

} // namespace

// The result lies in 0..2pi; a phase of exactly 2pi is returned unchanged.
float wrapPhase(float x)
{
    // Whole-turn subtraction would never finish for an infinite phase and take ages for a huge
    // one; such phases only come from out-of-range settings or inputs.
    if (std::isinf(x))
        return 0.0f;
    if (std::fabs(static_cast<double>(x)) > longestWrapLoop)
        x = static_cast<float>(std::fmod(static_cast<double>(x), twoPi));
    while (static_cast<double>(x) > twoPi)
        x = static_cast<float>(static_cast<double>(x) - twoPi);
    while (x < 0.0f)
        x = static_cast<float>(static_cast<double>(x) + twoPi);
    return x;
}

// Every shape maps a phase in 0..2pi to 0..1. The raised cosine is 0 at 0 and 1 at pi, and the
// triangle is p/pi up to pi then 2 - p/pi, so it peaks at 1 at pi. An unknown waveform gives 0.
float lfoWave(int32_t waveform, float phase)
{
    const double p = phase;
    switch (waveform) {
    case LfoModule::raisedCosine:
        return static_cast<float>(0.5 - 0.5 * cosOf(p));
    case LfoModule::triangle: {
        const double a = p * inversePi;
        return static_cast<float>(a <= 1.0 ? a : 2.0 - a);
    }
    case LfoModule::risingRamp:
        return static_cast<float>(p * inverseTwoPi);
    case LfoModule::fallingRamp:
        return static_cast<float>(1.0 - p * inverseTwoPi);
    case LfoModule::squareHighFirst:
        return p < pi ? 1.0f : 0.0f;
    case LfoModule::squareLowFirst:
        return p < pi ? 0.0f : 1.0f;
    default:
        return 0.0f;
    }
}

LfoModule::LfoModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 3, 0)
{
}

void LfoModule::setParameter(int32_t index, float value)
{
    switch (index) {
    case 1:
        waveform = static_cast<int32_t>(value);
        break;
    case 2:
        syncIndex = static_cast<int32_t>(value);
        break;
    case 3:
        rate = value;
        break;
    case 4:
        amplitude = value;
        break;
    case 5:
        // This converts degrees to radians.
        phaseOffset = static_cast<float>(static_cast<double>(value) *
                                         static_cast<double>(degreesToHalfTurns) * pi);
        break;
    case 6:
        rateModDepth = value;
        break;
    case 7:
        ampModDepth = value;
        break;
    case 8:
        phaseModDepth = value;
        break;
    default:
        break;
    }
}

void LfoModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    outputs[0]->clear();
    // A voice-level LFO restarts its cycle at phase 0 on every note.
    phase = 0.0f;
}

// Amplitude modulation scales by m1·depth + (1 - depth): depth 0 ignores the input, and depth 1
// multiplies by it outright. Phase modulation adds m2·depth whole cycles. Offset, running phase
// and modulation are summed, then wrapped.
float LfoModule::pointAt(int frame, bool amplitudeConnected, bool phaseConnected) const
{
    float amp = amplitude;
    if (amplitudeConnected) {
        const double m1 = inputBuffer(amplitudeInput)->controlValueAt(frame);
        const double depth = ampModDepth;
        amp = static_cast<float>((m1 * depth + (1.0 - depth)) * static_cast<double>(amp));
    }
    float pm = 0.0f;
    if (phaseConnected) {
        const double m2 = inputBuffer(phaseInput)->controlValueAt(frame);
        pm = static_cast<float>(m2 * static_cast<double>(phaseModDepth) * 2.0 * pi);
    }
    const float shifted = static_cast<float>(static_cast<double>(phaseOffset) +
                                             static_cast<double>(phase) + static_cast<double>(pm));
    const float wave = lfoWave(waveform, wrapPhase(shifted));
    return static_cast<float>(static_cast<double>(wave) * static_cast<double>(amp));
}

void LfoModule::render(int32_t frames)
{
    const double sr = sampleRate;
    const float r = cycleRateHz(syncIndex, rate, instrument->beatsPerSecond);
    // With no owner voice, the phase is recomputed from the song position each block, so an
    // instrument-level LFO stays aligned to the song rather than to notes.
    if (ownerVoice == nullptr)
        phase =
            songAlignedPhase(syncIndex, rate, instrument->songPosition, instrument->beatsPerSecond);

    const bool rateConnected = isInputConnected(rateInput);
    const bool amplitudeConnected = isInputConnected(amplitudeInput);
    const bool phaseConnected = isInputConnected(phaseInput);

    // This is the radians the phase advances during this block. For example, 2 Hz over 256 frames
    // at 48000 Hz gives about 0.067.
    const double blockPhase = static_cast<float>(static_cast<double>(r) * frames * twoPi / sr);
    const double p = phase;
    switch (waveform) {
    case raisedCosine:
        // A smooth shape gets 32 points per cycle, so 2 Hz asks for 64 points per second.
        controlRate = static_cast<float>(raisedCosinePointsPerCycle * static_cast<double>(r));
        break;
    case triangle:
    case squareHighFirst:
    case squareLowFirst:
        controlRate = static_cast<float>(linearPointsPerCycle * static_cast<double>(r));
        // Corners and edges recur every half cycle. If the phase's position within the current
        // half cycle plus the block's advance passes pi, a corner falls inside the block. For
        // example, 3.1 + 0.067 > pi, so the rate jumps to 2000 Hz.
        if (std::fmod(p, piSingle) + blockPhase > pi)
            controlRate = discontinuityRateHz;
        break;
    default:
        controlRate = static_cast<float>(linearPointsPerCycle * static_cast<double>(r));
        // The ramps jump only where the phase wraps at 2pi.
        if (p + blockPhase > twoPi)
            controlRate = discontinuityRateHz;
        break;
    }
    // Inputs 0..2 are scanned, and any connected source that runs at a finer control rate raises
    // this one, so modulation detail is kept.
    for (int k = rateInput; k <= phaseInput; ++k)
        if (isInputConnected(k))
            controlRate = greaterOf(controlRate, inputs[k].source->controlRate);

    AudioBuffer& out = *outputs[0];
    out.setControlResolution(static_cast<double>(controlRate), sr, frames);
    const int step = out.controlStep;
    // This is the radians per point per Hz; multiplying by the cycle rate gives each point's phase
    // advance.
    const float phaseStep = static_cast<float>(step * twoPi / sr);
    float* points = out.channelData[0];
    for (int i = 0; i < out.frameCount; ++i) {
        const int f = i * step;
        points[i] = pointAt(f, amplitudeConnected, phaseConnected);
        double advanced;
        // With the rate input connected, the frequency at each point becomes r + m0·rateModDepth
        // Hz.
        if (rateConnected) {
            const double m0 = inputBuffer(rateInput)->controlValueAt(f);
            advanced = static_cast<double>(phase) +
                       (m0 * static_cast<double>(rateModDepth) + static_cast<double>(r)) *
                           static_cast<double>(phaseStep);
        } else {
            advanced = static_cast<double>(phase) +
                       static_cast<double>(phaseStep) * static_cast<double>(r);
        }
        phase = static_cast<float>(advanced);
        // A single subtraction wraps the running phase; pointAt wraps the shifted phase fully
        // again.
        if (static_cast<double>(phase) > twoPi)
            phase = static_cast<float>(static_cast<double>(phase) - twoPi);
    }
    // The end value uses the phase after the last advance, at the frame just past the final point.
    out.endValue = pointAt(out.frameCount * step, amplitudeConnected, phaseConnected);
}

namespace {

constexpr ValueWord waveformWords[] = {{"raisedCosine", 0},    {"triangle", 1},
                                       {"rampUp", 2},          {"rampDown", 3},
                                       {"squareHighFirst", 4}, {"squareLowFirst", 5}};

constexpr ParameterDescriptor lfoParameters[] = {
    {"waveform", 1, "0..5", 0, waveformWords, {LfoModule::raisedCosine, LfoModule::squareLowFirst}},
    {"sync", 2, "0 free rate, 1..19 tempo division", 0, syncWords, syncRange},
    {"rate", 3, "Hz (free rate)", 0},
    {"amplitude", 4, "output scale", 0},
    {"phaseOffset", 5, "degrees", 0},
    {"rateModDepth", 6, "Hz per unit of input port 0", 0},
    {"ampModDepth", 7, "per unit of input port 1", 0},
    {"phaseModDepth", 8, "cycles per unit of input port 2", 0},
};

} // namespace

constinit const ModuleDescriptor LfoModule::descriptor = {
    .type = type,
    .name = "lfo",
    .description = "low-frequency oscillator",
    .outputCount = 1,
    .inputCount = 3,
    .parameterInputCount = 0,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::instrumentControl, ModuleLevel::voiceControl},
    .parameters = lfoParameters,
    .routeInputs = {},
    .create = createWithOwner<LfoModule>,
};

} // namespace synth
