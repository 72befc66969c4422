// Speed of the filter module's three engines over one voice-second, of the two ladders on several
// materials, of the cascade alone, and the log-domain ladder's solver rounds per sample.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/audio_buffer.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "framework/random_generator.h"
#include "modules/audio/filter_module.h"

namespace synth {
namespace {

// Used for the filter's rate, the saw's phase step and the conversion of frames to seconds in the
// counter.
constexpr float benchSampleRateHz = 44100.0f;
constexpr int benchBlockFrames = 256;
// One voice-second, rounded up to whole blocks.
constexpr int voiceSecondBlocks = (44100 + benchBlockFrames - 1) / benchBlockFrames;
// (44100 + 255) / 256 rounds up to 173 blocks, so a voice-second is 44288 frames, slightly over
// one second.
constexpr int voiceSecondFrames = voiceSecondBlocks * benchBlockFrames;
// The saw advances its phase by 110 / 44100, about 0.0025, per sample, so one period spans about
// 401 samples.
constexpr float sawHz = 110.0f;
constexpr float materialLevel = 0.5f;
constexpr uint32_t noiseSeed = 12345u;
constexpr float benchCutoffNote = 84.0f; // about 1 kHz
constexpr float benchPeakOrResonance = 0.5f;
constexpr float benchPeakWidth = 0.5f;
// Filter type values passed to parameter 1 and used as benchmark arguments.
constexpr int multimodeFourPoleLowpass = 2;
constexpr int ladderFourPoleLowpass = 12;
constexpr int ladderFourPoleHighpass = 16;
constexpr int logLadderType = 23;
// A modulated cutoff: a control signal swinging ±1, routed with 12 semitones per unit.
constexpr float modulationSemitones = 12.0f;
// Integer arguments are divided by this to give resonance, so 90 becomes 0.9.
constexpr int percent = 100;

// The enumerator values match the material arguments, which are cast straight to this type.
enum class Material { saw = 0, noise = 1, silence = 2 };

std::vector<float> makeMaterial(Material material)
{
    // One mono voice-second; the generator is reseeded on every call, so noise material is the
    // same in each benchmark.
    std::vector<float> samples(voiceSecondFrames);
    RandomGenerator noise(noiseSeed);
    float phase = 0.0f;
    for (float& s : samples) {
        if (material == Material::silence) {
            s = 0.0f;
        } else if (material == Material::noise) {
            s = materialLevel * noise.next();
        } else {
            // 2 * phase - 1 maps the phase in [0, 1) onto [-1, 1), and the level scales it to
            // ±0.5.
            s = materialLevel * (2.0f * phase - 1.0f);
            phase += sawHz / benchSampleRateHz;
            // Wrapping subtracts 1 rather than resetting, keeping the fraction: a phase of 1.002
            // continues at 0.002.
            if (phase >= 1.0f)
                phase -= 1.0f;
        }
    }
    return samples;
}

// A filter at instrument level fed from a plain module whose output the bench refills.
struct FilterBench {
    // The source is always wired to the filter's port 0; the control module is wired only when
    // segments exceed 1.
    FilterBench(int filterType, int segments, float cutoffNote, float resonance)
        : source(nullptr, 1, nullptr, 0, 0, 0, 0), control(nullptr, 1, nullptr, 0, 0, 0, 0),
          filter(nullptr, nullptr, 1, targetInstrumentAudio)
    {
        source.outputs[0] = AudioBuffer::create(2, benchBlockFrames);
        filter.outputs[0] = AudioBuffer::create(2, benchBlockFrames);
        filter.inputs[0] = InputPort{&source, 0};
        filter.reachable = true;
        filter.setSampleRate(benchSampleRateHz);
        filter.setBlockSize(benchBlockFrames);
        // Parameters 1 to 4 take the type, the cutoff note, the resonance and the peak width.
        filter.setParameter(1, static_cast<float>(filterType));
        filter.setParameter(2, cutoffNote);
        filter.setParameter(3, resonance);
        filter.setParameter(4, benchPeakWidth);
        if (segments > 1) {
            AudioBuffer* signal = AudioBuffer::create(1, benchBlockFrames);
            // controlStep spreads the points evenly over a block and frameCount holds the point
            // count, not frames: 64 segments give a point every 4 frames.
            signal->controlStep = benchBlockFrames / segments;
            signal->frameCount = segments;
            for (int k = 0; k < segments; ++k)
                signal->channelData[0][k] = 2.0f * static_cast<float>(k) / segments - 1.0f;
            signal->endValue = 1.0f;
            control.outputs[0] = signal;
            // Route 0 of the cutoff input reads output port 0 of the control module.
            filter.parameters[FilterModule::cutoffInput]->routes[0] =
                ModulationRoute{&control, 0, modulationSemitones};
        }
    }

    // One voice-second of material through the filter.
    void run(const std::vector<float>& material)
    {
        // A note starts at the top of every run, so each timed iteration renders a new
        // voice-second.
        filter.noteOn(0.0f, 0);
        for (int block = 0; block < voiceSecondBlocks; ++block) {
            const float* from = material.data() + block * benchBlockFrames;
            // The same mono block is copied into both channels of the source output, which the
            // filter reads through port 0.
            for (int c = 0; c < 2; ++c)
                std::memcpy(source.outputs[0]->channelData[c], from,
                            sizeof(float) * benchBlockFrames);
            filter.render(benchBlockFrames);
        }
        benchmark::DoNotOptimize(filter.outputs[0]->channelData[0]);
        benchmark::ClobberMemory();
    }

    Module source;
    Module control;
    FilterModule filter;
};

void reportVoiceSeconds(benchmark::State& state)
{
    // Voice-seconds rendered per wall-clock second: each iteration covers 44288 / 44100 seconds of
    // audio, and kIsRate divides by elapsed time.
    state.counters["voice_seconds_per_second"] =
        benchmark::Counter(static_cast<double>(voiceSecondFrames) / benchSampleRateHz *
                               static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// Arguments: filter type, segments per block (1: no modulation; 64: a 64-point modulated cutoff).
void BM_FilterModuleVoiceSecond(benchmark::State& state)
{
    useTruncatingArithmetic();
    const int filterType = static_cast<int>(state.range(0));
    FilterBench bench(filterType, static_cast<int>(state.range(1)), benchCutoffNote,
                      benchPeakOrResonance);
    const std::vector<float> material = makeMaterial(Material::saw);
    for (auto _ : state)
        bench.run(material);
    reportVoiceSeconds(state);
    // Only the log-domain engine's runs report solver counts; the figure is total rounds over
    // total samples solved.
    if (filterType == logLadderType) {
        const LogLadderFilter& engine = bench.filter.logLadder;
        state.counters["iterations_per_sample"] = static_cast<double>(engine.iterationsSolved) /
                                                  static_cast<double>(engine.samplesSolved);
    }
}
// Three types by two segment counts give six runs.
BENCHMARK(BM_FilterModuleVoiceSecond)
    ->ArgNames({"type", "segments"})
    ->ArgsProduct({{multimodeFourPoleLowpass, ladderFourPoleLowpass, logLadderType}, {1, 64}})
    ->Unit(benchmark::kMillisecond);

// The multimode engine's cascade alone: four-pole low-pass with peak (3 sections), both channels,
// with the coefficients held.
void BM_CascadeAloneVoiceSecond(benchmark::State& state)
{
    useTruncatingArithmetic();
    MultimodeFilter filter;
    filter.initFilter(false, true);
    filter.setFilterSampleRate(benchSampleRateHz);
    filter.mode = FilterMode::lowpass;
    filter.slope = FilterSlope::fourPole;
    for (BiquadCascade& cascade : filter.cascades) {
        // Sections and targets get the same design, so the cascades never ramp; the cutoff here is
        // 1046.5 Hz with a 30 dB peak gain.
        filter.designFilter(cascade.sections, cascade, 1046.5, 0.0, 30.0, benchPeakWidth);
        filter.designFilter(cascade.targets, cascade, 1046.5, 0.0, 30.0, benchPeakWidth);
    }
    const std::vector<float> material = makeMaterial(Material::saw);
    std::vector<float> output(benchBlockFrames);
    for (auto _ : state) {
        // Both cascades read the same block and write the same output buffer, so the buffer keeps
        // only the second cascade's result.
        for (int block = 0; block < voiceSecondBlocks; ++block)
            for (BiquadCascade& cascade : filter.cascades)
                cascade.process(material.data() + block * benchBlockFrames, output.data(),
                                benchBlockFrames);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    reportVoiceSeconds(state);
}
BENCHMARK(BM_CascadeAloneVoiceSecond)->Unit(benchmark::kMillisecond);

// The two ladder engines over one voice-second. Arguments: filter type (12 four-pole low-pass,
// 16 four-pole high-pass, 23 log-domain), material (0 sawtooth, 1 noise), resonance in percent,
// segments per block (64: a modulated cutoff).
void BM_LadderVoiceSecond(benchmark::State& state)
{
    useTruncatingArithmetic();
    const int filterType = static_cast<int>(state.range(0));
    const auto material = static_cast<Material>(state.range(1));
    FilterBench bench(filterType, static_cast<int>(state.range(3)), benchCutoffNote,
                      static_cast<float>(state.range(2)) / percent);
    const std::vector<float> samples = makeMaterial(material);
    for (auto _ : state)
        bench.run(samples);
    reportVoiceSeconds(state);
}
// Three types, two materials, two resonances and one segment count give twelve runs, all with a
// modulated cutoff.
BENCHMARK(BM_LadderVoiceSecond)
    ->ArgNames({"type", "material", "resonance", "segments"})
    ->ArgsProduct(
        {{ladderFourPoleLowpass, ladderFourPoleHighpass, logLadderType}, {0, 1}, {10, 90}, {64}})
    ->Unit(benchmark::kMillisecond);

// Solver rounds per four-times-rate sample. Arguments: material (0 sawtooth, 1 noise, 2 silence),
// cutoff note, resonance in percent.
void BM_LogLadderIterations(benchmark::State& state)
{
    useTruncatingArithmetic();
    const auto material = static_cast<Material>(state.range(0));
    // One segment, so no control route: the cutoff stays at the argument's note for the whole run.
    FilterBench bench(logLadderType, 1, static_cast<float>(state.range(1)),
                      static_cast<float>(state.range(2)) / percent);
    const std::vector<float> samples = makeMaterial(material);
    for (auto _ : state)
        bench.run(samples);
    reportVoiceSeconds(state);
    const LogLadderFilter& engine = bench.filter.logLadder;
    state.counters["iterations_per_sample"] =
        static_cast<double>(engine.iterationsSolved) / static_cast<double>(engine.samplesSolved);
}
// The product gives 2 × 3 × 3 = 18 runs; Args adds a nineteenth with silence at note 84 and 50
// percent resonance.
BENCHMARK(BM_LogLadderIterations)
    ->ArgNames({"material", "note", "resonance"})
    ->ArgsProduct({{0, 1}, {60, 84, 108}, {0, 50, 90}})
    ->Args({2, 84, 50})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace synth
