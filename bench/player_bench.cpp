// Whole-piece render speed on one thread and on all cores, start-up time and the time real-time
// mode takes before the first sound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "framework/numeric.h"
#include "player/block_renderer.h"
#include "player/realtime_playback.h"
#include "player/song_tables.h"
#include "player/wav_file.h"

namespace synth {
namespace {

// One thread, then every core of the machine (as the player runs by default).
void threadCounts(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Arg(1);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores > 1)
        benchmark->Arg(std::min(cores, songChannelCount));
    benchmark->ArgName("threads");
}

void BM_WholePieceRender(benchmark::State& state)
{
    useTruncatingArithmetic();
    const RenderOptions options{static_cast<int>(state.range(0))};
    std::vector<int16_t> frames(static_cast<std::size_t>(blockFrames) * 2);
    for (auto _ : state) {
        state.PauseTiming();
        auto* renderer = new BlockRenderer(songTables, options);
        state.ResumeTiming();
        for (int block = 0; block < pieceBlocks; ++block)
            renderer->renderBlock(frames.data());
        benchmark::DoNotOptimize(frames.data());
        state.PauseTiming();
        delete renderer;
        state.ResumeTiming();
    }
    const double framesPerPiece = static_cast<double>(pieceBlocks) * blockFrames;
    state.counters["realtime_factor"] =
        benchmark::Counter(framesPerPiece / sampleRateHz * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholePieceRender)->Apply(threadCounts)->Unit(benchmark::kSecond)->UseRealTime();

// From the start of the engine to the moment real-time mode hands the buffer to the device:
// building the Instruments, then rendering ahead by the speed rule.
void BM_TimeToFirstSound(benchmark::State& state)
{
    useTruncatingArithmetic();
    const RenderOptions options{static_cast<int>(state.range(0))};
    std::vector<int16_t> frames(static_cast<std::size_t>(blockFrames) * 2);
    int32_t prerendered = 0;
    for (auto _ : state) {
        auto* renderer = new BlockRenderer(songTables, options);
        renderAhead(
            *renderer, BlockRenderer::totalFrames(), [&] { renderer->renderBlock(frames.data()); },
            nullptr);
        prerendered = renderer->framesRendered();
        state.PauseTiming();
        delete renderer;
        state.ResumeTiming();
    }
    state.counters["prerendered_seconds"] = static_cast<double>(prerendered) / sampleRateHz;
}
BENCHMARK(BM_TimeToFirstSound)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupToFirstBlock(benchmark::State& state)
{
    useTruncatingArithmetic();
    std::vector<int16_t> frames(static_cast<std::size_t>(blockFrames) * 2);
    for (auto _ : state) {
        BlockRenderer renderer(songTables);
        renderer.renderBlock(frames.data());
        benchmark::DoNotOptimize(frames.data());
    }
}
BENCHMARK(BM_StartupToFirstBlock)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace synth
