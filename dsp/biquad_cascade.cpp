// Block filtering through the section cascade, with per-sample coefficient ramps.
#include "dsp/biquad_cascade.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "framework/lanes.h"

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
// a buffer. Coefficients and states live in locals for the whole call. Lane l runs cascade l
// (sections[l], ramps[l], input[l], output[l]); a plain double runs one.
template <typename Lanes, int count, bool ramped>
void runCascade(BiquadSection* const* sections, const CoefficientRamp* const* ramps,
                const float* const* input, float* const* output, int32_t frames)
{
    constexpr int lanes = laneCount<Lanes>;
    Lanes a0[count];
    Lanes b0[count];
    Lanes b1[count];
    Lanes b2[count];
    Lanes a1[count];
    Lanes a2[count];
    Lanes stepB0[count];
    Lanes stepB1[count];
    Lanes stepB2[count];
    Lanes stepA1[count];
    Lanes stepA2[count];
    Lanes state1[count];
    Lanes state2[count];
    for (int i = 0; i < count; ++i) {
        const auto gather = [&](auto field) {
            double values[lanes];
            for (int l = 0; l < lanes; ++l)
                values[l] = field(l);
            return lanesFrom<Lanes>(values);
        };
        a0[i] = gather([&](int l) { return sections[l][i].a0; });
        b0[i] = gather([&](int l) { return sections[l][i].b0; });
        b1[i] = gather([&](int l) { return sections[l][i].b1; });
        b2[i] = gather([&](int l) { return sections[l][i].b2; });
        a1[i] = gather([&](int l) { return sections[l][i].a1; });
        a2[i] = gather([&](int l) { return sections[l][i].a2; });
        // Widening a float is exact, so doing it once equals doing it every sample.
        stepB0[i] = gather([&](int l) { return static_cast<double>(ramps[l][i].b0); });
        stepB1[i] = gather([&](int l) { return static_cast<double>(ramps[l][i].b1); });
        stepB2[i] = gather([&](int l) { return static_cast<double>(ramps[l][i].b2); });
        stepA1[i] = gather([&](int l) { return static_cast<double>(ramps[l][i].a1); });
        stepA2[i] = gather([&](int l) { return static_cast<double>(ramps[l][i].a2); });
        // States are held as the doubles of their float values.
        state1[i] = roundedToFloat(gather([&](int l) { return sections[l][i].state1; }));
        state2[i] = roundedToFloat(gather([&](int l) { return sections[l][i].state2; }));
    }
    for (int32_t k = 0; k < frames; ++k) {
        // Read before the write below: input and output may be the same array.
        Lanes x = widenedFrom<Lanes>(input, k);
        for (int i = 0; i < count; ++i) {
            const Lanes y = roundedToFloat(a0[i] * (b0[i] * x + state1[i]));
            state1[i] = roundedToFloat(b1[i] * x - a1[i] * y + state2[i]);
            state2[i] = roundedToFloat(b2[i] * x - a2[i] * y);
            if constexpr (ramped) {
                // After the sample: the first sample uses the starting coefficients.
                b0[i] += stepB0[i];
                b1[i] += stepB1[i];
                b2[i] += stepB2[i];
                a1[i] += stepA1[i];
                a2[i] += stepA2[i];
            }
            x = y;
        }
        // x holds float values, so this narrowing is exact.
        storeNarrowed(x, output, k);
    }
    for (int l = 0; l < lanes; ++l) {
        for (int i = 0; i < count; ++i) {
            BiquadSection& section = sections[l][i];
            if constexpr (ramped) {
                // The values reached, not the targets: a residue may ramp again next call.
                section.b0 = laneValue(b0[i], l);
                section.b1 = laneValue(b1[i], l);
                section.b2 = laneValue(b2[i], l);
                section.a1 = laneValue(a1[i], l);
                section.a2 = laneValue(a2[i], l);
            }
            section.state1 = laneValue(state1[i], l);
            section.state2 = laneValue(state2[i], l);
        }
    }
}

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
    BiquadSection* const sectionLanes[1] = {sections.data()};
    const CoefficientRamp* const rampLanes[1] = {ramps};
    withConstants(count, anyRamp(ramps, count), [&](auto countConstant, auto rampedConstant) {
        runCascade<double, countConstant(), rampedConstant()>(sectionLanes, rampLanes, &input,
                                                              &output, frames);
    });
}

void BiquadCascade::processPair(BiquadCascade& first, const float* firstInput, float* firstOutput,
                                BiquadCascade& second, const float* secondInput,
                                float* secondOutput, int32_t frames)
{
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
            runCascade<DoubleLanes<2>, countConstant(), rampedConstant()>(
                sectionLanes, rampLanes, inputLanes, outputLanes, frames);
        });
        return;
    }
    first.process(firstInput, firstOutput, frames);
    second.process(secondInput, secondOutput, frames);
}

} // namespace synth
