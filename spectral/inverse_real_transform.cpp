// Inverse real FFT laid out for speed, each element operation the classic algorithm's, in order.
#include "spectral/inverse_real_transform.h"

#include <cfenv>
#include <cmath>
#include <mutex>
#include <vector>

#include "framework/memory.h"
#include "framework/trigonometric.h"
#include "framework/vector_clones.h"

namespace synth {

namespace {

constexpr int32_t maxComplexPoints = maxTransformLength / 2;
constexpr int32_t maxComplexBits = 15; // log2(maxComplexPoints)
constexpr double unpackingHalfTurn = 3.141592653589793;
constexpr double butterflyTurn = 6.28318530717959; // 2 pi as the classic algorithm writes it
constexpr float unpackingFactor = 0.5f;            // both unpacking factors
// Butterfly stages whose groups fit in this many complex points run block by block, so a
// block stays in the first-level cache through all of them.
constexpr int32_t cacheBlockPoints = 2048;
// The first three stages pair points closer than 8 apart; they run on a layout where those
// points lie in separate rows, so every loop runs over long contiguous rows.
constexpr int32_t smallStageRows = 8;
constexpr int32_t smallStageBits = 3; // log2(smallStageRows)
constexpr double inverseSign = -1.0;  // the sign of the complex transform's angle

// The classic trigonometric recurrence: w advances by the angle theta per step.
struct Rotation {
    double wr;
    double wi;
    double wpr;
    double wpi;

    void advance()
    {
        const double wtemp = wr;
        wr = wtemp * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
};

Rotation rotationStartingAtOne(double theta)
{
    const double wtemp = sinOf(0.5 * theta);
    return {1.0, 0.0, -2.0 * wtemp * wtemp, sinOf(theta)};
}

// The recurrences' results depend on the rounding mode, so the twiddles are recomputed when a
// transform runs in another mode than the one they were computed in. Threads that transform at
// the same time must share one rounding mode.
struct TransformTables {
    bool allocated = false;
    int roundingMode = -1;
    double* stageCos = nullptr; // butterfly span h (complex points) at [h, 2h)
    double* stageSin = nullptr;
    double* unpackCos = nullptr; // transform length n at n/4 + c for c = 1 .. n/4 - 1
    double* unpackSin = nullptr;
    int32_t* bitReversed = nullptr; // over maxComplexBits bits
    std::mutex mutex;
};

TransformTables tables;

// Working arrays, one set per thread, so that channels rendering side by side never wait for
// each other's key tables; every transform overwrites what it reads.
struct TransformScratch {
    std::vector<float> rowRe = std::vector<float>(maxComplexPoints); // bit-reversed, row layout
    std::vector<float> rowIm = std::vector<float>(maxComplexPoints);
    std::vector<float> re = std::vector<float>(maxComplexPoints); // natural order, the stages
    std::vector<float> im = std::vector<float>(maxComplexPoints);
};

TransformScratch& threadScratch()
{
    thread_local TransformScratch scratch;
    return scratch;
}

void computeTwiddles()
{
    for (int32_t h = 1; h < maxComplexPoints; h *= 2) {
        Rotation w =
            rotationStartingAtOne(inverseSign * (butterflyTurn / static_cast<double>(2 * h)));
        for (int32_t k = 0; k < h; ++k) {
            tables.stageCos[h + k] = w.wr;
            tables.stageSin[h + k] = w.wi;
            w.advance();
        }
    }
    for (int32_t n = 4; n <= maxTransformLength; n *= 2) {
        Rotation w = rotationStartingAtOne(-(unpackingHalfTurn / static_cast<double>(n >> 1)));
        w.wr = 1.0 + w.wpr;
        w.wi = w.wpi;
        const int32_t quarter = n / 4;
        for (int32_t c = 1; c < quarter; ++c) {
            tables.unpackCos[quarter + c] = w.wr;
            tables.unpackSin[quarter + c] = w.wi;
            w.advance();
        }
    }
}

void ensureTables()
{
    if (!tables.allocated) {
        tables.stageCos = allocateArray<double>(maxComplexPoints);
        tables.stageSin = allocateArray<double>(maxComplexPoints);
        tables.unpackCos = allocateArray<double>(maxComplexPoints);
        tables.unpackSin = allocateArray<double>(maxComplexPoints);
        tables.bitReversed = allocateArray<int32_t>(maxComplexPoints);
        for (int32_t c = 0; c < maxComplexPoints; ++c) {
            int32_t reversed = 0;
            for (int32_t bit = 0; bit < maxComplexBits; ++bit)
                reversed |= ((c >> bit) & 1) << (maxComplexBits - 1 - bit);
            tables.bitReversed[c] = reversed;
        }
        tables.allocated = true;
    }
    const int mode = std::fegetround();
    if (mode != tables.roundingMode) {
        computeTwiddles();
        tables.roundingMode = mode;
    }
}

// Splits the points into real and imaginary arrays, which the loops below read faster.
WITH_AVX2_CLONE void splitPoints(const float* points, int32_t pairs, float* re, float* im)
{
    for (int32_t k = 0; k < pairs; ++k) {
        re[k] = points[2 * k];
        im[k] = points[2 * k + 1];
    }
}

// Turns the packed half spectrum (split real and imaginary points) into the complex sequence
// of half the length, in natural order (the arrays must not overlap, so that the loop over
// pairs from both ends vectorises). Packed point c is spectrum point c - 1; packed point 0
// carries no DC and the Nyquist value as its imaginary part.
WITH_AVX2_CLONE void unpack(const float* __restrict pointRe, const float* __restrict pointIm,
                            int32_t n, float* __restrict re, float* __restrict im)
{
    const int32_t pairs = n / 2;
    const int32_t quarter = n / 4;
    const double* wr = tables.unpackCos + quarter;
    const double* wi = tables.unpackSin + quarter;
    const double c1 = unpackingFactor;
    const double c2 = unpackingFactor;
    for (int32_t c = 1; c < quarter; ++c) {
        const int32_t d = pairs - c;
        const double d1 = pointRe[c - 1];
        const double d2 = pointIm[c - 1];
        const double d3 = pointRe[d - 1];
        const double d4 = pointIm[d - 1];
        const float h1r = static_cast<float>(c1 * (d1 + d3));
        const float h1i = static_cast<float>(c1 * (d2 - d4));
        const float h2r = static_cast<float>(-c2 * (d2 + d4));
        const float h2i = static_cast<float>(c2 * (d1 - d3));
        const double r1 = h1r;
        const double i1 = h1i;
        const double r2 = h2r;
        const double i2 = h2i;
        re[c] = static_cast<float>(r1 + wr[c] * r2 - wi[c] * i2);
        im[c] = static_cast<float>(i1 + wr[c] * i2 + wi[c] * r2);
        re[d] = static_cast<float>(r1 - wr[c] * r2 + wi[c] * i2);
        im[d] = static_cast<float>(-i1 + wr[c] * i2 + wi[c] * r2);
    }
    // The middle point pairs with itself and stays as packed.
    re[quarter] = pointRe[quarter - 1];
    im[quarter] = pointIm[quarter - 1];
    const float dc = 0.0f;
    const double nyquist = pointRe[pairs - 1];
    re[0] = static_cast<float>(c1 * (static_cast<double>(dc) + nyquist));
    im[0] = static_cast<float>(c1 * (static_cast<double>(dc) - nyquist));
}

// One butterfly of the complex transform. A single float addition or subtraction rounds
// exactly as the same operation widened to double and stored, so the float forms are exact.
inline void butterfly(float& ar, float& ai, float& br, float& bi, double wr, double wi)
{
    const double xr = br;
    const double xi = bi;
    const float tr = static_cast<float>(wr * xr - wi * xi);
    const float ti = static_cast<float>(wr * xi + wi * xr);
    const float ur = ar;
    const float ui = ai;
    br = ur - tr;
    bi = ui - ti;
    ar = ur + tr;
    ai = ui + ti;
}

// Bit reversal, gathered into a layout of `smallStageRows` rows: point c = column * rows + row
// sits at row * columns + column, so the first stages pair whole rows.
WITH_AVX2_CLONE void gatherReversedRows(const float* unpackedRe, const float* unpackedIm,
                                        int32_t pairs, float* re, float* im)
{
    const int32_t columns = pairs / smallStageRows;
    int32_t columnBits = 0;
    while ((1 << columnBits) < columns)
        ++columnBits;
    const int32_t shift = maxComplexBits - columnBits;
    for (int32_t row = 0; row < smallStageRows; ++row) {
        const int32_t reversedRow = tables.bitReversed[row] >> (maxComplexBits - smallStageBits);
        const int32_t rowSource = reversedRow * columns;
        float* rowRe = re + row * columns;
        float* rowIm = im + row * columns;
        for (int32_t column = 0; column < columns; ++column) {
            const int32_t from = rowSource + (tables.bitReversed[column] >> shift);
            rowRe[column] = unpackedRe[from];
            rowIm[column] = unpackedIm[from];
        }
    }
}

// The three stages of span 1, 2 and 4 on the row layout, in place: whole rows meet.
WITH_AVX2_CLONE void smallStages(float* rowRe, float* rowIm, int32_t columns)
{
    const double* w = tables.stageCos;
    const double* v = tables.stageSin;
    for (int32_t h = 1; h < smallStageRows; h *= 2)
        for (int32_t g = 0; g < smallStageRows; g += 2 * h)
            for (int32_t k = 0; k < h; ++k) {
                float* ar = rowRe + (g + k) * columns;
                float* ai = rowIm + (g + k) * columns;
                float* br = rowRe + (g + k + h) * columns;
                float* bi = rowIm + (g + k + h) * columns;
                const double wr = w[h + k];
                const double wi = v[h + k];
                for (int32_t column = 0; column < columns; ++column)
                    butterfly(ar[column], ai[column], br[column], bi[column], wr, wi);
            }
}

// Back from the row layout to natural order.
WITH_AVX2_CLONE void rowsToNatural(const float* rows, int32_t columns, float* natural)
{
    for (int32_t column = 0; column < columns; ++column)
        for (int32_t row = 0; row < smallStageRows; ++row)
            natural[column * smallStageRows + row] = rows[row * columns + column];
}

// One radix-2 stage of span h over the groups in [begin, end), in place.
WITH_AVX2_CLONE void butterflies(float* re, float* im, int32_t begin, int32_t end, int32_t h)
{
    const double* wr = tables.stageCos + h;
    const double* wi = tables.stageSin + h;
    for (int32_t g = begin; g < end; g += 2 * h) {
        float* ar = re + g;
        float* ai = im + g;
        float* br = ar + h;
        float* bi = ai + h;
        for (int32_t k = 0; k < h; ++k)
            butterfly(ar[k], ai[k], br[k], bi[k], wr[k], wi[k]);
    }
}

// The last stage, writing the result interleaved as the caller expects it.
WITH_AVX2_CLONE void lastStage(const float* re, const float* im, int32_t pairs, float* out)
{
    const int32_t h = pairs / 2;
    const double* wr = tables.stageCos + h;
    const double* wi = tables.stageSin + h;
    for (int32_t k = 0; k < h; ++k) {
        float ar = re[k];
        float ai = im[k];
        float br = re[k + h];
        float bi = im[k + h];
        butterfly(ar, ai, br, bi, wr[k], wi[k]);
        out[2 * k] = ar;
        out[2 * k + 1] = ai;
        out[2 * (k + h)] = br;
        out[2 * (k + h) + 1] = bi;
    }
}

// Short transforms, too small for the row layout: plain bit reversal and stages.
void shortTransform(const float* unpackedRe, const float* unpackedIm, int32_t pairs,
                    TransformScratch& scratch, float* out)
{
    int32_t bits = 0;
    while ((1 << bits) < pairs)
        ++bits;
    const int32_t shift = maxComplexBits - bits;
    float* re = scratch.rowRe.data();
    float* im = scratch.rowIm.data();
    for (int32_t c = 0; c < pairs; ++c) {
        const int32_t from = tables.bitReversed[c] >> shift;
        re[c] = unpackedRe[from];
        im[c] = unpackedIm[from];
    }
    for (int32_t h = 1; h < pairs; h *= 2)
        butterflies(re, im, 0, pairs, h);
    for (int32_t c = 0; c < pairs; ++c) {
        out[2 * c] = re[c];
        out[2 * c + 1] = im[c];
    }
}

} // namespace

void prepareInverseRealTransform()
{
    std::lock_guard<std::mutex> hold(tables.mutex);
    ensureTables();
}

void inverseRealTransform(const float* points, int32_t n, float* out)
{
    if (n == 1) {
        out[0] = 0.0f;
        return;
    }
    if (n == 2) {
        out[0] = points[0];
        out[1] = -points[0];
        return;
    }
    {
        std::lock_guard<std::mutex> hold(tables.mutex);
        ensureTables();
    }
    TransformScratch& scratch = threadScratch();
    float* re = scratch.re.data();
    float* im = scratch.im.data();
    float* rowRe = scratch.rowRe.data();
    float* rowIm = scratch.rowIm.data();

    // The output array holds the unpacked sequence, split, until the last stage.
    const int32_t pairs = n / 2;
    float* unpackedRe = out;
    float* unpackedIm = out + pairs;
    splitPoints(points, pairs, re, im);
    unpack(re, im, n, unpackedRe, unpackedIm);
    if (pairs < 2 * smallStageRows) {
        shortTransform(unpackedRe, unpackedIm, pairs, scratch, out);
        return;
    }
    gatherReversedRows(unpackedRe, unpackedIm, pairs, rowRe, rowIm);
    const int32_t columns = pairs / smallStageRows;
    smallStages(rowRe, rowIm, columns);
    rowsToNatural(rowRe, columns, re);
    rowsToNatural(rowIm, columns, im);

    // Butterflies of one stage are independent, so running the stages that fit a block
    // block by block changes no value.
    const int32_t block = pairs < cacheBlockPoints ? pairs : cacheBlockPoints;
    int32_t h = smallStageRows;
    for (int32_t begin = 0; begin < pairs; begin += block)
        for (h = smallStageRows; 2 * h <= block && 2 * h < pairs; h *= 2)
            butterflies(re, im, begin, begin + block, h);
    for (; 2 * h < pairs; h *= 2)
        butterflies(re, im, 0, pairs, h);
    lastStage(re, im, pairs, out);
}

} // namespace synth
