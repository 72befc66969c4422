// Design steps that turn analog prototype sections into digital biquads.
#include "dsp/biquad_section.h"

#include <cmath>
#include <numbers>

#include "framework/power.h"
#include "framework/trigonometric.h"

namespace synth {

namespace {

constexpr int32_t firstOrder = 1;
constexpr int32_t secondOrder = 2;
// 0.05 is 1/20, so 10^(dB * 0.05) turns a gain in decibels into an amplitude ratio.
constexpr double decibelsToExponent = 0.05;

} // namespace

void lowpassToHighpass(BiquadSection& section)
{
    // Only b0 of the numerator is read. First order: b0 / (a0 + s) becomes b0 s / (a0 s + 1), then
    // all terms are divided by a0 so the top denominator coefficient stays 1.
    const double g = 1.0 / section.a0;
    if (section.order == firstOrder) {
        const double b1 = section.b0 * g;
        section.b0 = 0.0;
        section.b1 = b1;
        section.b2 = 0.0;
        section.a0 = g;
        section.a1 = 1.0;
        section.a2 = 0.0;
    } else if (section.order == secondOrder) {
        // Second order: b0 / (a0 + a1 s + s^2) becomes b0 s^2 / (a0 s^2 + a1 s + 1), divided by a0
        // in the same way.
        const double b2 = section.b0 * g;
        const double a1 = section.a1 * g;
        section.b0 = 0.0;
        section.b1 = 0.0;
        section.b2 = b2;
        section.a0 = g;
        section.a1 = a1;
        section.a2 = 1.0;
    }
}

void bilinearTransform(BiquadSection& section, double normalisedFrequency)
{
    // k = cot(pi f) prewarps so that 1 rad/s lands exactly on normalisedFrequency; f = 0.25 gives
    // k = 1.
    const double k = 1.0 / tanOf(std::numbers::pi * normalisedFrequency);
    const double k2 = k * k;
    // Copied first because every new coefficient reads all six old ones.
    const double b0 = section.b0;
    const double b1 = section.b1;
    const double b2 = section.b2;
    const double a0 = section.a0;
    const double a1 = section.a1;
    const double a2 = section.a2;
    const double d = a0 + a1 * k + a2 * k2;
    section.b0 = (b0 + b1 * k + b2 * k2) / d;
    section.b1 = 2.0 * (b0 - b2 * k2) / d;
    section.b2 = (b0 - b1 * k + b2 * k2) / d;
    section.a0 = 1.0;
    section.a1 = 2.0 * (a0 - a2 * k2) / d;
    section.a2 = (a0 - a1 * k + a2 * k2) / d;
}

void peakingSection(BiquadSection& section, double normalisedFrequency, double gainDb, double q)
{
    const double k = tanOf(std::numbers::pi * normalisedFrequency);
    const double k2 = k * k;
    const double a = powOf(10.0, gainDb * decibelsToExponent);
    const double v = a >= 1.0 ? a : 1.0 / a;
    // A boost widens the numerator, a cut the denominator.
    const double n = gainDb >= 0.0 ? v / q : 1.0 / q;
    const double m = gainDb >= 0.0 ? 1.0 / q : v / q;
    // DC and Nyquist gains are both 1: b0 + b1 + b2 and a0 + a1 + a2 both equal 4 k2, and b0 - b1
    // + b2 and a0 - a1 + a2 both equal 4.
    section.b0 = 1.0 + n * k + k2;
    section.b1 = 2.0 * (k2 - 1.0);
    section.b2 = 1.0 - n * k + k2;
    section.a0 = 1.0 + m * k + k2;
    section.a1 = 2.0 * (k2 - 1.0);
    section.a2 = 1.0 - m * k + k2;
}

void normalizeSection(BiquadSection& section)
{
    const double g = 1.0 / section.a0;
    section.b0 *= g;
    section.b1 *= g;
    section.b2 *= g;
    // Multiplied rather than set to 1: the product is what the output multiplier uses.
    section.a0 *= g;
    section.a1 *= g;
    section.a2 *= g;
}

} // namespace synth
