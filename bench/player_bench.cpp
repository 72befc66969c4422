// Whole-piece render speed and start-up time, with the embedded song.
#include <benchmark/benchmark.h>

#include <vector>

#include "framework/numeric.h"
#include "player/block_renderer.h"
#include "player/song_tables.h"
#include "player/wav_file.h"

namespace synth {
namespace {

void BM_WholePieceRender(benchmark::State& state)
{
    useTruncatingArithmetic();
    std::vector<int16_t> frames(static_cast<std::size_t>(blockFrames) * 2);
    for (auto _ : state) {
        state.PauseTiming();
        BlockRenderer renderer(songTables);
        state.ResumeTiming();
        for (int block = 0; block < pieceBlocks; ++block)
            renderer.renderBlock(frames.data());
        benchmark::DoNotOptimize(frames.data());
    }
    const double frames_per_piece = static_cast<double>(pieceBlocks) * blockFrames;
    state.counters["frames_per_second"] = benchmark::Counter(
        frames_per_piece * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] = benchmark::Counter(
        frames_per_piece / sampleRateHz * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholePieceRender)->Unit(benchmark::kMillisecond);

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
