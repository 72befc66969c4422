// Filtering arithmetic, coefficient ramps and block limits of the biquad
// cascade.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "dsp/biquad_cascade.h"

namespace synth {
namespace {

// The arguments are b0, b1, b2, a0, a1, a2 and the order. With b0 0.5, b1 0.25, b2 0.125, a0 2, a1
// -0.5 and a2 0.25, every intermediate value is a short binary fraction.
const BiquadSection exactSection(0.5, 0.25, 0.125, 2.0, -0.5, 0.25, 2);

// (i*37 % 23) - 11 runs over the integers -11..11, so samples lie in [-1, 1] and are the same on
// every run. For example, i = 0 gives -1 and i = 1 gives 3/11.
std::vector<float> testSignal(int n)
{
    std::vector<float> signal(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        signal[static_cast<std::size_t>(i)] = static_cast<float>((i * 37 % 23) - 11) / 11.0f;
    return signal;
}

// Targets are set equal to the sections, so nothing ramps unless a test then changes a target. The
// cascade must have room for designs.size() sections, and the tests use up to five.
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
    // Targets differ in b1, a1 and b0 respectively, which are among the five coefficients that are
    // compared.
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
    // In place: the output overwrites the input as it goes.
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
    // Only a0 differs from the target, so no ramp is triggered and a0 keeps its value of 1.0.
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

// Each ramped coefficient advances by a single-precision step of (target - start) / n, added in
// double, once per sample. For example, b1 going from 0 to 0.1 over 3 samples takes three float
// steps of 0.0333…, whose sum misses 0.1.
TEST(BiquadCascade, RampMovesByNSinglePrecisionIncrementsAndKeepsTheResidue)
{
    const int n = 3;
    BiquadCascade cascade;
    useSections(cascade, {BiquadSection(0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 2)});
    cascade.targets[0] = BiquadSection(0.6, 0.1, -0.2, 4.0, 0.3, -0.1, 2);
    float signal[n] = {1.0f, 0.0f, 0.0f};
    cascade.process(signal, signal, n);
    // The step is added after a sample is computed, so sample k uses the start value plus k steps.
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
    // a0 never ramps, so it stays 1.0 although its target is 4.0.
    EXPECT_EQ(s.a0, 1.0);

    // The residue ramps again, by a tiny amount, in the next call.
    const double b1 = s.b1;
    cascade.process(signal, signal, n);
    EXPECT_NE(cascade.sections[0].b1, b1);
    EXPECT_NEAR(cascade.sections[0].b1, 0.1, 1e-8);
}

TEST(BiquadCascade, SectionsRunInSeries)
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
    // Each section runs over the whole block that the one before it produced. The cascade must
    // give these exact samples, not only close ones.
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

TEST(BiquadCascade, OutOfRangeCountsAndEmptyBlocksAreHarmless)
{
    const std::vector<float> input = testSignal(16);

    BiquadCascade empty; // no section designed yet: the input passes unchanged
    // The output is prefilled with 9.0, so a pass-through can be told apart from a buffer left
    // untouched.
    std::vector<float> output(16, 9.0f);
    empty.process(input.data(), output.data(), 16);
    EXPECT_EQ(output, input);

    // Five identical sections give the baseline that a count of 9 must reproduce.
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
    // With zero frames, b1 keeps its starting 0.3 instead of stepping toward its 0.35 target.
    ramping.process(input.data(), output.data(), 0);
    EXPECT_EQ(ramping.sections[0].b1, 0.3);
}

// A plain transcription of the cascade: each section over the whole block in turn, through the
// block itself, with its own ramp. The per-sample and side-by-side paths must give these bits.
void referenceProcess(BiquadCascade& cascade, std::vector<float>& samples)
{
    // The block length, as a double, divides each coefficient's distance to its target to give the
    // step.
    const double n = static_cast<double>(samples.size());
    for (int i = 0; i < cascade.sectionCount; ++i) {
        BiquadSection& s = cascade.sections[static_cast<std::size_t>(i)];
        const BiquadSection& t = cascade.targets[static_cast<std::size_t>(i)];
        // a0 is left out of the comparison, so a target that differs only in a0 never starts a
        // ramp.
        const bool ramp =
            s.b0 != t.b0 || s.b1 != t.b1 || s.b2 != t.b2 || s.a1 != t.a1 || s.a2 != t.a2;
        // volatile: g++ 12's SLP vectoriser under -frounding-math drops the float narrowing of
        // these five otherwise, and the reference would ramp by double increments.
        volatile const float stepB0 = static_cast<float>((t.b0 - s.b0) / n);
        volatile const float stepB1 = static_cast<float>((t.b1 - s.b1) / n);
        volatile const float stepB2 = static_cast<float>((t.b2 - s.b2) / n);
        volatile const float stepA1 = static_cast<float>((t.a1 - s.a1) / n);
        volatile const float stepA2 = static_cast<float>((t.a2 - s.a2) / n);
        // The states are held as floats within the block and widened back to double only when
        // stored.
        float state1 = static_cast<float>(s.state1);
        float state2 = static_cast<float>(s.state2);
        for (float& v : samples) {
            const double x = static_cast<double>(v);
            // Products and sums are done in double, and the output and both states are narrowed to
            // float every sample.
            const float y = static_cast<float>(s.a0 * (s.b0 * x + static_cast<double>(state1)));
            v = y;
            state1 = static_cast<float>(s.b1 * x - s.a1 * static_cast<double>(y) +
                                        static_cast<double>(state2));
            state2 = static_cast<float>(s.b2 * x - s.a2 * static_cast<double>(y));
            // A section that does not ramp adds nothing at all, so its coefficients, a -0.0 among
            // them, keep their exact bits.
            if (ramp) {
                s.b0 += static_cast<double>(stepB0);
                s.b1 += static_cast<double>(stepB1);
                s.b2 += static_cast<double>(stepB2);
                s.a1 += static_cast<double>(stepA1);
                s.a2 += static_cast<double>(stepA2);
            }
        }
        s.state1 = static_cast<double>(state1);
        s.state2 = static_cast<double>(state2);
    }
}

// `count` stable sections, distinct per `variant`, with running state; the sections whose bit is
// set in rampMask get targets to ramp to. The others hold a -0.0 coefficient that must survive a
// call in which other sections ramp.
void useVariedSections(BiquadCascade& cascade, int count, unsigned rampMask, int variant)
{
    // Five stable designs; the fifth is first order.
    const BiquadSection designs[] = {BiquadSection(0.2, 0.3, 0.1, 1.0, -0.6, 0.2, 2),
                                     BiquadSection(0.4, -0.1, 0.05, 1.0, 0.1, 0.3, 2),
                                     BiquadSection(0.9, 0.2, -0.3, 1.0, -0.2, -0.1, 2),
                                     BiquadSection(1.1, -0.7, 0.25, 0.95, -0.4, 0.35, 2),
                                     BiquadSection(0.3, 0.6, 0.3, 1.0, 0.5, 0.1, 1)};
    cascade.sectionCount = count;
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // `variant` rotates which design each section gets and offsets b0, so the two cascades of
        // a pair never hold the same sections.
        BiquadSection section = designs[(k + static_cast<std::size_t>(variant)) % 5];
        section.b0 += 0.01 * variant;
        BiquadSection target = section;
        if ((rampMask >> i) & 1u) {
            target.b0 += 0.05;
            target.a1 -= 0.03 * (i + 1);
            target.a0 = 3.0; // never ramps
        } else {
            // Adding a zero step would turn -0.0 into +0.0. The bit comparisons below catch that
            // in a section that should be left alone.
            section.b2 = -0.0;
            target.b2 = -0.0;
        }
        cascade.sections[k] = section;
        cascade.targets[k] = target;
        // A nonzero starting state makes the states' carry-in part of what is compared.
        cascade.sections[k].state1 = 0.125 * (i + 1) - 0.3 * variant;
        cascade.sections[k].state2 = -0.0625 * (i + 2);
    }
}

// Samples are compared by bit pattern, because float equality treats -0.0 and +0.0 as the same.
std::vector<uint32_t> bitsOf(const std::vector<float>& samples)
{
    std::vector<uint32_t> bits;
    for (float v : samples)
        bits.push_back(std::bit_cast<uint32_t>(v));
    return bits;
}

// All eight double fields, the coefficients and both states, must match bit for bit after
// processing.
void expectSameSectionBits(const BiquadCascade& actual, const BiquadCascade& expected)
{
    for (int i = 0; i < expected.sectionCount; ++i) {
        const BiquadSection& a = actual.sections[static_cast<std::size_t>(i)];
        const BiquadSection& e = expected.sections[static_cast<std::size_t>(i)];
        const double BiquadSection::*fields[] = {
            &BiquadSection::b0, &BiquadSection::b1, &BiquadSection::b2,     &BiquadSection::a0,
            &BiquadSection::a1, &BiquadSection::a2, &BiquadSection::state1, &BiquadSection::state2};
        // A pointer to a data member is applied to both sections, so one loop covers every field.
        for (const auto field : fields)
            EXPECT_EQ(std::bit_cast<uint64_t>(a.*field), std::bit_cast<uint64_t>(e.*field))
                << "section " << i;
    }
}

// One line of the table of cascades to check: section count, block length, which sections ramp,
// and whether the block is processed in place.
struct CascadeCase {
    int count;
    int frames;
    unsigned rampMask;       // sections of the first cascade that ramp
    int secondCount;         // the second cascade of a pair; a different count runs one by one
    unsigned secondRampMask; // sections of the second cascade that ramp
    bool inPlace;
};

TEST(BiquadCascade, PerSampleAndSideBySidePathsEqualTheSectionBySectionTranscription)
{
    // The cases cover one to five sections, odd and even block lengths, in-place and separate
    // output, and a pair whose counts differ (5 and 3).
    const CascadeCase cases[] = {
        {1, 1, 0b1, 1, 0b0, false},          {1, 37, 0b0, 1, 0b0, true},
        {2, 7, 0b10, 2, 0b01, true},         {3, 255, 0b101, 3, 0b111, false},
        {4, 33, 0b0000, 4, 0b0000, true},    {4, 129, 0b1001, 4, 0b0000, false},
        {5, 301, 0b11111, 5, 0b10101, true}, {5, 99, 0b01010, 3, 0b011, false},
    };
    for (const CascadeCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "count " << c.count << ", frames " << c.frames << ", ramps " << c.rampMask);
        const std::vector<float> input = testSignal(c.frames);
        // The second cascade reads the same generator offset by five samples, so it sees a
        // different signal of the same length.
        const std::vector<float> otherInput = testSignal(c.frames + 5);

        BiquadCascade expectedFirst;
        BiquadCascade expectedSecond;
        useVariedSections(expectedFirst, c.count, c.rampMask, 0);
        useVariedSections(expectedSecond, c.secondCount, c.secondRampMask, 1);
        std::vector<float> expected = input;
        referenceProcess(expectedFirst, expected);
        std::vector<float> expectedOther(otherInput.begin() + 5, otherInput.end());
        referenceProcess(expectedSecond, expectedOther);

        // One cascade on its own.
        BiquadCascade single;
        useVariedSections(single, c.count, c.rampMask, 0);
        std::vector<float> singleOut = input;
        std::vector<float> separate(static_cast<std::size_t>(c.frames));
        single.process(singleOut.data(), c.inPlace ? singleOut.data() : separate.data(), c.frames);
        EXPECT_EQ(bitsOf(c.inPlace ? singleOut : separate), bitsOf(expected));
        expectSameSectionBits(single, expectedFirst);

        // Two cascades as a pair, the second reading a different signal.
        BiquadCascade first;
        BiquadCascade second;
        useVariedSections(first, c.count, c.rampMask, 0);
        useVariedSections(second, c.secondCount, c.secondRampMask, 1);
        std::vector<float> firstOut = input;
        std::vector<float> secondOut(otherInput.begin() + 5, otherInput.end());
        std::vector<float> firstSeparate(static_cast<std::size_t>(c.frames));
        std::vector<float> secondSeparate(static_cast<std::size_t>(c.frames));
        // Both cascades of the pair are processed over the same number of frames. Each must match
        // what it gives when run alone through the reference.
        BiquadCascade::processPair(
            first, firstOut.data(), c.inPlace ? firstOut.data() : firstSeparate.data(), second,
            secondOut.data(), c.inPlace ? secondOut.data() : secondSeparate.data(), c.frames);
        EXPECT_EQ(bitsOf(c.inPlace ? firstOut : firstSeparate), bitsOf(expected));
        EXPECT_EQ(bitsOf(c.inPlace ? secondOut : secondSeparate), bitsOf(expectedOther));
        expectSameSectionBits(first, expectedFirst);
        expectSameSectionBits(second, expectedSecond);
    }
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
    // Copy construction starts with zero state, whereas assignment keeps the target's own state:
    // 0.25 above.
    const BiquadSection copy(running);
    EXPECT_EQ(copy.state1, 0.0);
    EXPECT_EQ(copy.state2, 0.0);

    BiquadCascade cascade;
    cascade.sections[3] = running;
    cascade.sections[3].state1 = 0.5;
    // clearState zeroes the running state but keeps the coefficients.
    cascade.clearState();
    EXPECT_EQ(cascade.sections[3].state1, 0.0);
    EXPECT_EQ(cascade.sections[3].b1, 0.2);
}

} // namespace
} // namespace synth
