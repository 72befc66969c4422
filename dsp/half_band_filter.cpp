// Half-band allpass design and the two-times up- and downsampling loops.
#include "dsp/half_band_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "framework/audio_buffer.h"
#include "framework/lanes.h"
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
// only the two memories are rounded to float (they are held as the doubles of their floats).
template <typename Lanes>
inline Lanes allpassStage(Lanes v, Lanes c, Lanes& previousInput, Lanes& previousOutput)
{
    const Lanes y = (v - previousOutput) * c + previousInput;
    previousInput = roundedToFloat(v);
    previousOutput = roundedToFloat(y);
    return y;
}

// Runs one frame through path 0 (value a) and path 1 (value b), stage pair by stage pair.
template <typename Lanes, typename Count>
inline void runPaths(Lanes& a, Lanes& b, const Lanes* c, Lanes* in, Lanes* out, Count count)
{
    int i = 0;
    for (; i + 1 < count; i += 2) {
        a = allpassStage(a, c[i], in[i], out[i]);
        b = allpassStage(b, c[i + 1], in[i + 1], out[i + 1]);
    }
    if (i < count)
        a = allpassStage(a, c[i], in[i], out[i]);
}

// A whole call with channel l in lane l: the channels are independent recursions, and side by
// side their latencies overlap. Count is an int or, for the designed filter, a compile-time
// constant, so that the stage loop unrolls.
template <typename Lanes, bool upwards, typename Count>
void runChannels(const float* coefficients, float (*inputState)[HalfBandFilter::maxCoefficients],
                 float (*outputState)[HalfBandFilter::maxCoefficients], const float* const* from,
                 float* const* to, int frames, Count count)
{
    constexpr int lanes = laneCount<Lanes>;
    Lanes c[HalfBandFilter::maxCoefficients];
    Lanes in[HalfBandFilter::maxCoefficients];
    Lanes out[HalfBandFilter::maxCoefficients];
    for (int i = 0; i < count; ++i) {
        c[i] = Lanes(static_cast<double>(coefficients[i]));
        double inputs[lanes];
        double outputs[lanes];
        for (int l = 0; l < lanes; ++l) {
            inputs[l] = static_cast<double>(inputState[l][i]);
            outputs[l] = static_cast<double>(outputState[l][i]);
        }
        in[i] = lanesFrom<Lanes>(inputs);
        out[i] = lanesFrom<Lanes>(outputs);
    }

    for (int k = 0; k < frames; ++k) {
        Lanes a;
        Lanes b;
        if constexpr (upwards) {
            a = widenedFrom<Lanes>(from, k);
            b = a;
        } else {
            a = widenedFrom<Lanes>(from, 2 * k + 1);
            b = widenedFrom<Lanes>(from, 2 * k);
        }
        runPaths(a, b, c, in, out, count);
        if constexpr (upwards) {
            storeNarrowed(a, to, 2 * k);
            storeNarrowed(b, to, 2 * k + 1);
        } else {
            storeNarrowed(Lanes(0.5) * (a + b), to, k);
        }
    }

    // The memories hold float values, so these narrowings are exact.
    for (int i = 0; i < count; ++i) {
        for (int l = 0; l < lanes; ++l) {
            inputState[l][i] = static_cast<float>(laneValue(in[i], l));
            outputState[l][i] = static_cast<float>(laneValue(out[i], l));
        }
    }
}

// The stage count of designHalfBand.
constexpr int designedCoefficientCount = 6;

// One channel with its two paths side by side: lane 0 of each stage pair is one path, lane 1
// the other, and a pair is one allpassStage over two lanes, lane by lane the operations of
// runPaths. Upwards lane 0 is path 0 (even frames out); downwards lane 0 is path 1, so that the
// source frames 2k and 2k + 1 load straight into their lanes.
template <bool upwards>
void runPathsInLanes(const float* coefficients, float* inputState, float* outputState,
                     const float* from, float* to, int frames)
{
    using Lanes = DoubleLanes<2>;
    constexpr int pairs = designedCoefficientCount / 2;
    // Stage of lane `lane` in pair `pair`.
    const auto stage = [](int pair, int lane) { return 2 * pair + (upwards ? lane : 1 - lane); };
    const auto load = [&](const float* values, int pair) {
        const double both[2] = {static_cast<double>(values[stage(pair, 0)]),
                                static_cast<double>(values[stage(pair, 1)])};
        return lanesFrom<Lanes>(both);
    };
    Lanes c[pairs];
    Lanes in[pairs];
    Lanes out[pairs];
    for (int j = 0; j < pairs; ++j) {
        c[j] = load(coefficients, j);
        in[j] = load(inputState, j);
        out[j] = load(outputState, j);
    }

    for (int k = 0; k < frames; ++k) {
        Lanes v;
        if constexpr (upwards)
            v = Lanes(static_cast<double>(from[k]));
        else
            v = widenedAt<Lanes>(from + 2 * k);
        for (int j = 0; j < pairs; ++j)
            v = allpassStage(v, c[j], in[j], out[j]);
        if constexpr (upwards)
            storeNarrowedAt(v, to + 2 * k);
        else
            to[k] = static_cast<float>(0.5 * (laneValue(v, 1) + laneValue(v, 0)));
    }

    // The memories hold float values, so these narrowings are exact.
    for (int j = 0; j < pairs; ++j) {
        for (int l = 0; l < 2; ++l) {
            inputState[stage(j, l)] = static_cast<float>(laneValue(in[j], l));
            outputState[stage(j, l)] = static_cast<float>(laneValue(out[j], l));
        }
    }
}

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
    using Lanes = std::conditional_t<channels == 1, double, DoubleLanes<channels>>;
    constexpr bool upwards = direction == Direction::up;
    const float* from[channels];
    float* to[channels];
    for (int ch = 0; ch < channels; ++ch) {
        from[ch] = source.channelData[ch];
        to[ch] = destination.channelData[ch];
    }
    if constexpr (channels == 1) {
        if (coefficientCount == designedCoefficientCount) {
            runPathsInLanes<upwards>(coefficients, inputState[0], outputState[0], from[0], to[0],
                                     frames);
            return;
        }
    }
    if (coefficientCount == designedCoefficientCount)
        runChannels<Lanes, upwards>(coefficients, inputState, outputState, from, to, frames,
                                    std::integral_constant<int, designedCoefficientCount>{});
    else
        runChannels<Lanes, upwards>(coefficients, inputState, outputState, from, to, frames,
                                    coefficientCount);
}

} // namespace synth
