// Speed of each effect and stereo module over one second of stereo audio in 256-frame blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/instrument.h"
#include "framework/audio_buffer.h"
#include "framework/module.h"
#include "framework/numeric.h"
#include "framework/random_generator.h"
#include "framework/song_format.h"
#include "modules/audio/chorus_module.h"
#include "modules/audio/crossfader_module.h"
#include "modules/audio/panner_module.h"
#include "modules/audio/reverb_module.h"
#include "modules/audio/shelving_eq_module.h"
#include "modules/audio/stereo_delay_module.h"
#include "modules/audio/stereo_width_module.h"
#include "modules/audio/waveshaper_module.h"

namespace synth {
namespace {

// The rate is handed to each effect and also divides the rendered frame count in the realtime
// counter.
constexpr float benchSampleRate = 44100.0f;
constexpr int32_t benchBlockFrames = 256;
constexpr int32_t blocksPerSecond = 173; // 44288 frames: the first whole blocks past a second
constexpr uint32_t noiseSeed = 4242u;
// Converts the song tempo from beats per minute to beats per second; a tempo of 120 would give
// 2.0. It is stored on the shared instrument.
constexpr float benchBeatsPerSecond = songTempoBpm / 60.0f;
// Every effect sits in slot 2, apart from the two noise sources, which take slots 0 and 1.
constexpr int effectSlot = 2;

// A source whose output is refilled with noise before every block, since several effects add
// their denormal guard to their input in place.
class NoiseSource : public Module {
public:
    NoiseSource(int slot) : Module(nullptr, 1, nullptr, slot, 0, 0, 0)
    {
        outputs[0] = AudioBuffer::create(2, benchBlockFrames);
    }
    // Writes both channels of the one-block output from the running generator, scaled to half its
    // range, so every block carries new samples.
    void refill()
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < benchBlockFrames; ++i)
                outputs[0]->channelData[ch][i] = 0.5f * noise.next();
    }
    // Both sources seed their generator alike and refill in step, so ports 0 and 1 receive the
    // same samples block after block.
    RandomGenerator noise{noiseSeed};
};

// One setParameter call: index and value, applied in list order before timing starts.
struct Parameter {
    int32_t index;
    float value;
};

// Prepares the module as a graph would, feeds port 0 (and port 1 when it has one) from noise
// and renders one second per iteration.
void runOneSecond(benchmark::State& state, Module& effect, std::initializer_list<Parameter> setup)
{
    useTruncatingArithmetic();
    NoiseSource first(0);
    NoiseSource second(1);
    effect.setSampleRate(benchSampleRate);
    effect.setBlockSize(benchBlockFrames);
    // The bench allocates the effect's stereo one-block output, which every render overwrites.
    effect.outputs[0] = AudioBuffer::create(2, benchBlockFrames);
    effect.inputs[0] = InputPort{&first, 0};
    // Only modules that declare a second input get one, so single-input effects never have
    // inputs[1] touched.
    if (effect.inputCount > 1)
        effect.inputs[1] = InputPort{&second, 0};
    // Parameters are set once, outside the timed loop, so their cost is not measured.
    for (const Parameter& p : setup)
        effect.setParameter(p.index, p.value);
    for (auto _ : state) {
        for (int block = 0; block < blocksPerSecond; ++block) {
            // Both refills sit inside the timed loop, so generating two blocks of noise is counted
            // in every effect's time, even when the second source is unconnected.
            first.refill();
            second.refill();
            effect.render(benchBlockFrames);
            // The flag is set after every block, so from the second block on the effect renders
            // with it already true.
            effect.hasRendered = true;
        }
        benchmark::DoNotOptimize(effect.outputs[0]->channelData[0]);
        benchmark::ClobberMemory();
    }
    // Audio seconds rendered per wall-clock second: each iteration renders 44288 / 44100, about
    // 1.0043 seconds, and kIsRate divides the total by elapsed time, so 100 iterations in 0.5 s
    // report about 200.9.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(blocksPerSecond * benchBlockFrames) /
                               benchSampleRate * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

Instrument& sharedInstrument()
{
    // Built on first call and never deleted; function-local static initialisation runs once, so
    // every benchmark shares this one instrument with its tempo already set.
    static Instrument* instrument = [] {
        auto* made = new Instrument();
        made->beatsPerSecond = benchBeatsPerSecond;
        return made;
    }();
    return *instrument;
}

void BM_PannerOneSecond(benchmark::State& state)
{
    PannerModule panner(nullptr, nullptr, effectSlot);
    runOneSecond(state, panner, {{2, 2.0f}, {1, 0.3f}});
}
BENCHMARK(BM_PannerOneSecond)->Unit(benchmark::kMicrosecond);

void BM_CrossfaderOneSecond(benchmark::State& state)
{
    CrossfaderModule fader(nullptr, nullptr, effectSlot);
    runOneSecond(state, fader, {{2, 2.0f}, {1, 0.3f}});
}
BENCHMARK(BM_CrossfaderOneSecond)->Unit(benchmark::kMicrosecond);

void BM_StereoWidthOneSecond(benchmark::State& state)
{
    StereoWidthModule width(nullptr, nullptr, effectSlot);
    runOneSecond(state, width, {{1, 0.8f}});
}
BENCHMARK(BM_StereoWidthOneSecond)->Unit(benchmark::kMicrosecond);

// Synced time, ping-pong, both filters in the loop.
void BM_StereoDelayOneSecond(benchmark::State& state)
{
    // Only the delay, chorus and reverb receive the shared instrument; the other effects get null
    // pointers.
    StereoDelayModule delay(nullptr, &sharedInstrument(), effectSlot);
    runOneSecond(state, delay,
                 {{1, 5.0f},
                  {3, -12.0f},
                  {5, -3.0f},
                  {6, 2.0f},
                  {7, 1.0f},
                  {8, 40.0f},
                  {9, 2.0f},
                  {10, 100.0f}});
}
BENCHMARK(BM_StereoDelayOneSecond)->Unit(benchmark::kMicrosecond);

// Four taps with LFO and five-octave noise.
void BM_ChorusOneSecond(benchmark::State& state)
{
    ChorusModule chorus(&sharedInstrument(), effectSlot);
    runOneSecond(state, chorus,
                 {{1, 4.0f},
                  {2, 0.012f},
                  {3, 0.003f},
                  {4, 0.6f},
                  {5, 1.0f},
                  {6, 0.5f},
                  {7, 0.002f},
                  {10, 0.4f},
                  {11, 0.5f}});
}
BENCHMARK(BM_ChorusOneSecond)->Unit(benchmark::kMicrosecond);

void BM_ReverbOneSecond(benchmark::State& state)
{
    ReverbModule reverb(&sharedInstrument(), effectSlot);
    runOneSecond(state, reverb,
                 {{3, 14.0f},
                  {4, -20.0f},
                  {5, -35.0f},
                  {6, 0.8f},
                  {7, 0.002f},
                  {8, 30.0f},
                  {9, 60.0f},
                  {11, -9.0f}});
}
BENCHMARK(BM_ReverbOneSecond)->Unit(benchmark::kMicrosecond);

void BM_ShelvingEqOneSecond(benchmark::State& state)
{
    ShelvingEqModule eq(nullptr, nullptr, effectSlot);
    runOneSecond(state, eq, {{1, 6.0f}, {2, -4.0f}, {3, 150.0f}, {4, 6000.0f}});
}
BENCHMARK(BM_ShelvingEqOneSecond)->Unit(benchmark::kMicrosecond);

void BM_WaveshaperOneSecond(benchmark::State& state)
{
    WaveshaperModule shaper(nullptr, nullptr, effectSlot);
    // The benchmark argument becomes the value of parameter 1, so each of the three registered
    // arguments times a different setting of it.
    runOneSecond(state, shaper, {{1, static_cast<float>(state.range(0))}, {2, 9.0f}, {4, 0.3f}});
}
BENCHMARK(BM_WaveshaperOneSecond)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace synth
