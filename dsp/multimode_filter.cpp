// Filter design for the multimode filter: Butterworth prototypes, edge limits and the peaking
// section.
#include "dsp/multimode_filter.h"

#include <cmath>
#include <memory>

#include "framework/exp2_of.h"
#include "framework/numeric.h"

namespace synth {

namespace {

constexpr double lowestEdgeHz = 20.0;
constexpr double highestEdgeHz = 22050.0;
constexpr double nyquistFraction = 0.5;
constexpr double usableNyquistFraction = 0.9;

// Each band-pass edge lies half the bandwidth (in octaves) from the centre.
constexpr double edgeShareOfBandwidth = 0.5;

// Butterworth low-pass prototypes (numerator 1, a0 = 1), coefficients as the design has them.
constexpr double fourPoleFirstA1 = 0.765367;
constexpr double fourPoleSecondA1 = 1.847759;
constexpr double twoPoleA1 = 1.414213562;
constexpr double onePoleA1 = 1.0;
constexpr int32_t firstOrder = 1;
constexpr int32_t secondOrder = 2;

constexpr BiquadSection analogLowpass(double a1, double a2, int32_t order)
{
    return BiquadSection(1.0, 0.0, 0.0, 1.0, a1, a2, order);
}

constexpr BiquadSection fourPoleFirst = analogLowpass(fourPoleFirstA1, 1.0, secondOrder);
constexpr BiquadSection fourPoleSecond = analogLowpass(fourPoleSecondA1, 1.0, secondOrder);
constexpr BiquadSection twoPole = analogLowpass(twoPoleA1, 1.0, secondOrder);
constexpr BiquadSection onePole = analogLowpass(onePoleA1, 0.0, firstOrder);

// Peak width w in 0..1 maps to q = (1 - warp(c, w)) * 100 + 1.1: 101.1 at w = 0, 1.1 at w = 1.
constexpr float peakWidthWarp = -0.04166669026017189f;
constexpr double peakQRange = 100.0;
constexpr double widestPeakQ = 1.1;

// Below lo returns lo, otherwise the lesser of v and hi: with limits 20 .. 19845 Hz, 10 gives 20
// and 30000 gives 19845.
double clampEdge(double v, double lo, double hi)
{
    return lo > v ? lo : lesserOfDouble(v, hi);
}

} // namespace

void MultimodeFilter::initFilter(bool keyTrackingEnabled, bool withPeak)
{
    // Each cascade is destroyed and rebuilt in place, so every member returns to its
    // default-initialised value before the flags are stored.
    for (BiquadCascade& cascade : cascades) {
        std::destroy_at(&cascade);
        std::construct_at(&cascade);
    }
    filterGain.current = 0.0f;
    keyTracking = keyTrackingEnabled;
    peakEnabled = withPeak;
    // resetFilter then clears the cascade states and raises needsInit.
    resetFilter();
}

void MultimodeFilter::resetFilter()
{
    for (BiquadCascade& cascade : cascades)
        cascade.clearState();
    needsInit = true;
}

void MultimodeFilter::setFilterSampleRate(float rate)
{
    sampleRate = static_cast<double>(rate);
    // At 44100 Hz the top edge is 44100 x 0.5 x 0.9 = 19845 Hz; at 96000 Hz the product 43200 is
    // capped at 22050.
    const double highest = lesserOfDouble(
        highestEdgeHz, static_cast<double>(rate) * nyquistFraction * usableNyquistFraction);
    lowpassMinHz = lowestEdgeHz;
    highpassMinHz = lowestEdgeHz;
    peakMinHz = lowestEdgeHz;
    lowpassMaxHz = highest;
    highpassMaxHz = highest;
    peakMaxHz = highest;
    for (BiquadCascade& cascade : cascades)
        cascade.sampleRate = rate;
    // needsInit is raised as in resetFilter, since coefficients designed for the old rate no
    // longer fit.
    needsInit = true;
}

void MultimodeFilter::designFilter(std::array<BiquadSection, maxBiquadSections>& destination,
                                   BiquadCascade& cascade, double frequencyHz,
                                   double bandwidthOctaves, double peakGainDb,
                                   double peakWidth) const
{
    const double fs = sampleRate;
    double lowEdge = 0.0;
    double highEdge = 0.0;
    if (mode == FilterMode::bandpass) {
        // The low-pass edge sits above the centre and the high-pass edge below it: 1000 Hz with 2
        // octaves gives ratio 2, a low-pass edge at 2000 Hz and a high-pass edge at 500 Hz.
        const double ratio = exp2Of(bandwidthOctaves * edgeShareOfBandwidth);
        lowEdge = clampEdge(frequencyHz * ratio, lowpassMinHz, lowpassMaxHz);
        highEdge = clampEdge(frequencyHz / ratio, highpassMinHz, highpassMaxHz);
    } else {
        lowEdge = clampEdge(frequencyHz, lowpassMinHz, lowpassMaxHz);
        highEdge = clampEdge(frequencyHz, highpassMinHz, highpassMaxHz);
    }
    // High-pass warps its sections at the high-pass edge; low-pass and band-pass warp sections 0
    // and 1, which stay low-pass, at the low-pass edge.
    const double mainEdge = mode == FilterMode::highpass ? highEdge : lowEdge;

    // Mode and slope values outside their enumerations fall back to low-pass and one pole.
    int32_t count = 0;
    if (slope == FilterSlope::fourPole) {
        destination[0] = fourPoleFirst;
        destination[1] = fourPoleSecond;
        count = 2;
        if (mode == FilterMode::highpass) {
            lowpassToHighpass(destination[0]);
            lowpassToHighpass(destination[1]);
        } else if (mode == FilterMode::bandpass) {
            // Band-pass adds high-pass copies of both prototypes in sections 2 and 3, warped at
            // highEdge; a peak then takes section 4, so five sections at most.
            destination[2] = fourPoleFirst;
            destination[3] = fourPoleSecond;
            for (std::size_t i = 2; i < 4; ++i) {
                lowpassToHighpass(destination[i]);
                bilinearTransform(destination[i], highEdge / fs);
            }
            count = 4;
        }
        bilinearTransform(destination[0], mainEdge / fs);
        bilinearTransform(destination[1], mainEdge / fs);
    } else {
        const BiquadSection& prototype = slope == FilterSlope::twoPole ? twoPole : onePole;
        destination[0] = prototype;
        // Section 1 always receives the prototype but is counted only for band-pass, where it
        // becomes the high-pass half.
        destination[1] = prototype;
        count = 1;
        if (mode == FilterMode::highpass) {
            lowpassToHighpass(destination[0]);
        } else if (mode == FilterMode::bandpass) {
            count = 2;
            lowpassToHighpass(destination[1]);
            bilinearTransform(destination[1], highEdge / fs);
        }
        bilinearTransform(destination[0], mainEdge / fs);
    }

    if (peakEnabled) {
        const double w = peakWidth;
        const double c = static_cast<double>(peakWidthWarp);
        // At w = 0.5 the denominator is 0.5 - 0.5 c = 0.5208, the ratio 0.96, and q = 0.04 x 100 +
        // 1.1 = 5.1.
        const double q = (1.0 - w / (w + (w - 1.0) * c)) * peakQRange + widestPeakQ;
        const double peakHz = clampEdge(frequencyHz, peakMinHz, peakMaxHz);
        // The peak follows the pass sections and sits at frequencyHz clamped to its own limits,
        // not at either band-pass edge.
        peakingSection(destination[static_cast<std::size_t>(count)], peakHz / fs, peakGainDb, q);
        ++count;
    }

    // Only the counted sections are normalised; entries past count keep whatever they held.
    for (int32_t i = 0; i < count; ++i)
        normalizeSection(destination[static_cast<std::size_t>(i)]);
    cascade.sectionCount = count;
}

} // namespace synth
