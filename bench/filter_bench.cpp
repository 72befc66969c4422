// Speed of the biquad cascade over a second of audio and per sample, of one multimode filter
// design, and of the half-band filter per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <vector>

#include "dsp/half_band_filter.h"
#include "dsp/multimode_filter.h"
#include "framework/audio_buffer.h"
#include "framework/lanes.h"
#include "framework/numeric.h"
#include "framework/random_generator.h"
#include "modules/audio/ladder_filter.h"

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

// Time per sample (per frame of a channel pair) as a counter.
benchmark::Counter perSample(double samplesPerIteration)
{
    return benchmark::Counter(samplesPerIteration, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// One 256-frame block through the first `sections` sections of a band-pass with four poles and a
// peak (5 sections). Arguments: sections, ramp (1: the targets alternate between two cutoffs, so
// every section ramps in every block; 0: targets equal the coefficients), pair (1: the left and
// right cascade of one filter side by side, as the filter module runs them; 0: one cascade).
void BM_CascadeBlock(benchmark::State& state)
{
    useTruncatingArithmetic();
    const auto sections = static_cast<int32_t>(state.range(0));
    const bool ramped = state.range(1) != 0;
    const bool pair = state.range(2) != 0;
    MultimodeFilter filter;
    setUpFilter(filter, FilterMode::bandpass);
    std::array<BiquadSection, maxBiquadSections> lowTargets{};
    std::array<BiquadSection, maxBiquadSections> highTargets{};
    for (BiquadCascade& cascade : filter.cascades) {
        filter.designFilter(cascade.sections, cascade, lowCutoffHz, benchBandwidthOctaves,
                            benchPeakGainDb, benchPeakWidth);
        cascade.sectionCount = sections;
    }
    BiquadCascade& left = filter.cascades[0];
    BiquadCascade& right = filter.cascades[1];
    filter.designFilter(lowTargets, left, lowCutoffHz, benchBandwidthOctaves, benchPeakGainDb,
                        benchPeakWidth);
    filter.designFilter(highTargets, left, highCutoffHz, benchBandwidthOctaves, benchPeakGainDb,
                        benchPeakWidth);
    left.sectionCount = sections;

    RandomGenerator noise(noiseSeed);
    std::vector<float> input(2 * benchBlockFrames);
    for (float& sample : input)
        sample = noise.next();
    std::vector<float> output(2 * benchBlockFrames);
    const float* leftIn = input.data();
    const float* rightIn = input.data() + benchBlockFrames;
    float* leftOut = output.data();
    float* rightOut = output.data() + benchBlockFrames;

    bool high = false;
    for (auto _ : state) {
        if (ramped) {
            left.targets = high ? highTargets : lowTargets;
            right.targets = left.targets;
            high = !high;
        } else {
            left.targets = left.sections;
            right.targets = right.sections;
        }
        if (pair)
            BiquadCascade::processPair(left, leftIn, leftOut, right, rightIn, rightOut,
                                       benchBlockFrames);
        else
            left.process(leftIn, leftOut, benchBlockFrames);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_sample"] = perSample(benchBlockFrames);
}
BENCHMARK(BM_CascadeBlock)
    ->ArgNames({"sections", "ramp", "pair"})
    ->ArgsProduct({{1, 2, 3, 5}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One 256-frame call of the half-band filter with its designed six stages. Arguments: direction
// (0 up, reading 256 frames; 1 down, writing 256 frames), channels (1 or 2).
void BM_HalfBandBlock(benchmark::State& state)
{
    useTruncatingArithmetic();
    const bool up = state.range(0) == 0;
    const auto channels = static_cast<int>(state.range(1));
    HalfBandFilter filter;
    filter.designHalfBand();
    AudioBuffer* source =
        AudioBuffer::create(channels, up ? benchBlockFrames : 2 * benchBlockFrames);
    AudioBuffer* destination =
        AudioBuffer::create(channels, up ? 2 * benchBlockFrames : benchBlockFrames);
    RandomGenerator noise(noiseSeed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < source->frameCount; ++i)
            source->channelData[ch][i] = noise.next();
    for (auto _ : state) {
        if (up)
            filter.upsample(*destination, *source, benchBlockFrames);
        else
            filter.downsample(*destination, *source, benchBlockFrames);
        benchmark::DoNotOptimize(destination->channelData[0]);
        benchmark::ClobberMemory();
    }
    state.counters["time_per_frame"] = perSample(benchBlockFrames);
}
BENCHMARK(BM_HalfBandBlock)
    ->ArgNames({"down", "channels"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMicrosecond);

// One oversampled block (512 samples) of the ladder's loop for eight chains (the two channels of
// four voices) with ramping coefficients. Argument lanes: 1 runs the chains one after the other in
// the one-lane form, 2 runs each voice's two channels side by side (one voice after the other, as
// voices render today), 4 and 8 run two and four voices' channels side by side (voices in
// lock-step).
template <typename Lanes> void runLadderChains(const LadderLane* lanes, int chains, int samples)
{
    constexpr int width = laneCount<Lanes>;
    for (int first = 0; first < chains; first += width)
        runLadderSegment<Lanes>(lanes + first, 0, samples);
}

void BM_LadderSegmentBlock(benchmark::State& state)
{
    useTruncatingArithmetic();
    const int64_t width = state.range(0);
    constexpr int chains = 8;
    constexpr int samples = 2 * benchBlockFrames;
    LadderFilter::Coefficients coefficients[chains];
    double stages[chains][LadderFilter::stageCount] = {};
    const double weights[LadderFilter::mixTapCount] = {0.0, 0.0, 0.0, 0.0, 1.0};
    std::vector<float> input(chains * samples);
    std::vector<float> output(chains * samples);
    RandomGenerator noise(noiseSeed);
    for (float& sample : input)
        sample = noise.next();
    LadderLane lanes[chains];
    for (int l = 0; l < chains; ++l) {
        LadderFilter::Coefficients& co = coefficients[l];
        const double g = 0.2 + 0.05 * l;
        const double h = 1.0 + g;
        co.g.set(g);
        co.r.set(1.0 / h);
        co.p3.set(h * h * h);
        co.a.set(g * h * h);
        co.b.set(g * g * h);
        co.c.set(g * g * g);
        co.d.set(g * g * g * g);
        co.e.set(2.0 * g * g * g * g + h * h * h * h);
        co.k.set(0.5);
        lanes[l] = {&co,
                    {&stages[l][0], &stages[l][1], &stages[l][2], &stages[l][3]},
                    weights,
                    input.data() + l * samples,
                    output.data() + l * samples};
    }
    for (auto _ : state) {
        switch (width) {
        case 1:
            runLadderChains<double>(lanes, chains, samples);
            break;
        case 2:
            runLadderChains<DoubleLanes<2>>(lanes, chains, samples);
            break;
        case 4:
            runLadderChains<DoubleLanes<4>>(lanes, chains, samples);
            break;
        default:
            runLadderChains<DoubleLanes<8>>(lanes, chains, samples);
            break;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_chain_sample"] = perSample(chains * samples);
}
BENCHMARK(BM_LadderSegmentBlock)
    ->ArgName("lanes")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace synth
