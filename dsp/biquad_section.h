// One second-order filter section and the steps that design it from an analog prototype.
#pragma once

#include <cstdint>

namespace synth {

// Digital: transposed direct form II whose output is scaled by a0 (1 after design).
// Analog prototype: H(s) = (b0 + b1 s + b2 s^2) / (a0 + a1 s + a2 s^2).
struct BiquadSection {
    constexpr BiquadSection() = default;
    constexpr BiquadSection(double b0, double b1, double b2, double a0, double a1, double a2,
                            int32_t order)
        : b0(b0), b1(b1), b2(b2), a0(a0), a1(a1), a2(a2), order(order)
    {
    }

    // Copying carries the six coefficients and the order, never the running state:
    // a copy starts from rest, and an assignment keeps the target's own state.
    constexpr BiquadSection(const BiquadSection& other)
        : b0(other.b0), b1(other.b1), b2(other.b2), a0(other.a0), a1(other.a1), a2(other.a2),
          order(other.order)
    {
    }
    constexpr BiquadSection& operator=(const BiquadSection& other)
    {
        b0 = other.b0;
        b1 = other.b1;
        b2 = other.b2;
        a0 = other.a0;
        a1 = other.a1;
        a2 = other.a2;
        order = other.order;
        return *this;
    }

    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a0 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    int32_t order = 0; // 1 or 2: order of the analog prototype, read only by lowpassToHighpass
    double state2 = 0.0;
    double state1 = 0.0;
};

// Substitutes s -> 1/s in an analog prototype whose highest denominator coefficient is 1.
void lowpassToHighpass(BiquadSection& section);

// Analog prototype with its edge at 1 rad/s to a digital section with the edge at
// normalisedFrequency (edge / sample rate, below 0.5); a0 becomes 1.
void bilinearTransform(BiquadSection& section, double normalisedFrequency);

// Peaking biquad at normalisedFrequency with gainDb at the centre and quality q; not normalised,
// order untouched.
void peakingSection(BiquadSection& section, double normalisedFrequency, double gainDb, double q);

// Multiplies the six coefficients by 1 / a0.
void normalizeSection(BiquadSection& section);

} // namespace synth
