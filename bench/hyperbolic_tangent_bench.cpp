// Speed of the engine's hyperbolic tangent against the C library's, per call, side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "framework/hyperbolic_tangent.h"
#include "framework/numeric.h"
#include "framework/random_generator.h"

namespace synth {
namespace {

constexpr int argumentCount = 4096;
constexpr uint32_t argumentSeed = 2468u;
// Ladder stage memories and log-ladder outputs mostly stay within a few units; the waveshaper's
// driven samples reach further into saturation.
constexpr double ladderSpread = 2.0;
constexpr double shaperSpread = 8.0;
// In the chained runs each call's argument leans on the previous result, as the ladder's
// saturated memory feeds its next sample; this measures latency rather than throughput.
constexpr double feedback = 0.5;

enum Spread { ladderArguments, shaperArguments };

std::vector<double> arguments(int spread)
{
    const double width = spread == ladderArguments ? ladderSpread : shaperSpread;
    RandomGenerator random(argumentSeed);
    std::vector<double> values(argumentCount);
    for (double& x : values)
        x = width * static_cast<double>(random.next());
    return values;
}

void setCounters(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * argumentCount);
    state.counters["ns_per_call"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * argumentCount,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Independent calls: throughput.
void BM_LibraryTanh(benchmark::State& state)
{
    useTruncatingArithmetic();
    const std::vector<double> x = arguments(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0.0;
        for (double value : x)
            sum += std::tanh(value);
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state);
}

void BM_OwnTanh(benchmark::State& state)
{
    useTruncatingArithmetic();
    const std::vector<double> x = arguments(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0.0;
        for (double value : x)
            sum += hyperbolicTangent(value);
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state);
}

void BM_OwnTanhPair(benchmark::State& state)
{
    useTruncatingArithmetic();
    const std::vector<double> x = arguments(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0.0;
        for (size_t i = 0; i < x.size(); i += 2) {
            const DoublePair pair = hyperbolicTangentPair(x[i], x[i + 1]);
            sum += pair.first + pair.second;
        }
        benchmark::DoNotOptimize(sum);
    }
    setCounters(state);
}

// Two chains side by side, like the ladders' two channels: latency with a little overlap.
void BM_LibraryTanhChained(benchmark::State& state)
{
    useTruncatingArithmetic();
    const std::vector<double> x = arguments(ladderArguments);
    for (auto _ : state) {
        double left = 0.0;
        double right = 0.0;
        for (size_t i = 0; i < x.size(); i += 2) {
            left = std::tanh(x[i] + feedback * left);
            right = std::tanh(x[i + 1] + feedback * right);
        }
        benchmark::DoNotOptimize(left + right);
    }
    setCounters(state);
}

void BM_OwnTanhChained(benchmark::State& state)
{
    useTruncatingArithmetic();
    const std::vector<double> x = arguments(ladderArguments);
    for (auto _ : state) {
        double left = 0.0;
        double right = 0.0;
        for (size_t i = 0; i < x.size(); i += 2) {
            left = hyperbolicTangent(x[i] + feedback * left);
            right = hyperbolicTangent(x[i + 1] + feedback * right);
        }
        benchmark::DoNotOptimize(left + right);
    }
    setCounters(state);
}

void BM_OwnTanhPairChained(benchmark::State& state)
{
    useTruncatingArithmetic();
    const std::vector<double> x = arguments(ladderArguments);
    for (auto _ : state) {
        DoublePair y = {0.0, 0.0};
        for (size_t i = 0; i < x.size(); i += 2)
            y = hyperbolicTangentPair(x[i] + feedback * y.first, x[i + 1] + feedback * y.second);
        benchmark::DoNotOptimize(y.first + y.second);
    }
    setCounters(state);
}

BENCHMARK(BM_LibraryTanh)->Arg(ladderArguments)->Arg(shaperArguments);
BENCHMARK(BM_OwnTanh)->Arg(ladderArguments)->Arg(shaperArguments);
BENCHMARK(BM_OwnTanhPair)->Arg(ladderArguments)->Arg(shaperArguments);
BENCHMARK(BM_LibraryTanhChained);
BENCHMARK(BM_OwnTanhChained);
BENCHMARK(BM_OwnTanhPairChained);

} // namespace
} // namespace synth
