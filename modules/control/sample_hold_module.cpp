// Sample-and-hold: a cycle phase that takes a new value at each wrap.
#include "modules/control/sample_hold_module.h"

#include <numbers>

#include "framework/audio_buffer.h"
#include "framework/instrument_context.h"
#include "modules/control/sync_divisions.h"

namespace synth {

namespace {

// Kept in double so the wrap tests in render compare against full precision while phase is stored
// as float.
constexpr double twoPi = 2.0 * std::numbers::pi;
// A block in which the cycle wraps gets a point every 4 frames, so the step lands close to it.
constexpr float wrappingRateHz = 10000.0f;
// A song-aligned phase that fell from near 2 pi to near 0 wrapped across the block boundary.
constexpr float wrappedPhaseBelow = 0.1f;
// 6.0 and 0.1 sit just inside either end of the 0 to 2 pi (about 6.283) cycle.
constexpr float wrappedPhaseAbove = 6.0f;

} // namespace

// The seed comes from a fixed index, so every instance produces the same random sequence from
// construction.
SampleHoldModule::SampleHoldModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 1, 0), random(seedForIndex(randomSeedIndex))
{
}

void SampleHoldModule::setParameter(int32_t index, float value)
{
    // Unknown indices are ignored; the sync index is truncated, so 3.7 selects division 3.
    switch (index) {
    case 1:
        syncIndex = static_cast<int32_t>(value);
        break;
    case 2:
        rate = value;
        break;
    case 3:
        amplitude = value;
        break;
    default:
        break;
    }
}

void SampleHoldModule::noteOn(float pitch, int32_t velocity)
{
    // The base class runs first; then the cycle restarts at phase 0 and the output is cleared,
    // while heldValue is kept.
    Module::noteOn(pitch, velocity);
    phase = 0.0f;
    outputs[0]->clear();
}

void SampleHoldModule::takeNewValue()
{
    // A connected input is sampled at its first control point, the block start, even when the wrap
    // falls later in the block; otherwise the generator's value r becomes (r + 1) / 2, so -0.5
    // gives 0.25.
    if (const AudioBuffer* in = inputBuffer(0))
        heldValue = in->controlValueAt(0);
    else
        heldValue = static_cast<float>((static_cast<double>(random.next()) + 1.0) * 0.5);
}

void SampleHoldModule::render(int32_t frames)
{
    const double sr = sampleRate;
    const float r = cycleRateHz(syncIndex, rate, instrument->beatsPerSecond);
    // Without an owner Voice the phase is recomputed from the song position each block; a fall
    // from above 6.0 to below 0.1 means the cycle wrapped between blocks, so a value is taken
    // before rendering.
    if (ownerVoice == nullptr) {
        const float previous = phase;
        phase =
            songAlignedPhase(syncIndex, rate, instrument->songPosition, instrument->beatsPerSecond);
        if (phase < wrappedPhaseBelow && previous > wrappedPhaseAbove)
            takeNewValue();
    }

    // True when this block's phase advance, 2 pi r frames / sr, carries the phase past 2 pi; at 2
    // Hz, 512 frames and 48000 Hz the advance is about 0.134 rad, so it wraps only from a phase
    // above about 6.149.
    const bool wrapsInBlock =
        2.0 * static_cast<double>(r) * frames * std::numbers::pi / sr + static_cast<double>(phase) >
        twoPi;
    // A non-wrapping block needs only the cycle rate's resolution, as the value stays constant
    // inside it.
    controlRate = wrapsInBlock ? wrappingRateHz : r;
    AudioBuffer& out = *outputs[0];
    out.setControlResolution(static_cast<double>(controlRate), sr, frames);

    // Radians per control point: the frames between points (controlStep) times 2 pi r / sr.
    const float phaseStep =
        static_cast<float>(out.controlStep * twoPi / sr * static_cast<double>(r));
    float* points = out.channelData[0];
    // Each point is written before the phase advances, so a value taken on a wrap first shows at
    // the following point.
    for (int i = 0; i < out.frameCount; ++i) {
        points[i] =
            static_cast<float>(static_cast<double>(amplitude) * static_cast<double>(heldValue));
        phase = static_cast<float>(static_cast<double>(phase) + static_cast<double>(phaseStep));
        if (static_cast<double>(phase) > twoPi) {
            phase = static_cast<float>(static_cast<double>(phase) - twoPi);
            takeNewValue(); // shows from the next point on
        }
    }
    // The end value uses the value held after the block's last wrap.
    out.endValue =
        static_cast<float>(static_cast<double>(heldValue) * static_cast<double>(amplitude));
}

namespace {

// The indices 1 to 3 match those setParameter reads.
constexpr ParameterDescriptor sampleHoldParameters[] = {
    {"sync", 1, "0 free rate, 1..19 tempo division", 0, syncWords, syncRange},
    {"rate", 2, "Hz (free rate)", 0},
    {"amplitude", 3, "output scale", 0},
};

} // namespace

// Listed at both levels; render tells them apart by whether ownerVoice is null.
constinit const ModuleDescriptor SampleHoldModule::descriptor = {
    .type = type,
    .name = "sampleAndHold",
    .description = "sample-and-hold modulator",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = 0,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::instrumentControl, ModuleLevel::voiceControl},
    .parameters = sampleHoldParameters,
    .routeInputs = {},
    .create = createWithOwner<SampleHoldModule>,
};

} // namespace synth
