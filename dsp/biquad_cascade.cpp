// Block filtering through the section cascade, with per-sample coefficient ramps.
#include "dsp/biquad_cascade.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace synth {

namespace {

// Per-sample coefficient increments, held in single precision; a0 never ramps. A section that
// does not ramp in a call where another one does gets increments of -0.0: adding -0.0 leaves
// every value, signed zeros included, exactly as it was (in every rounding mode but towards
// minus infinity, which the renderer never selects), so its coefficients do not move.
struct CoefficientRamp {
    bool active = false;
    float b0 = -0.0f;
    float b1 = -0.0f;
    float b2 = -0.0f;
    float a1 = -0.0f;
    float a2 = -0.0f;
};

CoefficientRamp rampTowards(const BiquadSection& current, const BiquadSection& target,
                            int32_t frames)
{
    CoefficientRamp ramp;
    if (current.b0 == target.b0 && current.b1 == target.b1 && current.b2 == target.b2 &&
        current.a1 == target.a1 && current.a2 == target.a2)
        return ramp;
    const double n = static_cast<double>(frames);
    ramp.active = true;
    ramp.b0 = static_cast<float>((target.b0 - current.b0) / n);
    ramp.b1 = static_cast<float>((target.b1 - current.b1) / n);
    ramp.b2 = static_cast<float>((target.b2 - current.b2) / n);
    ramp.a1 = static_cast<float>((target.a1 - current.a1) / n);
    ramp.a2 = static_cast<float>((target.a2 - current.a2) / n);
    return ramp;
}

// Runs every sample through all `count` sections before the next one, so the recursions of
// the sections overlap instead of following each other block by block. Each section keeps the
// arithmetic of transposed direct form II with its states held in single precision; the value
// handed from one section to the next is its float output, as if written to and read back from
// a buffer. Coefficients and states live in locals for the whole call.
template <int count, bool ramped>
void runCascade(BiquadSection* sections, const CoefficientRamp* ramps, const float* input,
                float* output, int32_t frames)
{
    double a0[count];
    double b0[count];
    double b1[count];
    double b2[count];
    double a1[count];
    double a2[count];
    double stepB0[count];
    double stepB1[count];
    double stepB2[count];
    double stepA1[count];
    double stepA2[count];
    float state1[count];
    float state2[count];
    for (int i = 0; i < count; ++i) {
        const BiquadSection& section = sections[i];
        a0[i] = section.a0;
        b0[i] = section.b0;
        b1[i] = section.b1;
        b2[i] = section.b2;
        a1[i] = section.a1;
        a2[i] = section.a2;
        // Widening a float is exact, so doing it once equals doing it every sample.
        stepB0[i] = static_cast<double>(ramps[i].b0);
        stepB1[i] = static_cast<double>(ramps[i].b1);
        stepB2[i] = static_cast<double>(ramps[i].b2);
        stepA1[i] = static_cast<double>(ramps[i].a1);
        stepA2[i] = static_cast<double>(ramps[i].a2);
        state1[i] = static_cast<float>(section.state1);
        state2[i] = static_cast<float>(section.state2);
    }
    for (int32_t k = 0; k < frames; ++k) {
        // Read before the write below: input and output may be the same array.
        float sample = input[k];
        for (int i = 0; i < count; ++i) {
            const double x = static_cast<double>(sample);
            const float y =
                static_cast<float>(a0[i] * (b0[i] * x + static_cast<double>(state1[i])));
            const double yd = static_cast<double>(y);
            state1[i] = static_cast<float>(b1[i] * x - a1[i] * yd + static_cast<double>(state2[i]));
            state2[i] = static_cast<float>(b2[i] * x - a2[i] * yd);
            if constexpr (ramped) {
                // After the sample: the first sample uses the starting coefficients.
                b0[i] += stepB0[i];
                b1[i] += stepB1[i];
                b2[i] += stepB2[i];
                a1[i] += stepA1[i];
                a2[i] += stepA2[i];
            }
            sample = y;
        }
        output[k] = sample;
    }
    for (int i = 0; i < count; ++i) {
        BiquadSection& section = sections[i];
        if constexpr (ramped) {
            // The values reached, not the targets: a residue may ramp again next call.
            section.b0 = b0[i];
            section.b1 = b1[i];
            section.b2 = b2[i];
            section.a1 = a1[i];
            section.a2 = a2[i];
        }
        section.state1 = static_cast<double>(state1[i]);
        section.state2 = static_cast<double>(state2[i]);
    }
}

#if defined(__SSE2__)

// Two cascades with the same section count side by side, the first in lane 0 and the second in
// lane 1 of vectors of doubles: lane by lane the very operations of runCascade, with each state
// held as the double of its float value.
template <int count, bool ramped>
void runCascadePair(BiquadSection* const* sections, const CoefficientRamp* const* ramps,
                    const float* const* input, float* const* output, int32_t frames)
{
    __m128d a0[count];
    __m128d b0[count];
    __m128d b1[count];
    __m128d b2[count];
    __m128d a1[count];
    __m128d a2[count];
    __m128d stepB0[count];
    __m128d stepB1[count];
    __m128d stepB2[count];
    __m128d stepA1[count];
    __m128d stepA2[count];
    __m128d state1[count];
    __m128d state2[count];
    const auto roundToFloat = [](__m128d v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); };
    for (int i = 0; i < count; ++i) {
        const BiquadSection& s0 = sections[0][i];
        const BiquadSection& s1 = sections[1][i];
        const CoefficientRamp& r0 = ramps[0][i];
        const CoefficientRamp& r1 = ramps[1][i];
        a0[i] = _mm_set_pd(s1.a0, s0.a0);
        b0[i] = _mm_set_pd(s1.b0, s0.b0);
        b1[i] = _mm_set_pd(s1.b1, s0.b1);
        b2[i] = _mm_set_pd(s1.b2, s0.b2);
        a1[i] = _mm_set_pd(s1.a1, s0.a1);
        a2[i] = _mm_set_pd(s1.a2, s0.a2);
        stepB0[i] = _mm_set_pd(static_cast<double>(r1.b0), static_cast<double>(r0.b0));
        stepB1[i] = _mm_set_pd(static_cast<double>(r1.b1), static_cast<double>(r0.b1));
        stepB2[i] = _mm_set_pd(static_cast<double>(r1.b2), static_cast<double>(r0.b2));
        stepA1[i] = _mm_set_pd(static_cast<double>(r1.a1), static_cast<double>(r0.a1));
        stepA2[i] = _mm_set_pd(static_cast<double>(r1.a2), static_cast<double>(r0.a2));
        state1[i] = roundToFloat(_mm_set_pd(s1.state1, s0.state1));
        state2[i] = roundToFloat(_mm_set_pd(s1.state2, s0.state2));
    }
    const float* in0 = input[0];
    const float* in1 = input[1];
    float* out0 = output[0];
    float* out1 = output[1];
    for (int32_t k = 0; k < frames; ++k) {
        __m128d x = _mm_set_pd(static_cast<double>(in1[k]), static_cast<double>(in0[k]));
        __m128 y = _mm_setzero_ps();
        for (int i = 0; i < count; ++i) {
            y = _mm_cvtpd_ps(_mm_mul_pd(a0[i], _mm_add_pd(_mm_mul_pd(b0[i], x), state1[i])));
            const __m128d yd = _mm_cvtps_pd(y);
            state1[i] = roundToFloat(
                _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1[i], x), _mm_mul_pd(a1[i], yd)), state2[i]));
            state2[i] = roundToFloat(_mm_sub_pd(_mm_mul_pd(b2[i], x), _mm_mul_pd(a2[i], yd)));
            if constexpr (ramped) {
                b0[i] = _mm_add_pd(b0[i], stepB0[i]);
                b1[i] = _mm_add_pd(b1[i], stepB1[i]);
                b2[i] = _mm_add_pd(b2[i], stepB2[i]);
                a1[i] = _mm_add_pd(a1[i], stepA1[i]);
                a2[i] = _mm_add_pd(a2[i], stepA2[i]);
            }
            x = yd;
        }
        out0[k] = _mm_cvtss_f32(y);
        out1[k] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
    }
    const auto lane = [](__m128d v, int l) {
        return _mm_cvtsd_f64(l == 0 ? v : _mm_unpackhi_pd(v, v));
    };
    for (int l = 0; l < 2; ++l) {
        for (int i = 0; i < count; ++i) {
            BiquadSection& section = sections[l][i];
            if constexpr (ramped) {
                section.b0 = lane(b0[i], l);
                section.b1 = lane(b1[i], l);
                section.b2 = lane(b2[i], l);
                section.a1 = lane(a1[i], l);
                section.a2 = lane(a2[i], l);
            }
            section.state1 = lane(state1[i], l);
            section.state2 = lane(state2[i], l);
        }
    }
}

#endif

bool anyRamp(const CoefficientRamp* ramps, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (ramps[i].active)
            return true;
    return false;
}

// Calls run(count, ramped) with both as compile-time constants, so that each kernel is built for
// one section count (1 to 5) and one ramp case and nothing is chosen per sample.
template <typename Run> void withConstants(int32_t count, bool ramped, Run run)
{
    const auto withRamp = [&](auto countConstant) {
        if (ramped)
            run(countConstant, std::true_type{});
        else
            run(countConstant, std::false_type{});
    };
    switch (count) {
    case 1:
        withRamp(std::integral_constant<int, 1>{});
        break;
    case 2:
        withRamp(std::integral_constant<int, 2>{});
        break;
    case 3:
        withRamp(std::integral_constant<int, 3>{});
        break;
    case 4:
        withRamp(std::integral_constant<int, 4>{});
        break;
    default:
        withRamp(std::integral_constant<int, maxBiquadSections>{});
        break;
    }
}

} // namespace

void BiquadCascade::clearState()
{
    for (BiquadSection& section : sections) {
        section.state1 = 0.0;
        section.state2 = 0.0;
    }
}

int32_t BiquadCascade::sectionsInUse() const
{
    return std::clamp(sectionCount, 0, maxBiquadSections);
}

void BiquadCascade::process(const float* input, float* output, int32_t frames)
{
    if (frames <= 0)
        return;
    const int32_t count = sectionsInUse();
    if (count == 0) {
        if (input != output)
            std::memmove(output, input, sizeof(float) * static_cast<std::size_t>(frames));
        return;
    }
    CoefficientRamp ramps[maxBiquadSections];
    for (int32_t i = 0; i < count; ++i)
        ramps[i] = rampTowards(sections[i], targets[i], frames);
    withConstants(count, anyRamp(ramps, count), [&](auto countConstant, auto rampedConstant) {
        runCascade<countConstant(), rampedConstant()>(sections.data(), ramps, input, output,
                                                      frames);
    });
}

void BiquadCascade::processPair(BiquadCascade& first, const float* firstInput, float* firstOutput,
                                BiquadCascade& second, const float* secondInput,
                                float* secondOutput, int32_t frames)
{
#if defined(__SSE2__)
    const int32_t count = first.sectionsInUse();
    if (frames > 0 && count > 0 && second.sectionsInUse() == count) {
        CoefficientRamp firstRamps[maxBiquadSections];
        CoefficientRamp secondRamps[maxBiquadSections];
        for (int32_t i = 0; i < count; ++i) {
            firstRamps[i] = rampTowards(first.sections[i], first.targets[i], frames);
            secondRamps[i] = rampTowards(second.sections[i], second.targets[i], frames);
        }
        BiquadSection* const sectionLanes[2] = {first.sections.data(), second.sections.data()};
        const CoefficientRamp* const rampLanes[2] = {firstRamps, secondRamps};
        const float* const inputLanes[2] = {firstInput, secondInput};
        float* const outputLanes[2] = {firstOutput, secondOutput};
        const bool ramped = anyRamp(firstRamps, count) || anyRamp(secondRamps, count);
        withConstants(count, ramped, [&](auto countConstant, auto rampedConstant) {
            runCascadePair<countConstant(), rampedConstant()>(sectionLanes, rampLanes, inputLanes,
                                                              outputLanes, frames);
        });
        return;
    }
#endif
    first.process(firstInput, firstOutput, frames);
    second.process(secondInput, secondOutput, frames);
}

} // namespace synth
