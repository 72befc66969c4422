// The spectrum operators: series, filters, random shaping and bin rearrangements.
#include "spectral/spectrum_operators.h"

#include <climits>
#include <cmath>
#include <limits>

#include "framework/exponential.h"
#include "framework/logarithm.h"
#include "framework/numeric.h"
#include "framework/trigonometric.h"

namespace synth {

namespace {

constexpr double twoPiAsFloat = 6.2831854820251465; // 2 pi rounded to single precision
constexpr double pi = 3.141592653589793;
constexpr double twoPi = 6.283185307179586;
constexpr double piAsFloat = 3.1415927410125732;
// 2^31, one past INT32_MAX, used as the saturation bound on both sides.
constexpr double intRange = 2147483648.0;

// Truncation toward zero that saturates instead of overflowing; NaN gives 0.
int32_t saturatingInt(double v)
{
    if (v != v)
        return 0;
    // Values at or beyond ±2^31 are caught before the cast, because converting an out-of-range
    // double to int32_t is undefined; 3e9 gives INT32_MAX and -2.7 gives -2.
    if (v >= intRange)
        return INT32_MAX;
    if (v <= -intRange)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t clampInt(int32_t v, int32_t low, int32_t high)
{
    return v < low ? low : (v > high ? high : v);
}

// A first bin, edge or shift: out-of-range values are pulled onto 0..binCount.
int32_t binArgument(float p, int32_t binCount)
{
    // With 256 bins, -3.7 truncates to -3 and becomes 0, and 300 becomes 256, which makes the
    // loops that start there run zero times.
    return clampInt(saturatingInt(p), 0, binCount);
}

// A step or stretch factor: below 1 it would never advance; beyond binCount it visits nothing.
int32_t stepArgument(float p, int32_t binCount)
{
    // Example: 0.5 truncates to 0 and becomes 1, so every loop stepping by it still advances.
    return clampInt(saturatingInt(p), 1, binCount);
}

RandomGenerator seededGenerator(float seed)
{
    // The seed is truncated like any other argument, so 3.2 and 3.9 give the same sequence; a
    // negative int32_t wraps modulo 2^32 in the unsigned conversion.
    return RandomGenerator(seedForIndex(static_cast<uint32_t>(saturatingInt(seed))));
}

double uniform(RandomGenerator& random)
{
    // Maps a draw d to (d + 1) / 2, so draws in -1..1 land in 0..1.
    return (static_cast<double>(random.next()) + 1.0) * 0.5;
}

double log2OfBin(int32_t x)
{
    // The bin number is rounded through float first, which is exact for every value up to 2^24.
    return log2Of(static_cast<double>(static_cast<float>(x)));
}

void add(float& bin, double value)
{
    // add and scale both compute in double and round back to float once per bin update.
    bin = static_cast<float>(static_cast<double>(bin) + value);
}

void scale(float& bin, double factor)
{
    bin = static_cast<float>(static_cast<double>(bin) * factor);
}

// randomGaussianGains places bumps while the position is below this.
double bumpWalkEnd(float spacing, int32_t binCount)
{
    return static_cast<double>(binCount) + static_cast<double>(spacing);
}

// The output starts as a copy of the input and is handed back, so the editing operators below
// change only their own spectrum and leave the input as it was.
Spectrum* copied(const Spectrum* input, Spectrum* output)
{
    input->copyTo(*output);
    return output;
}

// A[i] += g / (i - s + 1) for i = s, s + stride, ... below the bin count.
const Spectrum* addSeries(const Spectrum* input, Spectrum* output, float p1, float p2,
                          int32_t stride)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t s = binArgument(p1, n);
    const double g = decibelsToGain(p2);
    float* a = out->amplitudes();
    // Example with s = 2, stride 2 and g = 1: bins 2, 4, 6 gain 1, 1/3, 1/5; with s at the bin
    // count nothing is added.
    for (int32_t i = s; i < n; i += stride)
        add(a[i], g / static_cast<double>(i - s + 1));
    return out;
}

void tiltAboveInPlace(float* a, int32_t n, int32_t s, double slope)
{
    // The dB offset is the octave distance of bin i + 1 above bin s + 1 times the slope, so bin s
    // gets offset 0; with s = 0 and slope -6, bin 1 gets -6 dB and bin 3 gets -12 dB.
    const double r = log2OfBin(s + 1);
    for (int32_t i = s; i < n; ++i)
        scale(a[i], decibelsToGain((log2OfBin(i + 1) - r) * slope));
}

void tiltBelowInPlace(float* a, int32_t edge, double slope)
{
    // Bins below the edge are offset by their octave distance below it times the slope, and the
    // edge bin itself is not touched; with edge 3, bin 0 is two octaves below and gets twice the
    // slope.
    const double r = log2OfBin(edge + 1);
    for (int32_t i = 0; i < edge; ++i)
        scale(a[i], decibelsToGain((r - log2OfBin(i + 1)) * slope));
}

// floor(ln((i - s + 2) q) r): the band that bin i falls in, bands growing by the ratio b.
int32_t bandOf(int32_t i, int32_t s, float q, float r)
{
    // With q = 1/unit and r = 1/ln(ratio) this is floor(log base ratio of (i - s + 2) / unit);
    // with ratio 2 and unit 1 the bands hold about bins s..s+1, s+2..s+5, s+6..s+13, give or take
    // rounding at the exact powers.
    return saturatingInt(std::floor(logOf(static_cast<double>(i - s + 2) * static_cast<double>(q)) *
                                    static_cast<double>(r)));
}

struct BandScale {
    float q;
    float r;
};

BandScale bandScale(float ratio, float unit)
{
    // The two reciprocals are taken once here and rounded to float, and bandOf receives them ready
    // for every bin.
    return {static_cast<float>(1.0 / static_cast<double>(unit)),
            static_cast<float>(1.0 / logOf(static_cast<double>(ratio)))};
}

// c = 1 notches every `period` bins, c = -1 peaks there.
const Spectrum* rippleGain(const Spectrum* input, Spectrum* output, float phase, float period,
                           double c)
{
    Spectrum* out = copied(input, output);
    const float q = static_cast<float>(1.0 / static_cast<double>(period));
    float* a = out->amplitudes();
    for (int32_t i = 0; i < input->count; ++i) {
        // Adding 2 pi keeps theta non-negative while the phase is at most 2 pi, so the fmod
        // remainder lies in [0, pi) and its sine in [0, 1].
        const double theta = static_cast<double>(i) * static_cast<double>(q) * pi -
                             static_cast<double>(phase) + twoPi;
        // With c = 1 the gain is that sine, zero where i / period - phase / pi is a whole number;
        // with c = -1 it is one minus the sine. Period 4, phase 0, c = 1: bins 0, 4, 8 get gain 0
        // and bins 2, 6 about 1.
        scale(a[i], (1.0 - c) * 0.5 + c * sinOf(std::fmod(theta, piAsFloat)));
    }
    return out;
}

// 0
const Spectrum* passThrough(const Spectrum* input, Spectrum*, float, float, float)
{
    // The output is left untouched and the input returned, so the next stage reads this stage's
    // input directly.
    return input;
}

// 1
const Spectrum* addSawSeries(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    return addSeries(input, output, p1, p2, 1);
}

// 2
const Spectrum* addOddSeries(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    return addSeries(input, output, p1, p2, 2);
}

// 3
const Spectrum* addThirdSeries(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    return addSeries(input, output, p1, p2, 3);
}

// 4
const Spectrum* addBin(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    const int32_t s = saturatingInt(p1);
    // Unlike most operators the bin is not clamped: an index outside the spectrum adds nothing.
    if (s >= 0 && s < input->count)
        add(out->amplitudes()[s], decibelsToGain(p2));
    return out;
}

// 5
const Spectrum* keepEveryNth(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t s = binArgument(p1, n);
    const int32_t m = stepArgument(p2, n);
    float* a = out->amplitudes();
    // Bins below s are kept; from s on only s, s + m, s + 2m and so on survive. With s = 1 and m =
    // 3, bins 1, 4, 7 stay and 2, 3, 5, 6 are zeroed.
    for (int32_t j = 0; s + j < n; ++j)
        if (j % m != 0)
            a[s + j] = 0.0f;
    return out;
}

// 6
const Spectrum* removeEveryNth(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t s = binArgument(p1, n);
    const int32_t m = stepArgument(p2, n);
    float* a = out->amplitudes();
    // The complement of operator 5 from s on: s, s + m and so on are zeroed, and m = 1 clears
    // every bin from s.
    for (int32_t j = 0; s + j < n; ++j)
        if (j % m == 0)
            a[s + j] = 0.0f;
    return out;
}

// 7
const Spectrum* randomAttenuate(const Spectrum* input, Spectrum* output, float p1, float, float)
{
    Spectrum* out = copied(input, output);
    RandomGenerator random = seededGenerator(p1);
    float* a = out->amplitudes();
    // One draw per bin in bin order, so a given seed always yields the same pattern for the same
    // bin count.
    for (int32_t i = 0; i < input->count; ++i)
        scale(a[i], uniform(random));
    return out;
}

// 8
const Spectrum* randomGainDb(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    RandomGenerator random = seededGenerator(p1);
    float* a = out->amplitudes();
    for (int32_t i = 0; i < input->count; ++i)
        scale(a[i], decibelsToGain(uniform(random) * static_cast<double>(p2)));
    return out;
}

// 9
const Spectrum* tiltAbove(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    // p1 is the first bin and p2 the slope in dB per octave.
    tiltAboveInPlace(out->amplitudes(), input->count, binArgument(p1, input->count), p2);
    return out;
}

// 10
const Spectrum* addFlat(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const double g = decibelsToGain(p2);
    float* a = out->amplitudes();
    // The same gain g is added to every bin from p1 up, including bins that were zero.
    for (int32_t i = binArgument(p1, n); i < n; ++i)
        add(a[i], g);
    return out;
}

// 11
const Spectrum* addShifted(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t s = binArgument(p1, n);
    const double g = decibelsToGain(p2);
    const float* in = input->amplitudes();
    float* a = out->amplitudes();
    // Reads the unedited input rather than the output, so added energy never feeds back into later
    // bins. With s = 2, bin 5 gains g times input bin 3; s = 0 adds g times each bin to itself.
    for (int32_t i = s; i < n; ++i)
        add(a[i], g * static_cast<double>(in[i - s]));
    return out;
}

// 12
const Spectrum* addStretched(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t factor = stepArgument(p1, n);
    const double g = decibelsToGain(p2);
    const float* in = input->amplitudes();
    float* a = out->amplitudes();
    // Input bin j lands on bin (j + 1) * factor; with factor 2, input bins 0, 1, 2 are added to
    // bins 2, 4, 6.
    for (int32_t j = 0; (j + 1) * factor < n; ++j)
        add(a[(j + 1) * factor], g * static_cast<double>(in[j]));
    return out;
}

// 13
const Spectrum* addShiftedEchoes(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t shift = stepArgument(p1, n);
    const double g = decibelsToGain(p2);
    const float* in = input->amplitudes();
    float* a = out->amplitudes();
    double w = g;
    // Echo number e is shifted by e * shift and weighted g^e, each read from the input so echoes
    // do not compound; with shift 100 and 256 bins there are echoes at 100 (weight g) and 200 (g
    // squared).
    for (int32_t k = shift; k < n; k += shift) {
        for (int32_t i = k; i < n; ++i)
            add(a[i], w * static_cast<double>(in[i - k]));
        w = w * g;
    }
    return out;
}

// 14
const Spectrum* addStretchedEchoes(const Spectrum* input, Spectrum* output, float p1, float p2,
                                   float)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t factor = stepArgument(p1, n);
    const double g = decibelsToGain(p2);
    const float* in = input->amplitudes();
    float* a = out->amplitudes();
    double w = g;
    // Each pass d = factor, 2 factor and so on spreads the input like operator 12 with stretch d
    // and weights g, g squared and so on; with factor 64 and 256 bins input bin 0 lands on bins
    // 64, 128 and 192.
    for (int32_t d = factor; d < n; d += factor) {
        for (int32_t j = 0; (j + 1) * d < n; ++j)
            add(a[(j + 1) * d], w * static_cast<double>(in[j]));
        w = w * g;
    }
    return out;
}

// 15
const Spectrum* randomRemoveAbove(const Spectrum* input, Spectrum* output, float p1, float p2,
                                  float p3)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    RandomGenerator random = seededGenerator(p2);
    float* a = out->amplitudes();
    // Starts one above p1, so bin p1 itself is never removed; p2 seeds the draws, and a bin is
    // zeroed when its draw is below p3.
    for (int32_t i = binArgument(p1, n) + 1; i < n; ++i)
        if (uniform(random) < static_cast<double>(p3))
            a[i] = 0.0f;
    return out;
}

// 16
const Spectrum* randomRemoveUpTo(const Spectrum* input, Spectrum* output, float p1, float p2,
                                 float p3)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    // Clamping to -1 lets a negative p1 remove nothing, and n - 1 keeps the inclusive loop inside
    // the spectrum.
    const int32_t last = clampInt(saturatingInt(p1), -1, n - 1);
    RandomGenerator random = seededGenerator(p2);
    float* a = out->amplitudes();
    for (int32_t i = 0; i <= last; ++i)
        if (uniform(random) < static_cast<double>(p3))
            a[i] = 0.0f;
    return out;
}

// 17
const Spectrum* clearBandStarts(const Spectrum* input, Spectrum* output, float p1, float p2,
                                float p3)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t s = binArgument(p1, n);
    const BandScale bands = bandScale(p2, p3);
    float* a = out->amplitudes();
    // Starting at -2 makes bin s count as a band start unless its own band number is -2; the first
    // bin of each band is zeroed.
    int32_t previous = -2;
    for (int32_t i = s; i < n; ++i) {
        const int32_t band = bandOf(i, s, bands.q, bands.r);
        if (band != previous) {
            a[i] = 0.0f;
            previous = band;
        }
    }
    return out;
}

// 18
const Spectrum* keepBandStarts(const Spectrum* input, Spectrum* output, float p1, float p2,
                               float p3)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t s = binArgument(p1, n);
    const BandScale bands = bandScale(p2, p3);
    float* a = out->amplitudes();
    int32_t previous = -2;
    for (int32_t i = s; i < n; ++i) {
        const int32_t band = bandOf(i, s, bands.q, bands.r);
        // As in operator 17, previous starts at -2; here the first bin of each band is kept and
        // the rest of the band zeroed.
        if (band == previous)
            a[i] = 0.0f;
        else
            previous = band;
    }
    return out;
}

// 19
const Spectrum* reverseBins(const Spectrum* input, Spectrum* output, float, float, float)
{
    const int32_t n = input->count;
    const float* in = input->amplitudes();
    // Every output amplitude is written, so no copy is taken first; only amplitudes are written
    // here.
    float* a = output->amplitudes();
    for (int32_t i = 0; i < n; ++i)
        a[n - 1 - i] = in[i];
    return output;
}

// 20
const Spectrum* gaussianGainDb(const Spectrum* input, Spectrum* output, float p1, float p2,
                               float p3)
{
    Spectrum* out = copied(input, output);
    // A bump centred on bin p1 with width p2 and p3 dB at the centre. Example p1 = 10, p2 = 2, p3
    // = 6: d = 8, bin 10 gets 6 dB and bin 12 gets 6 * exp(-4 / 8), about 3.6 dB.
    const float d = static_cast<float>(2.0 * static_cast<double>(p2) * static_cast<double>(p2));
    float* a = out->amplitudes();
    for (int32_t i = 0; i < input->count; ++i) {
        const double distance = static_cast<double>(p1) - static_cast<double>(i);
        scale(a[i], decibelsToGain(static_cast<double>(p3) *
                                   expOf(-(distance * distance) / static_cast<double>(d))));
    }
    return out;
}

// 21
const Spectrum* mirrorShift(const Spectrum* input, Spectrum* output, float p1, float, float)
{
    const int32_t n = input->count;
    const int32_t shift = binArgument(p1, n);
    const float* in = input->amplitudes();
    float* a = output->amplitudes();
    // Output bins below the shift mirror the first shift input bins, and the rest are the input
    // moved up. Shift 3: bins 0..2 take input 2, 1, 0 and bins 3, 4 take input 0, 1; the top three
    // input bins drop off.
    for (int32_t j = 0; j < shift; ++j)
        a[j] = in[shift - 1 - j];
    for (int32_t j = shift; j < n; ++j)
        a[j] = in[j - shift];
    return output;
}

// 22
const Spectrum* tiltBelow(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    Spectrum* out = copied(input, output);
    // Bins below p1 are tilted by p2 dB per octave of distance.
    tiltBelowInPlace(out->amplitudes(), binArgument(p1, input->count), p2);
    return out;
}

// 23
const Spectrum* bandTilt(const Spectrum* input, Spectrum* output, float p1, float p2, float p3)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    // Same slope p3 below p1 and above p2; bins between are untouched, and when p2 is below p1 the
    // overlapping bins are tilted twice.
    tiltBelowInPlace(out->amplitudes(), binArgument(p1, n), p3);
    tiltAboveInPlace(out->amplitudes(), n, binArgument(p2, n), p3);
    return out;
}

// 24
const Spectrum* sineRipple(const Spectrum* input, Spectrum* output, float p1, float p2, float)
{
    // p1 is the phase in radians and p2 the period in bins.
    return rippleGain(input, output, p1, p2, 1.0);
}

// 25
const Spectrum* invertedSineRipple(const Spectrum* input, Spectrum* output, float p1, float p2,
                                   float)
{
    return rippleGain(input, output, p1, p2, -1.0);
}

// 26
const Spectrum* randomGaussianGains(const Spectrum* input, Spectrum* output, float p1, float p2,
                                    float p3)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    // A walk that could never reach its end is not started: the output stays the copy.
    if (!bumpSpacingAdvances(p2, n))
        return out;
    RandomGenerator random = seededGenerator(p1);
    // Bumps sit at h, h + p2 and so on while below bin count + p2, each h wide. With p2 = 64 and
    // 256 bins: h = 32, d = 2048, end 320, bumps at 32, 96, 160, 224, 288.
    const float h = static_cast<float>(static_cast<double>(p2) * 0.5);
    const float d = static_cast<float>(2.0 * static_cast<double>(h) * static_cast<double>(h));
    const double end = bumpWalkEnd(p2, n);
    float* a = out->amplitudes();
    for (float x = h; static_cast<double>(x) < end;
         x = static_cast<float>(static_cast<double>(x) + static_cast<double>(p2))) {
        // One Gaussian draw per bump in walk order, scaled to p3 dB; every bump scales every bin,
        // so gains multiply where bumps overlap.
        const double gdb = static_cast<double>(gaussianRandom(random)) * static_cast<double>(p3);
        for (int32_t i = 0; i < n; ++i) {
            const double distance = static_cast<double>(x) - static_cast<double>(i);
            scale(a[i],
                  decibelsToGain(gdb * expOf(-(distance * distance) / static_cast<double>(d))));
        }
    }
    return out;
}

// 27
const Spectrum* addTriangleSeries(const Spectrum* input, Spectrum* output, float p1, float p2,
                                  float)
{
    Spectrum* out = copied(input, output);
    const int32_t n = input->count;
    const int32_t s = binArgument(p1, n);
    const double g = decibelsToGain(p2);
    float* a = out->amplitudes();
    double sign = 1.0;
    // Every other bin from s, with alternating sign and 1/(i - s + 1)^2 falloff; with s = 0 and g
    // = 1, bins 0, 2, 4 gain 1, -1/9, 1/25.
    for (int32_t i = s; i < n; i += 2) {
        const int32_t divisor = i - s + 1;
        add(a[i], g * sign / static_cast<double>(divisor * divisor));
        sign = -sign;
    }
    return out;
}

} // namespace

// Array position is the operator number shown above each function and stored in the chain's
// stageOperator.
const SpectrumOperator spectrumOperators[spectrumOperatorCount] = {
    passThrough,
    addSawSeries,
    addOddSeries,
    addThirdSeries,
    addBin,
    keepEveryNth,
    removeEveryNth,
    randomAttenuate,
    randomGainDb,
    tiltAbove,
    addFlat,
    addShifted,
    addStretched,
    addShiftedEchoes,
    addStretchedEchoes,
    randomRemoveAbove,
    randomRemoveUpTo,
    clearBandStarts,
    keepBandStarts,
    reverseBins,
    gaussianGainDb,
    mirrorShift,
    tiltBelow,
    bandTilt,
    sineRipple,
    invertedSineRipple,
    randomGaussianGains,
    addTriangleSeries,
};

float gaussianRandom(RandomGenerator& generator)
{
    // Each call consumes exactly two draws, the first for the radius and the second for the angle,
    // both mapped like uniform.
    const double u1 = generator.next();
    const double u2 = generator.next();
    // The radius is sqrt(-2 ln u) for the mapped first draw u, rounded to float before it scales
    // the cosine.
    const float r = static_cast<float>(std::sqrt(-2.0 * logOf((u1 + 1.0) * 0.5)));
    return static_cast<float>(cosOf((u2 + 1.0) * 0.5 * twoPiAsFloat) * static_cast<double>(r));
}

bool bumpSpacingAdvances(float spacing, int32_t binCount)
{
    // Written as !(spacing > 0) so that NaN is refused along with zero and negatives.
    if (!(spacing > 0.0f))
        return false;
    // A truncated step moves the position only if it spans the gap to the next float. Gaps
    // only widen upward, so the walk reaches its end exactly when the step spans the gap above
    // the last float below the end: no earlier gap is wider, and a shorter step cannot reach
    // the end from that float or below. Written to answer alike in every rounding mode.
    const double end = bumpWalkEnd(spacing, binCount);
    float last = static_cast<float>(end);
    if (!(static_cast<double>(last) < end))
        last = std::nextafter(last, 0.0f);
    const float gap = std::nextafter(last, std::numeric_limits<float>::infinity()) - last;
    // For 256 bins: spacing 2^-15 gives last = 256, whose gap is 2^-15, so true; 2^-16 also gives
    // last = 256 in any rounding mode and is below that gap, so false.
    return spacing >= gap;
}

} // namespace synth
