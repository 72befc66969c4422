// Speed of the equiripple designs, the half-band up/down pair and the two-times FIR resampler.
#include <benchmark/benchmark.h>

#include "dsp/fir_design.h"
#include "dsp/fir_resampler.h"
#include "dsp/half_band_filter.h"
#include "framework/audio_buffer.h"
#include "framework/numeric.h"

namespace synth {
namespace {

constexpr int blockFrames = 256;
// The log-domain ladder resamples blocks that are already at twice the rate.
constexpr int oversampledFrames = 2 * blockFrames;

void fillRamp(AudioBuffer& buffer)
{
    for (int c = 0; c < buffer.channelCount; ++c)
        for (int i = 0; i < buffer.frameCount; ++i)
            buffer.channelData[c][i] = static_cast<float>(i % 64) / 64.0f - 0.5f;
}

// The process-wide 767-tap table filter, designed once at start-up.
void BM_TableInterpolatorDesign(benchmark::State& state)
{
    useTruncatingArithmetic();
    FirTaps record;
    for (auto _ : state) {
        designLowpassFir(record, 767, 2, 0.00703125f, 0.005078125f, -85.0f, 0.08f);
        benchmark::DoNotOptimize(record.taps);
    }
}
BENCHMARK(BM_TableInterpolatorDesign)->Unit(benchmark::kMillisecond);

// The 31-tap filter designed by every resampler.
void BM_ResamplingFilterDesign(benchmark::State& state)
{
    useTruncatingArithmetic();
    FirTaps record;
    for (auto _ : state) {
        designLowpassFir(record, 31, 1, 0.0625f, 0.0625f, -60.0f, 1.22f);
        benchmark::DoNotOptimize(record.taps);
    }
}
BENCHMARK(BM_ResamplingFilterDesign)->Unit(benchmark::kMicrosecond);

// One stereo block up to twice the rate and back down.
void BM_HalfBandUpDownBlock(benchmark::State& state)
{
    useTruncatingArithmetic();
    HalfBandFilter up;
    HalfBandFilter down;
    up.designHalfBand();
    down.designHalfBand();
    AudioBuffer* input = AudioBuffer::create(2, blockFrames);
    AudioBuffer* doubled = AudioBuffer::create(2, 2 * blockFrames);
    AudioBuffer* output = AudioBuffer::create(2, blockFrames);
    fillRamp(*input);
    for (auto _ : state) {
        up.upsample(*doubled, *input, blockFrames);
        down.downsample(*output, *doubled, blockFrames);
        benchmark::DoNotOptimize(output->channelData[0]);
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(BM_HalfBandUpDownBlock)->Unit(benchmark::kMicrosecond);

// One stereo block from twice to four times the rate.
void BM_FirResamplerInterpolateBlock(benchmark::State& state)
{
    useTruncatingArithmetic();
    FirResampler resampler;
    AudioBuffer* input = AudioBuffer::create(2, oversampledFrames);
    AudioBuffer* output = AudioBuffer::create(2, 2 * oversampledFrames);
    fillRamp(*input);
    for (auto _ : state) {
        resampler.interpolate(*input, *output, oversampledFrames);
        benchmark::DoNotOptimize(output->channelData[0]);
    }
    state.SetItemsProcessed(state.iterations() * oversampledFrames);
}
BENCHMARK(BM_FirResamplerInterpolateBlock)->Unit(benchmark::kMicrosecond);

// One stereo block from four times back to twice the rate.
void BM_FirResamplerDecimateBlock(benchmark::State& state)
{
    useTruncatingArithmetic();
    FirResampler resampler;
    AudioBuffer* input = AudioBuffer::create(2, 2 * oversampledFrames);
    AudioBuffer* output = AudioBuffer::create(2, oversampledFrames);
    fillRamp(*input);
    for (auto _ : state) {
        resampler.decimate(*input, *output, oversampledFrames);
        benchmark::DoNotOptimize(output->channelData[0]);
    }
    state.SetItemsProcessed(state.iterations() * oversampledFrames);
}
BENCHMARK(BM_FirResamplerDecimateBlock)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace synth
