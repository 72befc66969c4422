// Half-band allpass design and the two-times up- and downsampling loops.
#include "dsp/half_band_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/audio_buffer.h"
#include "framework/logarithm.h"
#include "framework/numeric.h"
#include "framework/power.h"
#include "framework/trigonometric.h"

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

#if defined(__SSE2__)

// The same stages with the two paths side by side in the two lanes of a vector of doubles:
// pair j holds stages 2j and 2j + 1, lane by lane the very operations of allpassStage. Upwards
// lane 0 is path 0 (even frames out); downwards lane 0 is path 1, so that the two source frames
// 2k and 2k + 1 load straight into their lanes. The previous input of a stage is the float of
// the value it was handed: the source sample itself for the first pair (exact, it is a float)
// and the rounded output of the pair before for the others, so only outputs are rounded here.
constexpr int largestPairCount = 3;

template <bool upwards, int channels, int pairs>
void runPathsSideBySide(const float* coefficients,
                        float (*inputState)[HalfBandFilter::maxCoefficients],
                        float (*outputState)[HalfBandFilter::maxCoefficients],
                        const float* const* from, float* const* to, int frames)
{
    // Stage of lane `lane` in pair `pair`.
    const auto stage = [](int pair, int lane) { return 2 * pair + (upwards ? lane : 1 - lane); };
    const auto load = [&](const float* values, int pair) {
        return _mm_set_pd(static_cast<double>(values[stage(pair, 1)]),
                          static_cast<double>(values[stage(pair, 0)]));
    };
    __m128d c[pairs];
    __m128d in[channels][pairs];
    __m128d out[channels][pairs];
    for (int j = 0; j < pairs; ++j) {
        c[j] = load(coefficients, j);
        for (int ch = 0; ch < channels; ++ch) {
            in[ch][j] = load(inputState[ch], j);
            out[ch][j] = load(outputState[ch], j);
        }
    }

    for (int k = 0; k < frames; ++k) {
        for (int ch = 0; ch < channels; ++ch) {
            __m128d v;
            if constexpr (upwards) {
                v = _mm_set1_pd(static_cast<double>(from[ch][k]));
            } else {
                // Frames 2k and 2k + 1 as one 64-bit load (through a type that may alias
                // floats): lane 0 gets 2k.
                const __m128 pair = _mm_castsi128_ps(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from[ch] + 2 * k)));
                v = _mm_cvtps_pd(pair);
            }
            __m128d vRounded = v;
            __m128 yRounded = _mm_setzero_ps();
            for (int j = 0; j < pairs; ++j) {
                const __m128d y =
                    _mm_add_pd(_mm_mul_pd(_mm_sub_pd(v, out[ch][j]), c[j]), in[ch][j]);
                in[ch][j] = vRounded;
                yRounded = _mm_cvtpd_ps(y);
                out[ch][j] = _mm_cvtps_pd(yRounded);
                v = y;
                vRounded = out[ch][j];
            }
            if constexpr (upwards) {
                // Path 0 to frame 2k, path 1 to frame 2k + 1.
                _mm_storel_pi(reinterpret_cast<__m64*>(to[ch] + 2 * k), yRounded);
            } else {
                const double a = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); // path 0
                const double b = _mm_cvtsd_f64(v);                     // path 1
                to[ch][k] = static_cast<float>(0.5 * (a + b));
            }
        }
    }

    for (int j = 0; j < pairs; ++j) {
        for (int ch = 0; ch < channels; ++ch) {
            // Both lanes hold float values, so these narrowings are exact.
            inputState[ch][stage(j, 0)] = static_cast<float>(_mm_cvtsd_f64(in[ch][j]));
            inputState[ch][stage(j, 1)] =
                static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(in[ch][j], in[ch][j])));
            outputState[ch][stage(j, 0)] = static_cast<float>(_mm_cvtsd_f64(out[ch][j]));
            outputState[ch][stage(j, 1)] =
                static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(out[ch][j], out[ch][j])));
        }
    }
}

// Runs a call side by side when the stages form one to three whole pairs (the design gives
// three); returns false for any other count, which the portable loop then takes.
template <bool upwards, int channels>
bool runSideBySide(int count, const float* coefficients,
                   float (*inputState)[HalfBandFilter::maxCoefficients],
                   float (*outputState)[HalfBandFilter::maxCoefficients], const float* const* from,
                   float* const* to, int frames)
{
    switch (count) {
    case 2:
        runPathsSideBySide<upwards, channels, 1>(coefficients, inputState, outputState, from, to,
                                                 frames);
        return true;
    case 4:
        runPathsSideBySide<upwards, channels, 2>(coefficients, inputState, outputState, from, to,
                                                 frames);
        return true;
    case 2 * largestPairCount:
        runPathsSideBySide<upwards, channels, largestPairCount>(coefficients, inputState,
                                                                outputState, from, to, frames);
        return true;
    default:
        return false;
    }
}

#endif

} // namespace

void HalfBandFilter::designHalfBand()
{
    const double t = tanOf(designAngle);
    const double k = t * t;
    const double kk = powOf(1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - kk) / (1.0 + kk);
    const double e4 = powOf(e, 4.0);
    // Nome of the elliptic modulus, from the first terms of its series in e.
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const double p = decibelsToGain(stopbandDb);
    const double a = p * p / (1.0 - p * p);

    int order = static_cast<int>(std::ceil(logOf(a * a / 16.0) / logOf(q)));
    if (order % 2 == 0)
        order += 1;
    if (order == 1)
        order = smallestOddOrder;
    coefficientCount = std::clamp((order - 1) / 2, 0, maxCoefficients);

    const double orderValue = order;
    const double numeratorScale = 2.0 * powOf(q, 0.25);
    for (int i = 0; i < coefficientCount; ++i) {
        const double c = i + 1;

        double sum = 0.0;
        double sign = 1.0;
        for (int m = 0;; ++m) {
            const double power = static_cast<double>(m) * static_cast<double>(m + 1);
            const double term = powOf(q, power) *
                                sinOf(static_cast<double>(2 * m + 1) * c * pi / orderValue) * sign;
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
            const double term = powOf(q, power) *
                                cosOf(static_cast<double>(m) * c * (2.0 * pi) / orderValue) * sign;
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

void HalfBandFilter::downsampleMono(AudioBuffer& destination, AudioBuffer& source, int frames)
{
    constexpr int first = 0;
    constexpr int second = 1;
    if (!channelStatesEqual()) {
        std::memcpy(source.channelData[second], source.channelData[first],
                    sizeof(float) * static_cast<std::size_t>(2 * frames));
        process<Direction::down, channelCapacity>(destination, source, frames);
        return;
    }
    process<Direction::down, 1>(destination, source, frames);
    std::memcpy(destination.channelData[second], destination.channelData[first],
                sizeof(float) * static_cast<std::size_t>(frames));
    std::memcpy(inputState[second], inputState[first], sizeof inputState[first]);
    std::memcpy(outputState[second], outputState[first], sizeof outputState[first]);
}

bool HalfBandFilter::channelStatesEqual() const
{
    // Bits, not values: -0.0 and +0.0 (or two NaNs) could still lead to different outputs.
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(coefficientCount);
    return std::memcmp(inputState[0], inputState[1], bytes) == 0 &&
           std::memcmp(outputState[0], outputState[1], bytes) == 0;
}

template <HalfBandFilter::Direction direction, int channels>
void HalfBandFilter::process(AudioBuffer& destination, const AudioBuffer& source, int frames)
{
    const int count = coefficientCount;
#if defined(__SSE2__)
    const float* from[channels];
    float* to[channels];
    for (int ch = 0; ch < channels; ++ch) {
        from[ch] = source.channelData[ch];
        to[ch] = destination.channelData[ch];
    }
    if (runSideBySide<direction == Direction::up, channels>(count, coefficients, inputState,
                                                            outputState, from, to, frames))
        return;
#endif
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
