// Speed of the inverse real transform (beside FFTW's when installed) and of a key table build.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/numeric.h"
#include "framework/random_generator.h"
#include "spectral/inverse_real_transform.h"
#include "spectral/wavetable_set.h"

#ifdef HAVE_FFTW3F
#include <fftw3.h>
#endif

namespace synth {
namespace {

// A fixed seed, so every run transforms the same points.
constexpr uint32_t benchSeed = 12345u;

// n / 2 random complex points, as the packing of a full spectrum gives.
std::vector<float> randomPoints(int32_t n)
{
    RandomGenerator random(benchSeed);
    std::vector<float> points(static_cast<std::size_t>(n));
    for (float& value : points)
        value = random.next();
    return points;
}

void BM_InverseRealTransform(benchmark::State& state)
{
    useTruncatingArithmetic();
    const auto n = static_cast<int32_t>(state.range(0));
    const std::vector<float> points = randomPoints(n);
    std::vector<float> out(static_cast<std::size_t>(n));
    // Called before the timed loop, so whatever it prepares stays out of the timing.
    prepareInverseRealTransform();
    for (auto _ : state) {
        inverseRealTransform(points.data(), n, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InverseRealTransform)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

#ifdef HAVE_FFTW3F
void BM_FftwComplexToReal(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    const std::vector<float> points = randomPoints(n);
    auto* in = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    float* out = fftwf_alloc_real(static_cast<std::size_t>(n));
    // The plan is made before the points are copied in, because FFTW_MEASURE overwrites the arrays
    // while planning; FFTW_PRESERVE_INPUT keeps `in` unchanged, so every iteration transforms the
    // same spectrum.
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE | FFTW_PRESERVE_INPUT);
    // The n floats fill the first n / 2 complex bins; for n = 1024, bins 0 to 511 are copied.
    std::memcpy(in, points.data(), sizeof(float) * static_cast<std::size_t>(n));
    // The Nyquist bin, index n / 2, gets no random point, and the allocated memory is not
    // initialised, so it is set to zero here.
    in[n / 2][0] = 0.0f;
    in[n / 2][1] = 0.0f;
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_FftwComplexToReal)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
#endif

// Key 0 holds 64 periods of 1024 samples, so all 256 harmonics of a saw are spread.
void BM_KeyTableBuild(benchmark::State& state)
{
    useTruncatingArithmetic();
    WavetableSet keys(WavetableSet::keyTableLength, true);
    Spectrum saw(WavetableSet::spectrumBins);
    // Amplitudes 1, 1/2, 1/3, … by bin, the falling series of a saw.
    for (int32_t i = 0; i < saw.count; ++i)
        saw.amplitudes()[i] = static_cast<float>(1.0 / (i + 1));
    // Published once, before the loop, so each iteration times only the rebuild of table 0.
    keys.publish(saw);
    Wavetable& table = *keys.tables[0];
    for (auto _ : state) {
        keys.buildKeyTable(table);
        benchmark::DoNotOptimize(table.samples);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KeyTableBuild)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace synth
