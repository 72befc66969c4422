// Filtering arithmetic, coefficient ramps, scratch ping-pong and block limits of the biquad
// cascade.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dsp/biquad_cascade.h"

namespace synth {
namespace {

const BiquadSection exactSection(0.5, 0.25, 0.125, 2.0, -0.5, 0.25, 2);

std::vector<float> testSignal(int n)
{
    std::vector<float> signal(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        signal[static_cast<std::size_t>(i)] = static_cast<float>((i * 37 % 23) - 11) / 11.0f;
    return signal;
}

void useSections(BiquadCascade& cascade, const std::vector<BiquadSection>& designs)
{
    cascade.sectionCount = static_cast<int32_t>(designs.size());
    for (std::size_t i = 0; i < designs.size(); ++i) {
        cascade.sections[i] = designs[i];
        cascade.targets[i] = designs[i];
    }
}

// Three distinct stable sections with targets that differ, so every section ramps.
void useRampingSections(BiquadCascade& cascade)
{
    useSections(cascade, {BiquadSection(0.2, 0.3, 0.1, 1.0, -0.6, 0.2, 2),
                          BiquadSection(0.4, -0.1, 0.05, 1.0, 0.1, 0.3, 2),
                          BiquadSection(0.9, 0.2, -0.3, 1.0, -0.2, -0.1, 2)});
    cascade.targets[0].b1 = 0.35;
    cascade.targets[1].a1 = 0.05;
    cascade.targets[2].b0 = 0.7;
}

TEST(BiquadCascade, ImpulseResponseUsesTransposedFormWithOutputMultiplier)
{
    BiquadCascade cascade;
    useSections(cascade, {exactSection});
    float signal[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    cascade.process(signal, signal, 5);
    // Worked by hand: every value is exact in binary.
    EXPECT_EQ(signal[0], 1.0f);
    EXPECT_EQ(signal[1], 1.5f);
    EXPECT_EQ(signal[2], 1.25f);
    EXPECT_EQ(signal[3], 0.5f);
    EXPECT_EQ(signal[4], -0.125f);
    // The states carry over to the next call.
    EXPECT_EQ(cascade.sections[0].state1, -0.1875);
    EXPECT_EQ(cascade.sections[0].state2, 0.03125);
}

TEST(BiquadCascade, EqualTargetsLeaveCoefficientsUntouched)
{
    BiquadCascade cascade;
    useSections(cascade, {BiquadSection(0.1, 0.2, 0.1, 1.0, -0.9, 0.3, 2)});
    cascade.targets[0].a0 = 7.0; // a0 is never compared
    const std::vector<float> input = testSignal(64);
    std::vector<float> output(64);
    cascade.process(input.data(), output.data(), 64);
    const BiquadSection& s = cascade.sections[0];
    EXPECT_EQ(s.b0, 0.1);
    EXPECT_EQ(s.b1, 0.2);
    EXPECT_EQ(s.b2, 0.1);
    EXPECT_EQ(s.a0, 1.0);
    EXPECT_EQ(s.a1, -0.9);
    EXPECT_EQ(s.a2, 0.3);
}

TEST(BiquadCascade, RampMovesByNSinglePrecisionIncrementsAndKeepsTheResidue)
{
    const int n = 3;
    BiquadCascade cascade;
    useSections(cascade, {BiquadSection(0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 2)});
    cascade.targets[0] = BiquadSection(0.6, 0.1, -0.2, 4.0, 0.3, -0.1, 2);
    float signal[n] = {1.0f, 0.0f, 0.0f};
    cascade.process(signal, signal, n);
    EXPECT_EQ(signal[0], 0.5f); // the first sample uses the starting coefficients

    struct Field {
        double start;
        double target;
        double reached;
    };
    const BiquadSection& s = cascade.sections[0];
    const Field fields[] = {
        {0.5, 0.6, s.b0}, {0.0, 0.1, s.b1}, {0.0, -0.2, s.b2}, {0.0, 0.3, s.a1}, {0.0, -0.1, s.a2}};
    for (const Field& f : fields) {
        const float increment = static_cast<float>((f.target - f.start) / n);
        double expected = f.start;
        for (int i = 0; i < n; ++i)
            expected += static_cast<double>(increment);
        EXPECT_EQ(f.reached, expected);
    }
    EXPECT_NE(s.b1, 0.1); // single-precision increments leave a residue
    EXPECT_EQ(s.a0, 1.0);

    // The residue ramps again, by a tiny amount, in the next call.
    const double b1 = s.b1;
    cascade.process(signal, signal, n);
    EXPECT_NE(cascade.sections[0].b1, b1);
    EXPECT_NEAR(cascade.sections[0].b1, 0.1, 1e-8);
}

TEST(BiquadCascade, SectionsRunInSeriesThroughTheScratchBuffers)
{
    const int n = 200;
    const std::vector<float> input = testSignal(n);

    BiquadCascade whole;
    useRampingSections(whole);
    std::vector<float> wholeOut(n);
    whole.process(input.data(), wholeOut.data(), n);

    // The same sections one at a time, each through its own cascade.
    BiquadCascade reference;
    useRampingSections(reference);
    std::vector<float> chained = input;
    for (std::size_t i = 0; i < 3; ++i) {
        BiquadCascade single;
        single.sectionCount = 1;
        single.sections[0] = reference.sections[i];
        single.targets[0] = reference.targets[i];
        single.process(chained.data(), chained.data(), n);
    }
    EXPECT_EQ(wholeOut, chained);

    // In place gives the same samples.
    BiquadCascade inPlace;
    useRampingSections(inPlace);
    std::vector<float> buffer = input;
    inPlace.process(buffer.data(), buffer.data(), n);
    EXPECT_EQ(buffer, wholeOut);
}

// Blocks longer than the scratch capacity, or a cascade without scratch, run in pieces
// with exactly the result of one long pass.
TEST(BiquadCascade, BlocksBeyondScratchCapacityGiveTheSameSamples)
{
    const int n = 700;
    const std::vector<float> input = testSignal(n);

    BiquadCascade reference;
    reference.setCapacity(n);
    useRampingSections(reference);
    std::vector<float> expected(n);
    reference.process(input.data(), expected.data(), n);

    for (int capacity : {256, 7, 0, -5}) { // an impossible size leaves no scratch at all
        SCOPED_TRACE(capacity);
        BiquadCascade cascade;
        cascade.setCapacity(capacity);
        EXPECT_EQ(cascade.scratchCapacity(), std::max(capacity, 0));
        EXPECT_EQ(cascade.scratchA == nullptr, capacity <= 0);
        useRampingSections(cascade);
        std::vector<float> output(n);
        cascade.process(input.data(), output.data(), n);
        EXPECT_EQ(output, expected);
        EXPECT_EQ(cascade.sections[2].b0, reference.sections[2].b0);
    }
}

TEST(BiquadCascade, OutOfRangeCountsAndEmptyBlocksAreHarmless)
{
    const std::vector<float> input = testSignal(16);

    BiquadCascade empty; // no section designed yet: the input passes unchanged
    std::vector<float> output(16, 9.0f);
    empty.process(input.data(), output.data(), 16);
    EXPECT_EQ(output, input);

    BiquadCascade five;
    useSections(five, std::vector<BiquadSection>(5, exactSection));
    std::vector<float> fiveOut(16);
    five.process(input.data(), fiveOut.data(), 16);
    BiquadCascade tooMany;
    useSections(tooMany, std::vector<BiquadSection>(5, exactSection));
    tooMany.sectionCount = 9; // limited to the five sections that exist
    std::vector<float> tooManyOut(16);
    tooMany.process(input.data(), tooManyOut.data(), 16);
    EXPECT_EQ(tooManyOut, fiveOut);

    // Zero frames: no division by zero in the ramp, nothing changes.
    BiquadCascade ramping;
    useRampingSections(ramping);
    ramping.process(input.data(), output.data(), 0);
    EXPECT_EQ(ramping.sections[0].b1, 0.3);
}

TEST(BiquadSection, CopyingCarriesCoefficientsButNeverState)
{
    BiquadSection running(0.1, 0.2, 0.3, 1.0, 0.4, 0.5, 2);
    running.state1 = 0.7;
    running.state2 = -0.7;
    BiquadSection other = exactSection;
    other.state1 = 0.25;
    other = running;
    EXPECT_EQ(other.b2, 0.3);
    EXPECT_EQ(other.a2, 0.5);
    EXPECT_EQ(other.order, 2);
    EXPECT_EQ(other.state1, 0.25);
    const BiquadSection copy(running);
    EXPECT_EQ(copy.state1, 0.0);
    EXPECT_EQ(copy.state2, 0.0);

    BiquadCascade cascade;
    cascade.sections[3] = running;
    cascade.sections[3].state1 = 0.5;
    cascade.clearState();
    EXPECT_EQ(cascade.sections[3].state1, 0.0);
    EXPECT_EQ(cascade.sections[3].b1, 0.2);
}

} // namespace
} // namespace synth
