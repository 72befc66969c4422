// The reference voice load: 32 voices, each three spectral oscillators on level tables (unison
// layout 0) into a ladder filter (type 12) and an amplitude envelope, in nanoseconds per voice
// and output frame.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/instrument.h"
#include "engine/voice.h"
#include "framework/audio_buffer.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"

namespace synth {
namespace {

constexpr int32_t blockFrames = 256;
constexpr float tempoBpm = 331.0f;
constexpr int voices = 32;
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

void create(Instrument& instrument, int32_t target, int32_t slot, int32_t type)
{
    PatchCommand command{};
    command.target = target;
    command.operation = createModuleOperation;
    command.moduleType = type;
    command.moduleIndex = slot;
    instrument.incoming->pushPatchCommand(command);
}

void connect(Instrument& instrument, int32_t target, int32_t from, int32_t to, int32_t port)
{
    PatchCommand command{};
    command.target = target;
    command.operation = connectOperation;
    command.moduleIndex = from;
    command.destModule = to;
    command.destInput = port;
    instrument.incoming->pushPatchCommand(command);
}

void parameter(Instrument& instrument, int32_t slot, int32_t number, float value)
{
    instrument.pushParameter(targetVoiceAudio * 1000000 + slot * 1000 + number * 10, value);
}

Instrument* referenceInstrument()
{
    auto* instrument = new Instrument();
    instrument->prepare();
    instrument->setBlockSize(blockFrames);
    instrument->tempo = tempoBpm;
    constexpr int32_t mixSlot = 5;
    constexpr int32_t filterSlot = 9;
    constexpr int32_t envelopeSlot = 12;
    // Creations, then connections, then values, as a song's patch is loaded.
    for (int32_t oscillator = 0; oscillator < 3; ++oscillator)
        create(*instrument, targetVoiceAudio, oscillator, spectralOscillatorType);
    create(*instrument, targetVoiceAudio, mixSlot, gainMixerType);
    create(*instrument, targetVoiceAudio, filterSlot, filterType);
    create(*instrument, targetVoiceAudio, envelopeSlot, ampEnvelopeType);
    create(*instrument, targetVoiceAudio, voiceOutputSlot, gainMixerType);
    create(*instrument, targetInstrumentAudio, 0, voiceBusType);
    create(*instrument, targetInstrumentAudio, instrumentOutputSlot, gainMixerType);

    for (int32_t oscillator = 0; oscillator < 3; ++oscillator)
        connect(*instrument, targetVoiceAudio, oscillator, mixSlot, oscillator);
    connect(*instrument, targetVoiceAudio, mixSlot, filterSlot, 0);
    connect(*instrument, targetVoiceAudio, filterSlot, envelopeSlot, 0);
    connect(*instrument, targetVoiceAudio, envelopeSlot, voiceOutputSlot, 0);
    connect(*instrument, targetInstrumentAudio, 0, instrumentOutputSlot, 0);

    for (int32_t oscillator = 0; oscillator < 3; ++oscillator) {
        parameter(*instrument, oscillator, 2, 0.07f * static_cast<float>(oscillator)); // fine
        parameter(*instrument, oscillator, 3, 0.0f); // unison layout 0
        parameter(*instrument, oscillator, 6, 0.0f); // level tables
        parameter(*instrument, oscillator, 17, static_cast<float>(sawSeriesOperator));
    }
    parameter(*instrument, filterSlot, 1, static_cast<float>(ladderFilter));
    parameter(*instrument, filterSlot, 2, 24.0f);    // cutoff, above the voice's pitch
    parameter(*instrument, filterSlot, 3, 0.4f);     // resonance
    parameter(*instrument, envelopeSlot, 5, 0.005f); // attack
    parameter(*instrument, envelopeSlot, 7, -6.0f);  // sustain dB: held for the whole run
    instrument->processEvents(0);
    instrument->finishPatch();
    for (int v = 0; v < voices; ++v)
        instrument->incoming->pushNoteOn(firstNote + noteStep * v, 100);
    return instrument;
}

void BM_ReferenceVoice(benchmark::State& state)
{
    useTruncatingArithmetic();
    static Instrument* instrument = referenceInstrument();
    AudioBuffer* bus = AudioBuffer::create(2, blockFrames);
    for (int block = 0; block < warmUpBlocks; ++block) {
        bus->clear();
        instrument->render(*bus);
    }
    int sounding = 0;
    for (const Voice* voice : instrument->voices)
        sounding += voice->isSounding() ? 1 : 0;
    if (sounding != voices || !instrument->active)
        state.SkipWithError("the reference voices are not all sounding");
    for (auto _ : state) {
        bus->clear();
        instrument->render(*bus);
        benchmark::DoNotOptimize(bus->channelData[0]);
    }
    state.counters["time_per_voice_frame"] = benchmark::Counter(
        static_cast<double>(voices) * blockFrames,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReferenceVoice)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace synth
