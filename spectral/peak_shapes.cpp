// Gaussian, rectangular, hollow and single-bin peaks.
#include "spectral/peak_shapes.h"

#include <cmath>

#include "framework/exponential.h"
#include "spectral/key_spectrum_generator.h"

namespace synth {

namespace {

// Gaussian and hollow bands visit bins within 3 widths of the centre.
constexpr double gaussianReach = 3.0; // Gaussian bands reach three widths either side
constexpr float hollowMinimumWeight = 0.0001f;
constexpr double intRange = 2147483648.0;

// The range the peak loops walk: an empty range {1, 0} makes every loop skip.
struct BinRange {
    int32_t first;
    int32_t last; // inclusive; first > last when nothing is visited
};

// floor(clamp(lo)) .. ceil(clamp(hi)) over the spectrum's bins; nothing when the range lies
// wholly outside it (or is not a number).
BinRange visitedBins(double low, double high, int32_t binCount)
{
    const float lo = static_cast<float>(low);
    const float hi = static_cast<float>(high);
    const float lastBin = static_cast<float>(binCount - 1);
    // A NaN bound fails both comparisons and yields the empty range.
    if (!(hi >= 0.0f) || !(lo <= lastBin))
        return {1, 0};
    const float clampedLo = lo < 0.0f ? 0.0f : lo;
    const float clampedHi = hi > lastBin ? lastBin : hi;
    // Rounding outward widens the range: low 2.3 and high 5.6 visit bins 2 to 6.
    return {static_cast<int32_t>(std::floor(clampedLo)),
            static_cast<int32_t>(std::ceil(clampedHi))};
}

void add(float& bin, double value)
{
    // The sum is formed in double and rounded once to float.
    bin = static_cast<float>(static_cast<double>(bin) + value);
}

// 1 / (2 W^2), stored as a float.
float gaussianRate(double width)
{
    return static_cast<float>(1.0 / (2.0 * width * width));
}

double gaussianAt(int32_t bin, double centre, double rate)
{
    const double distance = static_cast<double>(bin) - centre;
    return expOf(-(distance * distance) * rate);
}

void gaussianPeak(KeySpectrumGenerator& generator, float amplitude, float centre, float width)
{
    const double c = centre;
    const double w = width;
    const BinRange bins =
        visitedBins(c - gaussianReach * w, c + gaussianReach * w, generator.binCount);
    // Dividing by the width lowers wider bands, so their total stays near the amplitude.
    const float height = static_cast<float>(static_cast<double>(amplitude) / w);
    const float rate = gaussianRate(w);
    float* a = generator.spectrum->amplitudes();
    for (int32_t b = bins.first; b <= bins.last; ++b)
        add(a[b], static_cast<double>(height) * gaussianAt(b, c, rate));
}

void rectanglePeak(KeySpectrumGenerator& generator, float amplitude, float centre, float width)
{
    const double c = centre;
    const double w = width;
    // Centre 10 and width 2 visit bins 8 to 12. The spread is then 4, so each of the five bins
    // gets amplitude / 4.
    const BinRange bins = visitedBins(c - w, c + w, generator.binCount);
    // A band of a single bin has no spread to divide by: it gets the whole amplitude.
    const int32_t spread = bins.last - bins.first;
    const double height = spread > 0 ? static_cast<double>(amplitude) / static_cast<double>(spread)
                                     : static_cast<double>(amplitude);
    float* a = generator.spectrum->amplitudes();
    for (int32_t b = bins.first; b <= bins.last; ++b)
        add(a[b], height);
}

void hollowGaussianPeak(KeySpectrumGenerator& generator, float amplitude, float centre, float width)
{
    const double c = centre;
    const double w = width;
    const BinRange bins =
        visitedBins(c - gaussianReach * w, c + gaussianReach * w, generator.binCount);
    const float rate = gaussianRate(w);
    // 1 minus the Gaussian is zero at the centre and rises outward, giving a band with a hole in
    // the middle. The sum of these weights normalises the band.
    float weight = 0.0f;
    for (int32_t b = bins.first; b <= bins.last; ++b)
        weight = static_cast<float>(static_cast<double>(weight) + (1.0 - gaussianAt(b, c, rate)));
    // If the summed hollow weight is tiny or NaN, for example when every visited bin sits near the
    // centre, the harmonic adds nothing.
    if (!(weight > hollowMinimumWeight))
        return;
    // Scaling by amplitude / weight makes the visited bins add up to about `amplitude`.
    const double scale = static_cast<double>(amplitude) / static_cast<double>(weight);
    float* a = generator.spectrum->amplitudes();
    for (int32_t b = bins.first; b <= bins.last; ++b)
        add(a[b], scale * (1.0 - gaussianAt(b, c, rate)));
}

// The width is ignored: the whole amplitude goes to one bin.
void singleBinPeak(KeySpectrumGenerator& generator, float amplitude, float centre, float)
{
    const double c = centre;
    // The bounds keep the int32_t conversion in range and exclude NaN.
    if (!(c > -1.0) || !(c < intRange))
        return;
    // Truncation toward zero: 3.7 goes to bin 3, and -0.5 goes to bin 0.
    const auto b = static_cast<int32_t>(c);
    if (b >= 0 && b < generator.binCount)
        add(generator.spectrum->amplitudes()[b], amplitude);
}

} // namespace

// The order gives the indices 0 to 3 that the generator's peakShape selects.
const PeakShape peakShapes[peakShapeCount] = {gaussianPeak, rectanglePeak, hollowGaussianPeak,
                                              singleBinPeak};

} // namespace synth
