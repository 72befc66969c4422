// Speed of a voice's output path: the denormal guard, the gain mixer's ramps and the voice's
// post-processing with the add into the voice bus.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "engine/instrument.h"
#include "engine/voice.h"
#include "framework/audio_buffer.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "modules/audio/gain_mixer_module.h"

namespace synth {
namespace {

constexpr int32_t blockFrames = 256;
constexpr int blocksPerSecond = 173; // 44100 / 256, rounded up
constexpr int32_t sourceSlot = 1;
constexpr int32_t voiceOutputSlot = 32;
constexpr int32_t velocityModeId = 3000050;

// The guard over one stereo block.
void BM_DenormalGuard(benchmark::State& state)
{
    useTruncatingArithmetic();
    AudioBuffer* buffer = AudioBuffer::create(2, blockFrames);
    for (auto _ : state) {
        buffer->addDenormalGuard();
        benchmark::DoNotOptimize(buffer->channelData[0][0]);
    }
    state.SetItemsProcessed(state.iterations() * 2 * blockFrames);
}
BENCHMARK(BM_DenormalGuard);

PatchCommand patchCommand(int32_t target, int32_t operation, int32_t slot)
{
    PatchCommand c{};
    c.target = target;
    c.operation = operation;
    c.moduleIndex = slot;
    return c;
}

// Voices whose graph is a one-input mixer (silent, no input) feeding the one-input output mixer.
std::unique_ptr<Instrument> mixerVoiceInstrument(bool scaledByVelocity)
{
    auto instrument = std::make_unique<Instrument>();
    instrument->prepare();
    instrument->setBlockSize(blockFrames);
    for (const int32_t slot : {sourceSlot, voiceOutputSlot}) {
        PatchCommand c = patchCommand(targetVoiceAudio, createModuleOperation, slot);
        c.moduleType = GainMixerModule::oneInputType;
        instrument->incoming->pushPatchCommand(c);
    }
    PatchCommand connect = patchCommand(targetVoiceAudio, connectOperation, sourceSlot);
    connect.destModule = voiceOutputSlot;
    connect.destInput = 0;
    instrument->incoming->pushPatchCommand(connect);
    instrument->pushParameter(velocityModeId, scaledByVelocity ? 1.0f : 0.0f);
    instrument->processEvents(0);
    instrument->finishPatch();
    return instrument;
}

// One voice for one second: its graph (two mixers, the second at a steady gain or one that
// changes every block and so ramps), its post-processing and the add into the bus. Args:
// gain changes (0 or 1), velocity scaling (0 or 1).
void BM_MixerVoiceSecond(benchmark::State& state)
{
    useTruncatingArithmetic();
    const bool ramping = state.range(0) != 0;
    const auto instrument = mixerVoiceInstrument(state.range(1) != 0);
    auto bus = std::make_unique<AudioBuffer>();
    bus->allocate(2, blockFrames);
    Voice& voice = *instrument->voices[0];
    voice.velocity = 90;
    Module& output = *voice.audioGraph.modules[voiceOutputSlot];
    output.hasRendered = true; // a running voice: gain changes glide
    int block = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocksPerSecond; ++b, ++block) {
            if (ramping)
                output.setParameter(1, block % 2 == 0 ? -6.0f : 0.0f);
            voice.render(*bus, blockFrames);
        }
        benchmark::DoNotOptimize(bus->channelData[0][0]);
    }
}
BENCHMARK(BM_MixerVoiceSecond)
    ->ArgNames({"ramp", "velocity"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace synth
