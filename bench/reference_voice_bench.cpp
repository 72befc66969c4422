// The reference voice load: 1, 4 or 32 sounding voices, each three spectral oscillators on level
// tables (unison layout 0) into a ladder filter (type 12) and an amplitude envelope, in nanoseconds
// per voice and output frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/instrument.h"
#include "engine/voice.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "tests/modules/patched_instrument.h"

namespace synth {
namespace {

// The Instrument has 32 Voices.
constexpr int maxPolyphony = 32;
constexpr int firstNote = 36;
constexpr int noteStep = 2;
constexpr int warmUpBlocks = 16;

enum ModuleType : int32_t {
    filterType = 1,
    ampEnvelopeType = 2,
    gainMixerType = 3,
    voiceBusType = 4,
    spectralOscillatorType = 16
};
constexpr int32_t ladderFilter = 12;
constexpr int32_t sawSeriesOperator = 1;
constexpr int32_t voiceOutputSlot = 32;
constexpr int32_t instrumentOutputSlot = 29;

// Built with the test suites' patched-instrument fixture, prepared as the player prepares an
// Instrument.
test::PatchedInstrument* referenceInstrument(int voices)
{
    auto* rig = new test::PatchedInstrument();
    constexpr int32_t mixSlot = 5;
    constexpr int32_t filterSlot = 9;
    constexpr int32_t envelopeSlot = 12;
    constexpr int32_t voice = targetVoiceAudio;
    // Creations, then connections, then values, as a song's patch is loaded.
    for (int32_t oscillator = 0; oscillator < 3; ++oscillator)
        rig->create(voice, oscillator, spectralOscillatorType);
    rig->create(voice, mixSlot, gainMixerType);
    rig->create(voice, filterSlot, filterType);
    rig->create(voice, envelopeSlot, ampEnvelopeType);
    rig->create(voice, voiceOutputSlot, gainMixerType);
    rig->create(targetInstrumentAudio, 0, voiceBusType);
    rig->create(targetInstrumentAudio, instrumentOutputSlot, gainMixerType);

    for (int32_t oscillator = 0; oscillator < 3; ++oscillator)
        rig->connect(voice, oscillator, mixSlot, oscillator);
    rig->connect(voice, mixSlot, filterSlot, 0);
    rig->connect(voice, filterSlot, envelopeSlot, 0);
    rig->connect(voice, envelopeSlot, voiceOutputSlot, 0);
    rig->connect(targetInstrumentAudio, 0, instrumentOutputSlot, 0);

    for (int32_t oscillator = 0; oscillator < 3; ++oscillator) {
        rig->parameter(voice, oscillator, 2, 0.07f * static_cast<float>(oscillator)); // fine
        rig->parameter(voice, oscillator, 3, 0.0f); // unison layout 0
        rig->parameter(voice, oscillator, 6, 0.0f); // level tables
        rig->parameter(voice, oscillator, 17, static_cast<float>(sawSeriesOperator));
    }
    rig->parameter(voice, filterSlot, 1, static_cast<float>(ladderFilter));
    rig->parameter(voice, filterSlot, 2, 24.0f);    // cutoff, above the voice's pitch
    rig->parameter(voice, filterSlot, 3, 0.4f);     // resonance
    rig->parameter(voice, envelopeSlot, 5, 0.005f); // attack
    rig->parameter(voice, envelopeSlot, 7, -6.0f);  // sustain dB: held for the whole run
    rig->finishPatch();
    for (int v = 0; v < voices; ++v)
        rig->noteOn(firstNote + noteStep * v, 100);
    return rig;
}

// Warms the rig up, checks that `voices` voices sound, then times its blocks.
void measureBlocks(benchmark::State& state, test::PatchedInstrument* rig, int voices)
{
    for (int block = 0; block < warmUpBlocks; ++block)
        rig->renderBlock();
    int sounding = 0;
    for (const Voice* voice : rig->instrument.voices)
        sounding += voice->isSounding() ? 1 : 0;
    if (sounding != voices || !rig->instrument.active)
        state.SkipWithError("the reference voices are not all sounding");
    for (auto _ : state) {
        rig->renderBlock();
        benchmark::DoNotOptimize(rig->bus->channelData[0]);
    }
    state.counters["time_per_voice_frame"] = benchmark::Counter(
        static_cast<double>(voices) * test::PatchedInstrument::blockFrames,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReferenceVoice(benchmark::State& state)
{
    useTruncatingArithmetic();
    const int voices = static_cast<int>(state.range(0));
    // One rig per voice count, built on the first run and kept: the benchmark runs again to
    // choose its iteration count, and a rig is never freed (nothing is, while rendering).
    static test::PatchedInstrument* rigs[maxPolyphony + 1] = {};
    if (rigs[voices] == nullptr)
        rigs[voices] = referenceInstrument(voices);
    measureBlocks(state, rigs[voices], voices);
}
BENCHMARK(BM_ReferenceVoice)
    ->ArgName("voices")
    ->Arg(1)
    ->Arg(4)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond);

// 32 sounding reference voices rendered in lock-step groups of 1 (one voice after the other), 2,
// 4 or 8 voices; every width gives the same samples.
void BM_ReferenceVoiceLockStep(benchmark::State& state)
{
    useTruncatingArithmetic();
    const int width = static_cast<int>(state.range(0));
    static test::PatchedInstrument* rigs[maxLockStepVoices + 1] = {};
    if (rigs[width] == nullptr) {
        rigs[width] = referenceInstrument(maxPolyphony);
        rigs[width]->instrument.lockStepVoices = width;
    }
    measureBlocks(state, rigs[width], maxPolyphony);
}
BENCHMARK(BM_ReferenceVoiceLockStep)
    ->ArgName("width")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace synth
