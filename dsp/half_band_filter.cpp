// Half-band allpass design and the two-times up- and downsampling loops.
#include "dsp/half_band_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "framework/audio_buffer.h"
#include "framework/numeric.h"

namespace synth {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double transitionWidth = 0.08;
constexpr double stopbandDb = -80.0;
// (1 - 2 * transition) * pi / 4 = 0.21 pi. Folded by the compiler, so it is the
// round-to-nearest value whatever rounding mode the design later runs under.
constexpr double designAngle = (1.0 - 2.0 * transitionWidth) * pi / 4.0;
// Both theta-function series stop after the first term at or below this magnitude.
constexpr double seriesTermLimit = 1e-100;
constexpr int smallestOddOrder = 3;

// One first-order allpass section; the value passed on stays in double precision and
// only the two memories are rounded to float.
inline double allpassStage(double v, double c, float& previousInput, float& previousOutput)
{
    const double y =
        (v - static_cast<double>(previousOutput)) * c + static_cast<double>(previousInput);
    previousInput = static_cast<float>(v);
    previousOutput = static_cast<float>(y);
    return y;
}

// Runs one frame through path 0 (value a) and path 1 (value b), stage pair by stage pair.
inline void runPaths(double& a, double& b, const double* c, float* in, float* out, int count)
{
    int i = 0;
    for (; i + 1 < count; i += 2) {
        a = allpassStage(a, c[i], in[i], out[i]);
        b = allpassStage(b, c[i + 1], in[i + 1], out[i + 1]);
    }
    if (i < count)
        a = allpassStage(a, c[i], in[i], out[i]);
}

} // namespace

void HalfBandFilter::designHalfBand()
{
    const double t = std::tan(designAngle);
    const double k = t * t;
    const double kk = std::pow(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kk) / (1.0 + kk);
    const double e4 = std::pow(e, 4.0);
    // Nome of the elliptic modulus, from the first terms of its series in e.
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const double p = decibelsToGain(stopbandDb);
    const double a = p * p / (1.0 - p * p);

    int order = static_cast<int>(std::ceil(std::log(a * a / 16.0) / std::log(q)));
    if (order % 2 == 0)
        order += 1;
    if (order == 1)
        order = smallestOddOrder;
    coefficientCount = std::clamp((order - 1) / 2, 0, maxCoefficients);

    const double orderValue = order;
    const double numeratorScale = 2.0 * std::pow(q, 0.25);
    for (int i = 0; i < coefficientCount; ++i) {
        const double c = i + 1;

        double sum = 0.0;
        double sign = 1.0;
        for (int m = 0;; ++m) {
            const double power = static_cast<double>(m) * static_cast<double>(m + 1);
            const double term = std::pow(q, power) *
                                std::sin(static_cast<double>(2 * m + 1) * c * pi / orderValue) *
                                sign;
            sum += term;
            sign = -sign;
            // Written as a negated comparison so that a NaN term also ends the series.
            if (!(std::fabs(term) > seriesTermLimit))
                break;
        }
        const double num = numeratorScale * sum;

        sum = 0.0;
        sign = -1.0;
        for (int m = 1;; ++m) {
            const double power = static_cast<double>(m) * static_cast<double>(m);
            const double term = std::pow(q, power) *
                                std::cos(static_cast<double>(m) * c * (2.0 * pi) / orderValue) *
                                sign;
            sum += term;
            sign = -sign;
            if (!(std::fabs(term) > seriesTermLimit))
                break;
        }
        const double den = 2.0 * sum + 1.0;

        const double w = num / den;
        const double x = std::sqrt((1.0 - w * w / k) * (1.0 - k * (w * w))) / (1.0 + w * w);
        coefficients[i] = static_cast<float>((1.0 - x) / (1.0 + x));
    }
}

void HalfBandFilter::resetState()
{
    std::memset(inputState, 0, sizeof inputState);
    std::memset(outputState, 0, sizeof outputState);
}

void HalfBandFilter::upsample(AudioBuffer& destination, AudioBuffer& source, int frames)
{
    source.addDenormalGuard();
    if (source.channelCount >= channelCapacity)
        process<Direction::up, channelCapacity>(destination, source, frames);
    else if (source.channelCount == 1)
        process<Direction::up, 1>(destination, source, frames);
}

void HalfBandFilter::downsample(AudioBuffer& destination, const AudioBuffer& source, int frames)
{
    if (source.channelCount >= channelCapacity)
        process<Direction::down, channelCapacity>(destination, source, frames);
    else if (source.channelCount == 1)
        process<Direction::down, 1>(destination, source, frames);
}

template <HalfBandFilter::Direction direction, int channels>
void HalfBandFilter::process(AudioBuffer& destination, const AudioBuffer& source, int frames)
{
    const int count = coefficientCount;
    double c[maxCoefficients];
    for (int i = 0; i < count; ++i)
        c[i] = static_cast<double>(coefficients[i]);
    float in[channels][maxCoefficients];
    float out[channels][maxCoefficients];
    std::memcpy(in, inputState, sizeof in);
    std::memcpy(out, outputState, sizeof out);

    // Both channels advance in the same frame loop: each stage is a recursion through its
    // previous output, and two independent channels let those recursions overlap.
    for (int k = 0; k < frames; ++k) {
        for (int ch = 0; ch < channels; ++ch) {
            const float* from = source.channelData[ch];
            float* to = destination.channelData[ch];
            double a;
            double b;
            if constexpr (direction == Direction::up) {
                a = static_cast<double>(from[k]);
                b = a;
            } else {
                a = static_cast<double>(from[2 * k + 1]);
                b = static_cast<double>(from[2 * k]);
            }
            runPaths(a, b, c, in[ch], out[ch], count);
            if constexpr (direction == Direction::up) {
                to[2 * k] = static_cast<float>(a);
                to[2 * k + 1] = static_cast<float>(b);
            } else {
                to[k] = static_cast<float>(0.5 * (a + b));
            }
        }
    }

    std::memcpy(inputState, in, sizeof in);
    std::memcpy(outputState, out, sizeof out);
}

} // namespace synth
