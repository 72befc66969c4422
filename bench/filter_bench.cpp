// Speed of the biquad cascade over a second of audio and of one multimode filter design.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "dsp/multimode_filter.h"
#include "framework/numeric.h"
#include "framework/random_generator.h"

namespace synth {
namespace {

constexpr float benchSampleRateHz = 44100.0f;
constexpr int32_t benchBlockFrames = 256;
constexpr int32_t oneSecondFrames = 44100;
constexpr uint32_t noiseSeed = 12345u;
constexpr double lowCutoffHz = 900.0;
constexpr double highCutoffHz = 1100.0;
constexpr double benchPeakGainDb = 12.0;
constexpr double benchPeakWidth = 0.5;
constexpr double benchBandwidthOctaves = 2.0;

void setUpFilter(MultimodeFilter& filter, FilterMode mode)
{
    filter.initFilter(false, true);
    filter.setFilterSampleRate(benchSampleRateHz);
    filter.mode = mode;
    filter.slope = FilterSlope::fourPole;
}

// One second through a four-pole low-pass with peak (3 sections), the targets alternating
// between two cutoffs every 256-frame block so every section ramps in every block.
void BM_CascadeOneSecondLowpassWithPeak(benchmark::State& state)
{
    useTruncatingArithmetic();
    MultimodeFilter filter;
    setUpFilter(filter, FilterMode::lowpass);
    BiquadCascade& cascade = filter.cascades[0];
    std::array<BiquadSection, maxBiquadSections> lowTargets{};
    std::array<BiquadSection, maxBiquadSections> highTargets{};
    filter.designFilter(cascade.sections, cascade, lowCutoffHz, 0.0, benchPeakGainDb,
                        benchPeakWidth);
    filter.designFilter(lowTargets, cascade, lowCutoffHz, 0.0, benchPeakGainDb, benchPeakWidth);
    filter.designFilter(highTargets, cascade, highCutoffHz, 0.0, benchPeakGainDb, benchPeakWidth);

    RandomGenerator noise(noiseSeed);
    std::vector<float> input(oneSecondFrames);
    for (float& sample : input)
        sample = noise.next();
    std::vector<float> output(oneSecondFrames);

    for (auto _ : state) {
        bool high = false;
        for (int32_t start = 0; start < oneSecondFrames; start += benchBlockFrames) {
            const int32_t frames = std::min(benchBlockFrames, oneSecondFrames - start);
            cascade.targets = high ? highTargets : lowTargets;
            high = !high;
            cascade.process(input.data() + start, output.data() + start, frames);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples_per_second"] = benchmark::Counter(
        static_cast<double>(oneSecondFrames) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CascadeOneSecondLowpassWithPeak)->Unit(benchmark::kMicrosecond);

// One design of the given mode with four poles and a peak; band-pass is the largest (5 sections).
void BM_DesignFilter(benchmark::State& state)
{
    useTruncatingArithmetic();
    MultimodeFilter filter;
    setUpFilter(filter, static_cast<FilterMode>(state.range(0)));
    BiquadCascade& cascade = filter.cascades[0];
    double frequency = lowCutoffHz;
    for (auto _ : state) {
        filter.designFilter(cascade.targets, cascade, frequency, benchBandwidthOctaves,
                            benchPeakGainDb, benchPeakWidth);
        benchmark::DoNotOptimize(cascade.targets.data());
        benchmark::ClobberMemory();
        frequency = frequency == lowCutoffHz ? highCutoffHz : lowCutoffHz;
    }
}
BENCHMARK(BM_DesignFilter)
    ->Arg(static_cast<int>(FilterMode::lowpass))
    ->Arg(static_cast<int>(FilterMode::bandpass))
    ->Unit(benchmark::kNanosecond);

} // namespace
} // namespace synth
