// Design of the polyphase wavetable kernel and the process-wide instance built at start-up.
#include "dsp/table_interpolator.h"

#include <iterator>
#include <mutex>

#include "dsp/fir_design.h"

namespace synth {

TableInterpolator tableInterpolator;

namespace {

// Engines may be built on several threads at once; the first designs the interpolator.
std::once_flag tableInterpolatorBuilt;

// The kernel is a low-pass at 64 times the table rate: the pass band ends at 0.45 and the stop
// band begins at 0.775 of the table's own rate.
constexpr int kernelTaps = 767;
// Two zeros after the kernel let the last branch's slopes reach one tap past its end.
constexpr int kernelTrailingZeros = 2;
constexpr float kernelPassbandEdge = 0.00703125f;
constexpr float kernelTransitionWidth = 0.005078125f;
constexpr float kernelStopbandDb = -85.0f;
constexpr float kernelPassbandRippleDb = 0.08f;

constexpr int32_t branches = TableInterpolator::branchCount;
constexpr int32_t taps = TableInterpolator::tapsPerBranch;
constexpr int32_t lanes = TableInterpolator::lanes;

} // namespace

void designTableInterpolator(TableInterpolator& target)
{
    FirTaps kernel;
    designLowpassFir(kernel, kernelTaps, kernelTrailingZeros, kernelPassbandEdge,
                     kernelTransitionWidth, kernelStopbandDb, kernelPassbandRippleDb);
    float* h = kernel.taps;

    // Every branch gets a DC gain of one, so a constant table reads back as that constant.
    for (int32_t p = 0; p < branches; ++p) {
        double sum = 0.0;
        for (int32_t t = 0; t < taps; ++t)
            sum += static_cast<double>(h[p + branches * t]);
        const double inverse = 1.0 / sum;
        for (int32_t t = 0; t < taps; ++t)
            h[p + branches * t] =
                static_cast<float>(static_cast<double>(h[p + branches * t]) * inverse);
    }

    target.tapCount = taps;
    target.phaseCount = branches;
    // Slopes come from the normalised taps; branch 63's reach into branch 0 of the next tap.
    for (int32_t p = 0; p < branches; ++p) {
        float* row = target.rows[p];
        for (int32_t t = 0; t < taps; ++t) {
            const int32_t group = (taps - 1 - t) / lanes;
            const int32_t lane = (taps - 1 - t) % lanes;
            const float value = h[p + branches * t];
            const float next = h[p + branches * t + 1];
            row[group * 2 * lanes + lane] = value;
            row[group * 2 * lanes + lanes + lane] =
                static_cast<float>(static_cast<double>(next) - static_cast<double>(value));
        }
        // Wide rows: the values of the first two groups, their slopes, then the last group's
        // values and slopes; entry b is block sourceBlock[b] of four floats of the row.
        constexpr int32_t sourceBlock[] = {0, 2, 1, 3, 4, 5};
        static_assert(std::size(sourceBlock) * lanes == TableInterpolator::rowFloats);
        for (int32_t block = 0; block < TableInterpolator::rowFloats / lanes; ++block)
            for (int32_t lane = 0; lane < lanes; ++lane)
                target.wideRows[p][block * lanes + lane] = row[sourceBlock[block] * lanes + lane];
    }
}

#if defined(__x86_64__)
bool interpolation::wideReadsAvailable()
{
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}
#endif

void designTableInterpolator()
{
    std::call_once(tableInterpolatorBuilt, [] { designTableInterpolator(tableInterpolator); });
}

} // namespace synth
