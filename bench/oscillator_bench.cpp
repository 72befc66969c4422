// Speed of the wavetable reads (from 16-bit samples; from widened ones, four-wide and, with
// AVX2, eight-wide), of one voice of each oscillator layout, of the interpolator kernel design
// and of building the first Instrument.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/table_interpolator.h"
#include "engine/instrument.h"
#include "engine/voice.h"
#include "framework/audio_buffer.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "framework/random_generator.h"
#include "framework/song_format.h"
#include "modules/audio/spectral_oscillator_module.h"
#include "spectral/wavetable.h"

namespace synth {
namespace {

constexpr int32_t blockFrames = 256;
constexpr int blocksPerSecond = 173; // 44100 / 256, rounded up
constexpr int32_t readsPerBatch = 4096;
// The saw at note 69 in level 3: about 0.6386 table samples per oversampled sample.
constexpr double noteIncrement = 0.6386;
constexpr int32_t oscillatorSlot = 1;

// A table of noise, as every sample value is as cheap to read as any other.
std::unique_ptr<Wavetable> noiseTable(int32_t length)
{
    auto table = std::make_unique<Wavetable>(0, length);
    RandomGenerator random(seedForIndex(3));
    for (int32_t i = 0; i < length; ++i)
        table->samples[i] = static_cast<int16_t>(random.next() * 32767.0f);
    table->fillGuards();
    return table;
}

// All reads of one batch from the widened table, four at a time, through the four-wide kernel
// or (with AVX2) the eight-wide one.
void widenedReads(const float* widened, const double* positions, float* out)
{
    for (int32_t i = 0; i < readsPerBatch; i += interpolatedReadBatch)
        addFourInterpolatedReads(tableInterpolator, widened, positions[i], positions[i + 1],
                                 positions[i + 2], positions[i + 3], out + i);
}

#if defined(__x86_64__)
[[gnu::target("avx2"), gnu::flatten]] void wideReads(const float* widened, const double* positions,
                                                     float* out)
{
    for (int32_t i = 0; i < readsPerBatch; i += interpolatedReadBatch)
        addFourInterpolatedReadsWide(tableInterpolator, widened, positions[i], positions[i + 1],
                                     positions[i + 2], positions[i + 3], out + i);
}
#endif

enum class ReadForm { batched, batchedOnly, widened, widenedOnly, wide, wideOnly, single, scalar };

// Positions advance as one oscillator's do (except in batchedOnly, which rereads one set);
// the reads are made in the form under test.
template <ReadForm form> void readBatches(benchmark::State& state)
{
    constexpr bool wide = form == ReadForm::wide || form == ReadForm::wideOnly;
#if defined(__x86_64__)
    if (wide && !interpolation::wideReadsAvailable()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
#else
    if (wide) {
        state.SkipWithError("x86-64 only");
        return;
    }
#endif
    useTruncatingArithmetic();
    designTableInterpolator();
    const auto table = noiseTable(static_cast<int32_t>(state.range(0)));
    std::vector<float> widened(static_cast<std::size_t>(widenedLength(table->length)));
    widenSamples(*table, widened.data());
    const double length = table->lengthAsDouble;
    std::vector<double> positions(readsPerBatch);
    std::vector<float> out(readsPerBatch);
    double position = 0.0;
    for (int32_t i = 0; i < readsPerBatch; ++i)
        positions[i] = std::fmod(noteIncrement * i, length);
    for (auto _ : state) {
        if constexpr (form != ReadForm::batchedOnly && form != ReadForm::widenedOnly &&
                      form != ReadForm::wideOnly) {
            for (int32_t i = 0; i < readsPerBatch; ++i) {
                positions[i] = position;
                position += noteIncrement;
                if (position > length)
                    position -= length;
            }
        }
        if constexpr (wide) {
#if defined(__x86_64__)
            wideReads(widened.data(), positions.data(), out.data());
#endif
        } else if constexpr (form == ReadForm::widened || form == ReadForm::widenedOnly) {
            widenedReads(widened.data(), positions.data(), out.data());
        } else if constexpr (form == ReadForm::batched || form == ReadForm::batchedOnly) {
            addInterpolatedReads(tableInterpolator, *table, positions.data(), readsPerBatch,
                                 out.data());
        } else {
            for (int32_t i = 0; i < readsPerBatch; ++i)
                out[i] += form == ReadForm::single
                              ? readInterpolated(tableInterpolator, *table, positions[i])
                              : readInterpolatedScalar(tableInterpolator, *table, positions[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * readsPerBatch);
}

// Interpolated reads as the oscillator makes them, four at a time; range: table length (a
// level and a key table).
void BM_InterpolatedRead(benchmark::State& state)
{
    readBatches<ReadForm::batched>(state);
}
BENCHMARK(BM_InterpolatedRead)->Arg(128)->Arg(65536);

// The same batched reads of one fixed set of positions: the reads alone.
void BM_InterpolatedReadOnly(benchmark::State& state)
{
    readBatches<ReadForm::batchedOnly>(state);
}
BENCHMARK(BM_InterpolatedReadOnly)->Arg(128)->Arg(65536);

// The batched reads from a widened table, as the oscillator makes them from level tables.
void BM_InterpolatedReadWidened(benchmark::State& state)
{
    readBatches<ReadForm::widened>(state);
}
BENCHMARK(BM_InterpolatedReadWidened)->Arg(128)->Arg(65536);

// The widened reads of one fixed set of positions.
void BM_InterpolatedReadWidenedOnly(benchmark::State& state)
{
    readBatches<ReadForm::widenedOnly>(state);
}
BENCHMARK(BM_InterpolatedReadWidenedOnly)->Arg(128)->Arg(65536);

// The widened reads through the eight-wide kernel that processors with AVX2 take.
void BM_InterpolatedReadWide(benchmark::State& state)
{
    readBatches<ReadForm::wide>(state);
}
BENCHMARK(BM_InterpolatedReadWide)->Arg(128)->Arg(65536);

// The eight-wide widened reads of one fixed set of positions.
void BM_InterpolatedReadWideOnly(benchmark::State& state)
{
    readBatches<ReadForm::wideOnly>(state);
}
BENCHMARK(BM_InterpolatedReadWideOnly)->Arg(128)->Arg(65536);

// One read at a time through the vector kernel.
void BM_InterpolatedReadSingle(benchmark::State& state)
{
    readBatches<ReadForm::single>(state);
}
BENCHMARK(BM_InterpolatedReadSingle)->Arg(128)->Arg(65536);

// The reference one-tap-at-a-time read, for comparison.
void BM_InterpolatedReadScalar(benchmark::State& state)
{
    readBatches<ReadForm::scalar>(state);
}
BENCHMARK(BM_InterpolatedReadScalar)->Arg(128)->Arg(65536);

PatchCommand command(int32_t target, int32_t operation)
{
    PatchCommand c{};
    c.target = target;
    c.operation = operation;
    return c;
}

// An Instrument whose voices play a saw oscillator straight into the mix.
std::unique_ptr<Instrument> oscillatorInstrument(int32_t tableMode, int32_t layout)
{
    constexpr int32_t voiceOutput = 32;
    constexpr int32_t instrumentOutput = 29;
    constexpr int32_t oneInputMixer = 5;
    constexpr int32_t voiceBus = 4;
    auto instrument = std::make_unique<Instrument>();
    instrument->prepare();
    instrument->setBlockSize(blockFrames);
    const auto create = [&](int32_t target, int32_t slot, int32_t type) {
        PatchCommand c = command(target, createModuleOperation);
        c.moduleType = type;
        c.moduleIndex = slot;
        instrument->incoming->pushPatchCommand(c);
    };
    const auto connect = [&](int32_t target, int32_t from, int32_t to) {
        PatchCommand c = command(target, connectOperation);
        c.moduleIndex = from;
        c.destModule = to;
        c.destInput = 0;
        instrument->incoming->pushPatchCommand(c);
    };
    const auto oscillator = [&](int32_t number, float value) {
        instrument->pushParameter(parameterId(targetVoiceAudio, oscillatorSlot, number), value);
    };
    create(targetVoiceAudio, oscillatorSlot, SpectralOscillatorModule::type);
    create(targetVoiceAudio, voiceOutput, oneInputMixer);
    create(targetInstrumentAudio, 0, voiceBus);
    create(targetInstrumentAudio, instrumentOutput, oneInputMixer);
    connect(targetVoiceAudio, oscillatorSlot, voiceOutput);
    connect(targetInstrumentAudio, 0, instrumentOutput);
    oscillator(17, 1.0f); // saw series
    oscillator(3, static_cast<float>(layout));
    oscillator(4, 1.5f);
    oscillator(5, 0.7f);
    oscillator(6, static_cast<float>(tableMode));
    oscillator(7, layout == 1 ? 1.0f : 0.0f);
    instrument->processEvents(0);
    instrument->finishPatch();
    return instrument;
}

// One voice's oscillator for one second of audio, a held note at 69 with its table reads and
// decimation; args: table mode (0 level, 1 key), layout (unison mode in level mode, stereo
// flag in key mode).
void BM_OscillatorVoiceSecond(benchmark::State& state)
{
    useTruncatingArithmetic();
    const auto instrument = oscillatorInstrument(static_cast<int32_t>(state.range(0)),
                                                 static_cast<int32_t>(state.range(1)));
    auto bus = std::make_unique<AudioBuffer>();
    bus->allocate(2, blockFrames);
    instrument->incoming->pushNoteOn(69, 100);
    instrument->render(*bus); // starts the voice, writes its pitch and builds the key table
    Voice& voice = *instrument->voices[0];
    auto& oscillator =
        static_cast<SpectralOscillatorModule&>(*voice.audioGraph.modules[oscillatorSlot]);
    for (auto _ : state) {
        for (int b = 0; b < blocksPerSecond; ++b)
            oscillator.render(blockFrames);
        benchmark::DoNotOptimize(oscillator.outputs[0]->channelData[0][0]);
    }
}
BENCHMARK(BM_OscillatorVoiceSecond)
    ->ArgNames({"key", "layout"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({0, 3})
    ->Args({0, 4})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);
// The kernel design with its normalisation and row layout, run once per process.
void BM_InterpolatorKernelBuild(benchmark::State& state)
{
    useTruncatingArithmetic();
    auto kernel = std::make_unique<TableInterpolator>();
    for (auto _ : state) {
        designTableInterpolator(*kernel);
        benchmark::DoNotOptimize(kernel->rows[0][0]);
    }
}
BENCHMARK(BM_InterpolatorKernelBuild)->Unit(benchmark::kMillisecond);

// What the first Instrument of the process costs: its construction, which later Instruments
// repeat, plus the interpolator kernel, which only the first one builds.
void BM_FirstInstrumentStartUp(benchmark::State& state)
{
    useTruncatingArithmetic();
    auto kernel = std::make_unique<TableInterpolator>();
    for (auto _ : state) {
        auto instrument = std::make_unique<Instrument>();
        designTableInterpolator(*kernel);
        benchmark::DoNotOptimize(instrument.get());
        benchmark::DoNotOptimize(kernel->rows[0][0]);
    }
}
BENCHMARK(BM_FirstInstrumentStartUp)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace synth
