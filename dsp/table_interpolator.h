// Band-limited fractional reads of 16-bit wavetables through one process-wide polyphase kernel.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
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
    // The same rows regrouped for eight-wide reads: values of taps 11..4, slopes of taps 11..4,
    // values 3..0, slopes 3..0. A row is 96 bytes, so every row stays 32-byte aligned.
    alignas(32) float wideRows[branchCount][rowFloats] = {};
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

// The reference form of the read, one tap at a time, from 16-bit samples or their widened
// copy (`samples` points at sample 0). The arithmetic is single precision throughout: each lane
// blends its coefficient, multiplies and accumulates exactly as one lane of the vector forms
// does, so all give the same bits.
template <class Sample>
inline float readInterpolatedScalar(const TableInterpolator& interpolator, const Sample* samples,
                                    double position)
{
    const InterpolationPoint at = interpolationPoint(position);
    const float* row = interpolator.rows[at.branch];
    const Sample* from = samples + at.sample - TableInterpolator::samplesBefore;
    float sums[TableInterpolator::lanes];
    for (int32_t g = 0; g < TableInterpolator::groups; ++g) {
        const float* values = row + g * 2 * TableInterpolator::lanes;
        const float* slopes = values + TableInterpolator::lanes;
        for (int32_t lane = 0; lane < TableInterpolator::lanes; ++lane) {
            const float slopePart = slopes[lane] * at.blend;
            const float coefficient = values[lane] + slopePart;
            const float product =
                coefficient * static_cast<float>(from[g * TableInterpolator::lanes + lane]);
            sums[lane] = g == 0 ? product : sums[lane] + product;
        }
    }
    const float total = (sums[1] + sums[3]) + (sums[0] + sums[2]);
    return total * tableSampleScale;
}

inline float readInterpolatedScalar(const TableInterpolator& interpolator, const Wavetable& table,
                                    double position)
{
    return readInterpolatedScalar(interpolator, table.samples, position);
}

// A table's samples converted to float, which is exact, for the reads below that take floats:
// converted once, each sample then serves every read that meets it (12 to 24 reads at the steps
// of half a sample to one sample that level tables are read with) without being widened again.
// widened[widenedBefore + i] holds sample i, for i from -widenedBefore to length + widenedAfter -
// 1: every sample a read of a position in 0 .. length meets.
constexpr int32_t widenedBefore = 8;
constexpr int32_t widenedAfter = 8;
static_assert(widenedBefore >= TableInterpolator::samplesBefore &&
              widenedAfter > TableInterpolator::samplesAfter &&
              widenedAfter <= Wavetable::guardSamples);

// Floats widenSamples writes for a table of `length` samples.
constexpr int32_t widenedLength(int32_t length)
{
    return widenedBefore + length + widenedAfter;
}

inline void widenSamples(const Wavetable& table, float* widened)
{
    const int16_t* from = table.samples - widenedBefore;
    const int32_t count = widenedLength(table.length);
    for (int32_t i = 0; i < count; ++i)
        widened[i] = static_cast<float>(from[i]);
}

#if defined(__SSE2__)
namespace interpolation {

// The vector reads take each sample as sample x 2^16 (the sample in the upper half of a 32-bit
// lane, which needs no sign extension) and undo that in the final scale. Scaling by a power of
// two is exact, so every product, sum and the result round exactly as in the scalar read.
constexpr float widenedSampleScale = tableSampleScale / 65536.0f;

// Lane j of the result holds the partial sum of taps 11 - j, 7 - j and 3 - j of one read,
// times 2^16. `samples` points at sample f - 5.
inline __m128 partialSums(const float* row, const int16_t* samples, __m128 blend)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 8));
    const __m128 x0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, first)); // f - 5 .. f - 2
    const __m128 x1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(zero, first)); // f - 1 .. f + 2
    const __m128 x2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, last));  // f + 3 .. f + 6

    const __m128 c0 = _mm_add_ps(_mm_load_ps(row), _mm_mul_ps(_mm_load_ps(row + 4), blend));
    const __m128 c1 = _mm_add_ps(_mm_load_ps(row + 8), _mm_mul_ps(_mm_load_ps(row + 12), blend));
    const __m128 c2 = _mm_add_ps(_mm_load_ps(row + 16), _mm_mul_ps(_mm_load_ps(row + 20), blend));
    __m128 sums = _mm_mul_ps(c0, x0);
    sums = _mm_add_ps(sums, _mm_mul_ps(c1, x1));
    return _mm_add_ps(sums, _mm_mul_ps(c2, x2));
}

// The same partial sums from widened samples, not scaled: `samples` points at sample f - 5.
inline __m128 partialSums(const float* row, const float* samples, __m128 blend)
{
    const __m128 c0 = _mm_add_ps(_mm_load_ps(row), _mm_mul_ps(_mm_load_ps(row + 4), blend));
    const __m128 c1 = _mm_add_ps(_mm_load_ps(row + 8), _mm_mul_ps(_mm_load_ps(row + 12), blend));
    const __m128 c2 = _mm_add_ps(_mm_load_ps(row + 16), _mm_mul_ps(_mm_load_ps(row + 20), blend));
    __m128 sums = _mm_mul_ps(c0, _mm_loadu_ps(samples));
    sums = _mm_add_ps(sums, _mm_mul_ps(c1, _mm_loadu_ps(samples + 4)));
    return _mm_add_ps(sums, _mm_mul_ps(c2, _mm_loadu_ps(samples + 8)));
}

} // namespace interpolation
#endif

// Interpolated sample at `position` (0 .. table length) as about -1 .. 1. Reads samples
// trunc(position) - 5 .. trunc(position) + 6, which the table's guard zones cover.
inline float readInterpolated(const TableInterpolator& interpolator, const Wavetable& table,
                              double position)
{
#if defined(__SSE2__)
    const InterpolationPoint at = interpolationPoint(position);
    const __m128 sums = interpolation::partialSums(
        interpolator.rows[at.branch], table.samples + at.sample - TableInterpolator::samplesBefore,
        _mm_set1_ps(at.blend));
    // (s0 + s2, s1 + s3), then their sum: the same pairing as the scalar form.
    const __m128 pairs = _mm_add_ps(sums, _mm_movehl_ps(sums, sums));
    const __m128 total = _mm_add_ss(_mm_shuffle_ps(pairs, pairs, 1), pairs);
    return _mm_cvtss_f32(_mm_mul_ss(total, _mm_set_ss(interpolation::widenedSampleScale)));
#else
    return readInterpolatedScalar(interpolator, table, position);
#endif
}

// The same read from a widened copy of the table (`widened` as widenSamples wrote it).
inline float readInterpolated(const TableInterpolator& interpolator, const float* widened,
                              double position)
{
    const float* samples = widened + widenedBefore;
#if defined(__SSE2__)
    const InterpolationPoint at = interpolationPoint(position);
    const __m128 sums = interpolation::partialSums(
        interpolator.rows[at.branch], samples + at.sample - TableInterpolator::samplesBefore,
        _mm_set1_ps(at.blend));
    const __m128 pairs = _mm_add_ps(sums, _mm_movehl_ps(sums, sums));
    const __m128 total = _mm_add_ss(_mm_shuffle_ps(pairs, pairs, 1), pairs);
    return _mm_cvtss_f32(_mm_mul_ss(total, _mm_set_ss(tableSampleScale)));
#else
    return readInterpolatedScalar(interpolator, samples, position);
#endif
}

// Reads are made four at a time: one batch of positions shares the index arithmetic and the
// final reduction.
constexpr int32_t interpolatedReadBatch = TableInterpolator::lanes;

#if defined(__SSE2__)
namespace interpolation {

// Where four reads meet the kernel and the table: the blend of each, and byte offsets of its row
// (from the first row) and of its first sample (from sample -5) in samples of type Sample.
struct BatchIndices {
    __m128 blends;
    __m128i rowOffsets;
    __m128i sampleOffsets;
};

template <class Sample> inline BatchIndices batchIndices(double p0, double p1, double p2, double p3)
{
    constexpr int32_t sampleShift = sizeof(Sample) == 2 ? 1 : 2;
    static_assert(1 << sampleShift == sizeof(Sample));
    constexpr int32_t branchBits = 6;
    static_assert(1 << branchBits == TableInterpolator::branchCount);
    // A row is 96 bytes = 32 + 64.
    constexpr int32_t rowShiftLow = 5;
    constexpr int32_t rowShiftHigh = 6;
    static_assert((1 << rowShiftLow) + (1 << rowShiftHigh) ==
                  TableInterpolator::rowFloats * sizeof(float));
    const __m128d branchesPerSample = _mm_set1_pd(TableInterpolator::branchCount);
    const __m128i branchMask = _mm_set1_epi32(TableInterpolator::branchCount - 1);
    // For a position of at least 0, trunc(64 x) = 64 trunc(x) + trunc(64 (x - trunc(x))), and
    // 64 x minus its integer part is exactly the blend the single read computes.
    const __m128d x01 = _mm_mul_pd(_mm_setr_pd(p0, p1), branchesPerSample);
    const __m128d x23 = _mm_mul_pd(_mm_setr_pd(p2, p3), branchesPerSample);
    const __m128i whole01 = _mm_cvttpd_epi32(x01);
    const __m128i whole23 = _mm_cvttpd_epi32(x23);
    const __m128 blend01 = _mm_cvtpd_ps(_mm_sub_pd(x01, _mm_cvtepi32_pd(whole01)));
    const __m128 blend23 = _mm_cvtpd_ps(_mm_sub_pd(x23, _mm_cvtepi32_pd(whole23)));
    const __m128i whole = _mm_unpacklo_epi64(whole01, whole23);
    const __m128i branch = _mm_and_si128(whole, branchMask);
    return {
        _mm_movelh_ps(blend01, blend23),
        _mm_add_epi32(_mm_slli_epi32(branch, rowShiftLow), _mm_slli_epi32(branch, rowShiftHigh)),
        _mm_slli_epi32(_mm_srli_epi32(whole, branchBits), sampleShift)};
}

} // namespace interpolation
#endif

#if defined(__SSE2__)
namespace interpolation {

// The four reads of addFourInterpolatedReads from `samples` (the table's sample 0) scaled by
// `scale`, for either sample type.
template <typename Sample>
inline void addFourReads(const TableInterpolator& interpolator, const Sample* samples, float scale,
                         double p0, double p1, double p2, double p3, float* destination)
{
    static_assert(interpolatedReadBatch == 4);
    const BatchIndices at = batchIndices<Sample>(p0, p1, p2, p3);
    const char* rows = reinterpret_cast<const char*>(interpolator.rows);
    const char* firstTap =
        reinterpret_cast<const char*>(samples - TableInterpolator::samplesBefore);
    alignas(16) int32_t rowOffset[interpolatedReadBatch];
    alignas(16) int32_t sampleOffset[interpolatedReadBatch];
    _mm_store_si128(reinterpret_cast<__m128i*>(rowOffset), at.rowOffsets);
    _mm_store_si128(reinterpret_cast<__m128i*>(sampleOffset), at.sampleOffsets);
    const __m128 blends = at.blends;

    const auto sums = [&](int lane, __m128 blend) {
        return partialSums(reinterpret_cast<const float*>(rows + rowOffset[lane]),
                           reinterpret_cast<const Sample*>(firstTap + sampleOffset[lane]), blend);
    };
    const __m128 a = sums(0, _mm_shuffle_ps(blends, blends, _MM_SHUFFLE(0, 0, 0, 0)));
    const __m128 b = sums(1, _mm_shuffle_ps(blends, blends, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m128 c = sums(2, _mm_shuffle_ps(blends, blends, _MM_SHUFFLE(2, 2, 2, 2)));
    const __m128 d = sums(3, _mm_shuffle_ps(blends, blends, _MM_SHUFFLE(3, 3, 3, 3)));
    // Four reductions at once: lane j ends as (s1 + s3) + (s0 + s2) of read j.
    const __m128 ab = _mm_add_ps(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b));
    const __m128 cd = _mm_add_ps(_mm_unpacklo_ps(c, d), _mm_unpackhi_ps(c, d));
    const __m128 totals = _mm_add_ps(_mm_movehl_ps(cd, ab), _mm_movelh_ps(ab, cd));
    const __m128 reads = _mm_mul_ps(totals, _mm_set1_ps(scale));
    _mm_storeu_ps(destination, _mm_add_ps(_mm_loadu_ps(destination), reads));
}

} // namespace interpolation
#endif

// destination[i] += the read at position pi for i = 0 .. 3; positions 0 .. table length. Gives
// the same bits as four single reads, each added as a float. The positions come by value so
// that a caller computing them just before need not store and reload them.
inline void addFourInterpolatedReads(const TableInterpolator& interpolator, const Wavetable& table,
                                     double p0, double p1, double p2, double p3, float* destination)
{
#if defined(__SSE2__)
    interpolation::addFourReads(interpolator, table.samples, interpolation::widenedSampleScale, p0,
                                p1, p2, p3, destination);
#else
    destination[0] += readInterpolatedScalar(interpolator, table, p0);
    destination[1] += readInterpolatedScalar(interpolator, table, p1);
    destination[2] += readInterpolatedScalar(interpolator, table, p2);
    destination[3] += readInterpolatedScalar(interpolator, table, p3);
#endif
}

// The same four reads from a widened copy of the table (`widened` as widenSamples wrote it).
inline void addFourInterpolatedReads(const TableInterpolator& interpolator, const float* widened,
                                     double p0, double p1, double p2, double p3, float* destination)
{
#if defined(__SSE2__)
    interpolation::addFourReads(interpolator, widened + widenedBefore, tableSampleScale, p0, p1, p2,
                                p3, destination);
#else
    const float* samples = widened + widenedBefore;
    destination[0] += readInterpolatedScalar(interpolator, samples, p0);
    destination[1] += readInterpolatedScalar(interpolator, samples, p1);
    destination[2] += readInterpolatedScalar(interpolator, samples, p2);
    destination[3] += readInterpolatedScalar(interpolator, samples, p3);
#endif
}

#if defined(__x86_64__)
// Eight-wide reads from a widened table on processors with AVX2, chosen at run time. Every lane
// carries exactly the multiplies and adds of the scalar read, in its order (no fused
// multiply-add), so the bits are those of the other forms; the wider registers take two groups
// of one read, or the last group of two reads, per operation.
namespace interpolation {

// Whether this processor and its operating system run AVX2 code; asked once.
bool wideReadsAvailable();

// Blend a of four in the lower half, blend b in the upper one.
[[gnu::target("avx2")]] inline __m256 spread(__m256 blends, int a, int b)
{
    return _mm256_permutevar8x32_ps(blends, _mm256_setr_epi32(a, a, a, a, b, b, b, b));
}

// Four floats from a in the lower half, four from b in the upper one.
[[gnu::target("avx2")]] inline __m256 halves(const float* a, const float* b)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
}

// Products of taps 11..4 of one read (8 lanes: taps 11..8, then 7..4); `row` is a wide row,
// `samples` points at sample f - 5.
[[gnu::target("avx2")]] inline __m256 firstTwoGroups(const float* row, const float* samples,
                                                     __m256 blend)
{
    const __m256 coefficients =
        _mm256_add_ps(_mm256_load_ps(row), _mm256_mul_ps(_mm256_load_ps(row + 8), blend));
    return _mm256_mul_ps(coefficients, _mm256_loadu_ps(samples));
}

// Products of taps 3..0 of two reads, read a in the lower half and read b in the upper one.
[[gnu::target("avx2")]] inline __m256 lastGroupOfTwo(const float* rowA, const float* samplesA,
                                                     const float* rowB, const float* samplesB,
                                                     __m256 blends)
{
    constexpr int32_t valuesAt = 16;
    constexpr int32_t slopesAt = 20;
    constexpr int32_t samplesAt = 8;
    const __m256 coefficients =
        _mm256_add_ps(halves(rowA + valuesAt, rowB + valuesAt),
                      _mm256_mul_ps(halves(rowA + slopesAt, rowB + slopesAt), blends));
    return _mm256_mul_ps(coefficients, halves(samplesA + samplesAt, samplesB + samplesAt));
}

// The partial sums of reads a (lower half) and b (upper half): lane j adds the products of taps
// 11 - j, 7 - j and 3 - j in that order, as the scalar read does.
[[gnu::target("avx2")]] inline __m256 partialSumsOfTwo(__m256 firstA, __m256 firstB, __m256 lastAB)
{
    constexpr int lowerHalves = 0x20;
    constexpr int upperHalves = 0x31;
    const __m256 taps11to8 = _mm256_permute2f128_ps(firstA, firstB, lowerHalves);
    const __m256 taps7to4 = _mm256_permute2f128_ps(firstA, firstB, upperHalves);
    return _mm256_add_ps(_mm256_add_ps(taps11to8, taps7to4), lastAB);
}

} // namespace interpolation

// addFourInterpolatedReads from a widened table for processors with AVX2 (see
// interpolation::wideReadsAvailable): the same bits.
[[gnu::target("avx2")]] inline void
addFourInterpolatedReadsWide(const TableInterpolator& interpolator, const float* widened, double p0,
                             double p1, double p2, double p3, float* destination)
{
    const interpolation::BatchIndices at = interpolation::batchIndices<float>(p0, p1, p2, p3);
    const char* rows = reinterpret_cast<const char*>(interpolator.wideRows);
    const char* samples =
        reinterpret_cast<const char*>(widened + widenedBefore - TableInterpolator::samplesBefore);
    alignas(16) int32_t rowOffset[interpolatedReadBatch];
    alignas(16) int32_t sampleOffset[interpolatedReadBatch];
    _mm_store_si128(reinterpret_cast<__m128i*>(rowOffset), at.rowOffsets);
    _mm_store_si128(reinterpret_cast<__m128i*>(sampleOffset), at.sampleOffsets);
    const float* row[interpolatedReadBatch];
    const float* from[interpolatedReadBatch];
    for (int32_t r = 0; r < interpolatedReadBatch; ++r) {
        row[r] = reinterpret_cast<const float*>(rows + rowOffset[r]);
        from[r] = reinterpret_cast<const float*>(samples + sampleOffset[r]);
    }

    const __m256 blends = _mm256_castps128_ps256(at.blends);
    using interpolation::spread;
    const __m256 sumsAB = interpolation::partialSumsOfTwo(
        interpolation::firstTwoGroups(row[0], from[0], spread(blends, 0, 0)),
        interpolation::firstTwoGroups(row[1], from[1], spread(blends, 1, 1)),
        interpolation::lastGroupOfTwo(row[0], from[0], row[1], from[1], spread(blends, 0, 1)));
    const __m256 sumsCD = interpolation::partialSumsOfTwo(
        interpolation::firstTwoGroups(row[2], from[2], spread(blends, 2, 2)),
        interpolation::firstTwoGroups(row[3], from[3], spread(blends, 3, 3)),
        interpolation::lastGroupOfTwo(row[2], from[2], row[3], from[3], spread(blends, 2, 3)));
    // Per half: (a0 + a2, c0 + c2, a1 + a3, c1 + c3), then the same for b and d.
    const __m256 pairs =
        _mm256_add_ps(_mm256_unpacklo_ps(sumsAB, sumsCD), _mm256_unpackhi_ps(sumsAB, sumsCD));
    const __m128 lower = _mm256_castps256_ps128(pairs);
    const __m128 upper = _mm256_extractf128_ps(pairs, 1);
    // (s1 + s3) + (s0 + s2) of reads a, b, c, d.
    const __m128 totals = _mm_add_ps(_mm_unpackhi_ps(lower, upper), _mm_unpacklo_ps(lower, upper));
    const __m128 reads = _mm_mul_ps(totals, _mm_set1_ps(tableSampleScale));
    _mm_storeu_ps(destination, _mm_add_ps(_mm_loadu_ps(destination), reads));
}
#endif

// destination[i] += the read at positions[i] for i = 0 .. count - 1; positions 0 .. table
// length. Gives the same bits as count single reads, each added as a float.
inline void addInterpolatedReads(const TableInterpolator& interpolator, const Wavetable& table,
                                 const double* positions, int32_t count, float* destination)
{
    int32_t i = 0;
    for (; i + interpolatedReadBatch <= count; i += interpolatedReadBatch)
        addFourInterpolatedReads(interpolator, table, positions[i], positions[i + 1],
                                 positions[i + 2], positions[i + 3], destination + i);
    for (; i < count; ++i)
        destination[i] += readInterpolated(interpolator, table, positions[i]);
}

// The same read through the process-wide interpolator.
inline float readInterpolated(const Wavetable& table, double position)
{
    return readInterpolated(tableInterpolator, table, position);
}

} // namespace synth
