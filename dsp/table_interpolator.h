// Band-limited fractional reads of 16-bit wavetables through one process-wide polyphase kernel.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "spectral/wavetable.h"

namespace synth {

// A 64-times oversampled low-pass cut into 64 branches of 12 taps. Each row holds one branch as
// (value, slope) pairs so that a read can blend a branch with the next one linearly.
struct TableInterpolator {
    static constexpr int32_t tapsPerBranch = 12;
    static constexpr int32_t branchCount = 64;
    static constexpr int32_t lanes = 4;
    static constexpr int32_t groups = tapsPerBranch / lanes;
    // Per group: four values, then the four slopes of the same taps.
    static constexpr int32_t rowFloats = 2 * tapsPerBranch;
    // Samples read before and after the integer position: f - 5 .. f + 6.
    static constexpr int32_t samplesBefore = 5;
    static constexpr int32_t samplesAfter = 6;

    int32_t tapCount = tapsPerBranch;
    int32_t phaseCount = branchCount;
    // Row p: values of taps 11..8, slopes of taps 11..8, values 7..4, slopes 7..4, values 3..0,
    // slopes 3..0. Descending taps meet ascending samples, so each group reads four
    // consecutive samples.
    alignas(16) float rows[branchCount][rowFloats] = {};
};

// The table every oscillator reads through; all zero until designTableInterpolator has run.
extern TableInterpolator tableInterpolator;

// Builds the process-wide interpolator once; later calls find it built and return at once.
void designTableInterpolator();

// Designs the kernel (767 taps, branches normalised to unit gain) into `target`.
void designTableInterpolator(TableInterpolator& target);

// 1 / 32767 as a float: full-scale 16-bit samples read as about -1 .. 1.
constexpr float tableSampleScale = 3.0518509447574615e-05f;

// The read position split into sample, branch and blend fraction (0 <= blend < 1).
struct InterpolationPoint {
    int32_t sample;
    int32_t branch;
    float blend;
};

inline InterpolationPoint interpolationPoint(double position)
{
    const int32_t f = static_cast<int32_t>(position);
    const double x = (position - static_cast<double>(f)) * TableInterpolator::branchCount;
    const int32_t p = static_cast<int32_t>(x);
    return {f, p, static_cast<float>(x - static_cast<double>(p))};
}

// The reference form of the read, one tap at a time. The arithmetic is single precision
// throughout: each lane blends its coefficient, multiplies and accumulates exactly as one lane
// of the vector form does, so both give the same bits.
inline float readInterpolatedScalar(const TableInterpolator& interpolator, const Wavetable& table,
                                    double position)
{
    const InterpolationPoint at = interpolationPoint(position);
    const float* row = interpolator.rows[at.branch];
    const int16_t* samples = table.samples + at.sample - TableInterpolator::samplesBefore;
    float sums[TableInterpolator::lanes];
    for (int32_t g = 0; g < TableInterpolator::groups; ++g) {
        const float* values = row + g * 2 * TableInterpolator::lanes;
        const float* slopes = values + TableInterpolator::lanes;
        for (int32_t lane = 0; lane < TableInterpolator::lanes; ++lane) {
            const float slopePart = slopes[lane] * at.blend;
            const float coefficient = values[lane] + slopePart;
            const float product =
                coefficient * static_cast<float>(samples[g * TableInterpolator::lanes + lane]);
            sums[lane] = g == 0 ? product : sums[lane] + product;
        }
    }
    const float total = (sums[1] + sums[3]) + (sums[0] + sums[2]);
    return total * tableSampleScale;
}

// Interpolated sample at `position` (0 .. table length) as about -1 .. 1. Reads samples
// trunc(position) - 5 .. trunc(position) + 6, which the table's guard zones cover.
inline float readInterpolated(const TableInterpolator& interpolator, const Wavetable& table,
                              double position)
{
#if defined(__SSE2__)
    const InterpolationPoint at = interpolationPoint(position);
    const float* row = interpolator.rows[at.branch];
    const int16_t* samples = table.samples + at.sample - TableInterpolator::samplesBefore;
    const __m128 blend = _mm_set1_ps(at.blend);

    // Samples f - 5 .. f + 2, then f + 3 .. f + 6, widened to 32 bits with their sign.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 8));
    constexpr int halfWord = 16;
    const __m128 x0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(first, first), halfWord));
    const __m128 x1 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(first, first), halfWord));
    const __m128 x2 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(last, last), halfWord));

    const __m128 c0 = _mm_add_ps(_mm_load_ps(row), _mm_mul_ps(_mm_load_ps(row + 4), blend));
    const __m128 c1 = _mm_add_ps(_mm_load_ps(row + 8), _mm_mul_ps(_mm_load_ps(row + 12), blend));
    const __m128 c2 = _mm_add_ps(_mm_load_ps(row + 16), _mm_mul_ps(_mm_load_ps(row + 20), blend));
    __m128 sums = _mm_mul_ps(c0, x0);
    sums = _mm_add_ps(sums, _mm_mul_ps(c1, x1));
    sums = _mm_add_ps(sums, _mm_mul_ps(c2, x2));

    // (s0 + s2, s1 + s3), then their sum: the same pairing as the scalar form.
    const __m128 pairs = _mm_add_ps(sums, _mm_movehl_ps(sums, sums));
    const __m128 total = _mm_add_ss(_mm_shuffle_ps(pairs, pairs, 1), pairs);
    return _mm_cvtss_f32(_mm_mul_ss(total, _mm_set_ss(tableSampleScale)));
#else
    return readInterpolatedScalar(interpolator, table, position);
#endif
}

// The same read through the process-wide interpolator.
inline float readInterpolated(const Wavetable& table, double position)
{
    return readInterpolated(tableInterpolator, table, position);
}

} // namespace synth
