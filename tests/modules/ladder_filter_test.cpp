// Ladder engine: mix weights, DC gains, stability limits at full resonance, cutoff limits, and the
// two-channel sample loop against a plain one-channel transcription, bit for bit.
#include <gtest/gtest.h>
#include <memory>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "framework/hyperbolic_tangent.h"
#include "framework/trigonometric.h"

#include "framework/audio_buffer.h"
#include "framework/lanes.h"
#include "framework/parameter_input.h"
#include "modules/audio/ladder_filter.h"

namespace synth {
namespace {

constexpr int blockFrames = 256;
constexpr double sampleRateHz = 44100.0;
// One segment covering the whole block, so coefficients ramp once from frame 0 to frame 256.
const SegmentPlan wholeBlock{1, blockFrames};

// Inverse of 440 × 2^((n - 69) / 12). For example, 1000 Hz gives 69 + 12 × log2(2.2727) ≈ 83.21.
double noteForHz(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

// One ladder fed block by block from a buffer the test fills; no modulation, no key tracking.
struct LadderRig {
    // Writes the engine's fields directly, and only then selects the mode from filterType.
    explicit LadderRig(int filterType, double cutoffHz, double resonance)
    {
        ladder.sampleRate = sampleRateHz;
        ladder.cutoffNote = noteForHz(cutoffHz);
        ladder.resonance = resonance;
        ladder.setLadderMode(filterType);
    }

    // Both channels get the same constant, so either channel's result stands for both in the DC
    // checks.
    void fill(float value)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                input->channelData[c][i] = value;
    }

    // The controls carry default ParameterInputs and no pitch buffer, so the stored cutoffNote and
    // resonance drive the filter unmodulated.
    void render() { ladder.render(*input, *output, blockFrames, wholeBlock, controls); }

    // The unmodulated inputs that controls points at.
    ParameterInput cutoff;
    ParameterInput resonanceInput;
    LadderControls controls{&cutoff, &resonanceInput, nullptr};
    LadderFilter ladder{false};
    std::unique_ptr<AudioBuffer> input{AudioBuffer::create(2, blockFrames)};
    // Separate input and output buffers; each render reads the whole input block and writes the
    // whole output block.
    std::unique_ptr<AudioBuffer> output{AudioBuffer::create(2, blockFrames)};
};

TEST(LadderFilter, MixWeightsFollowTheFilterType)
{
    struct Case {
        int type;
        double weights[5];
    };
    // Tap 0 is the feedback-corrected input u and taps 1 to 4 are the stage outputs y1 to y4, as
    // in PlainLadder. Types 9 to 12 pick one stage; 13 to 16 are signed binomial rows of orders 1
    // to 4 from the input; 17 to 19 are first differences of neighbouring stages, 20 and 21 second
    // differences, and 22 a third.
    const Case cases[] = {
        {9, {0, 1, 0, 0, 0}},    {10, {0, 0, 1, 0, 0}},   {11, {0, 0, 0, 1, 0}},
        {12, {0, 0, 0, 0, 1}},   {13, {1, -1, 0, 0, 0}},  {14, {1, -2, 1, 0, 0}},
        {15, {1, -3, 3, -1, 0}}, {16, {1, -4, 6, -4, 1}}, {17, {0, 1, -1, 0, 0}},
        {18, {0, 0, 1, -1, 0}},  {19, {0, 0, 0, 1, -1}},  {20, {0, 1, -2, 1, 0}},
        {21, {0, 0, 1, -2, 1}},  {22, {0, 1, -3, 3, -1}},
    };
    // One engine serves every case, so each setLadderMode call must fully replace the previous
    // weights.
    LadderFilter ladder(false);
    for (const Case& c : cases) {
        ladder.setLadderMode(c.type);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ladder.ladderMixWeights[i], c.weights[i])
                << "type " << c.type << " tap " << i;
    }
}

TEST(LadderFilter, OtherModesKeepTheWeightsAndOnlyReset)
{
    // Type 14 first, then a render, so the stages hold non-zero memory.
    LadderRig rig(14, 1000.0, 0.3);
    rig.fill(0.2f);
    rig.render();
    ASSERT_NE(rig.ladder.stageState[0][0], 0.0);
    ASSERT_FALSE(rig.ladder.needsInit);

    // Mode 5 lies outside 9 to 22. The weights of type 14 stay, but the stages are zeroed and the
    // engine is flagged to start over.
    rig.ladder.setLadderMode(5);
    const double expected[5] = {1, -2, 1, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rig.ladder.ladderMixWeights[i], expected[i]);
    for (const auto& stage : rig.ladder.stageState)
        EXPECT_EQ(stage[0], 0.0);
    EXPECT_TRUE(rig.ladder.needsInit);
}

TEST(LadderFilter, FourPoleLowpassHasUnityGainForSmallSignalsAndCompressesLargeOnes)
{
    constexpr float small = 0.001f;
    // At 0.001 the saturating last stage is nearly linear. After 40 blocks (about 0.23 s) the DC
    // output matches the input within 1e-5 of it.
    LadderRig quiet(12, 1000.0, 0.0);
    quiet.fill(small);
    for (int block = 0; block < 40; ++block)
        quiet.render();
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(quiet.output->channelData[c][blockFrames - 1], small, small * 1e-5);

    LadderRig loud(12, 1000.0, 0.0);
    // At 2.0 the saturation bites, and the settled output falls below 1.9.
    loud.fill(2.0f);
    for (int block = 0; block < 40; ++block)
        loud.render();
    EXPECT_LT(loud.output->channelData[0][blockFrames - 1], 2.0f * 0.95f);
}

TEST(LadderFilter, FourPoleHighpassRemovesASmallConstant)
{
    constexpr float small = 0.001f;
    LadderRig rig(16, 1000.0, 0.0);
    rig.fill(small);
    double onset = 0.0;
    // The first block still shows the step: the highpass passes the onset at more than half its
    // size.
    rig.render();
    for (int i = 0; i < blockFrames; ++i)
        onset = std::fmax(onset, std::fabs(static_cast<double>(rig.output->channelData[0][i])));
    EXPECT_GT(onset, small * 0.5);
    for (int block = 0; block < 40; ++block)
        rig.render();
    // The weights 1, -4, 6, -4, 1 cancel; only the saturation's cubic residue remains.
    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(rig.output->channelData[c][blockFrames - 1], 0.0f, small * 1e-5);
}

TEST(LadderFilter, FullResonanceRingsWithinTheStageLimits)
{
    // Type 12, the four-pole lowpass, at a 500 Hz cutoff and resonance 1.0.
    LadderRig rig(12, 500.0, 1.0);
    // A loud burst drives the first stage into its limit, then silence lets the loop ring.
    rig.fill(5.0f);
    rig.render();
    // Exactly 1.414 in magnitude: the clamp on the first stage's memory sets this value, not the
    // input level.
    EXPECT_EQ(std::fabs(rig.ladder.stageState[0][0]), 1.414);
    rig.fill(0.0f);
    double lateEnergy = 0.0;
    for (int block = 0; block < 20; ++block) {
        rig.render();
        for (int c = 0; c < 2; ++c) {
            // The first stage never exceeds its clamp. The last stage is saturated through 2·tanh,
            // so it stays below 2.
            EXPECT_LE(std::fabs(rig.ladder.stageState[0][c]), 1.414);
            EXPECT_LT(std::fabs(rig.ladder.stageState[3][c]), 2.0);
            for (int i = 0; i < blockFrames; ++i) {
                const float y = rig.output->channelData[c][i];
                ASSERT_TRUE(std::isfinite(y));
                if (block == 19)
                    lateEnergy += static_cast<double>(y) * y;
            }
        }
    }
    // Without resonance the response would be long gone after 19 blocks.
    EXPECT_GT(lateEnergy, 1e-6);
}

TEST(LadderFilter, CutoffIsLimitedTo20To20000Hz)
{
    ParameterInput cutoff;
    ParameterInput resonance;
    // A one-frame control buffer holding pitch 60 for the whole block, used only in the tracking
    // cases.
    std::unique_ptr<AudioBuffer> pitch{AudioBuffer::create(1, blockFrames)};
    pitch->controlStep = blockFrames;
    pitch->frameCount = 1;
    pitch->channelData[0][0] = 60.0f;
    pitch->endValue = 60.0f;
    const LadderControls controls{&cutoff, &resonance, pitch.get()};
    struct Case {
        double note;
        bool tracking;
        double hz;
    };
    // Untracked notes 140, 0 and 69 give 20000, 20 and 440 Hz; note 140 alone would be about 26.6
    // kHz and note 0 about 8.18 Hz. Tracked notes add the pitch: 80 + 60 = 140, -60 + 60 = 0 and 9
    // + 60 = 69 give the same three results.
    const Case cases[] = {
        {140.0, false, 20000.0}, {0.0, false, 20.0},  {69.0, false, 440.0},
        {80.0, true, 20000.0},   {-60.0, true, 20.0}, {9.0, true, 440.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ladderCutoffHz(controls, 0, c.note, c.tracking), c.hz)
            << "note " << c.note << (c.tracking ? " on pitch 60" : "");
}

// The oversampled loop written out plainly, one channel at a time, with the coefficients
// evaluated and ramped as the engine does; it reads the engine's oversampled input and keeps its
// own stage memories.
struct PlainLadder {
    // With h = 1 + g: r = 1/h, p3 = h^3, a = g·h^2, b = g^2·h, c = g^3, d = g^4, e = 4k·g^4 + h^4,
    // and k is the resonance.
    struct Values {
        double g, r, p3, a, b, c, d, e, k;
    };

    Values evaluate(const LadderFilter& f, const LadderControls& controls, int frame) const
    {
        const double hz = ladderCutoffHz(controls, frame, f.cutoffNote, f.keyTracking);
        const double k = ladderResonance(controls, frame, f.resonance);
        // Gain for twice sampleRate, matching the doubled sample count per frame below. For
        // example, 1000 Hz at 44.1 kHz gives g ≈ 0.0356.
        const double g = tanOf(std::numbers::pi * hz / (2.0 * f.sampleRate));
        const double h = 1.0 + g;
        return {g,
                1.0 / h,
                h * h * h,
                g * (h * h),
                g * g * h,
                g * g * g,
                (g * g) * (g * g),
                4.0 * k * ((g * g) * (g * g)) + (h * h) * (h * h),
                k};
    }

    // Returns the number of oversampled samples that differ from the engine's.
    int check(const LadderFilter& f, const LadderControls& controls, SegmentPlan plan, bool first)
    {
        // Only the first block starts from frame 0's values. Later blocks continue from where the
        // last ramp ended.
        if (first)
            now = evaluate(f, controls, 0);
        int mismatches = 0;
        int j = 0;
        for (int segment = 0; segment < plan.segmentCount; ++segment) {
            // Each segment covers twice its frame count in oversampled samples. The target is
            // evaluated at the segment's end frame, (j + length) / 2: plan {3, 11} gives 22
            // samples per segment, with targets at frames 11, 22 and 33.
            const int length = 2 * plan.segmentLength;
            const Values target = evaluate(f, controls, (j + length) / 2);
            const Values step = {(target.g - now.g) / length,   (target.r - now.r) / length,
                                 (target.p3 - now.p3) / length, (target.a - now.a) / length,
                                 (target.b - now.b) / length,   (target.c - now.c) / length,
                                 (target.d - now.d) / length,   (target.e - now.e) / length,
                                 (target.k - now.k) / length};
            for (int i = j; i < j + length; ++i) {
                for (int ch = 0; ch < 2; ++ch) {
                    double* s = memory[ch];
                    const double x = static_cast<double>(f.upsampled.channelData[ch][i]);
                    // The zero-delay feedback is solved in closed form: the input and the four
                    // memories give the fourth stage's output for this sample, and u subtracts 4k
                    // times it.
                    const double u = x - 4.0 * now.k *
                                             (now.d * x + now.c * s[0] + now.b * s[1] +
                                              now.a * s[2] + now.p3 * s[3]) /
                                             now.e;
                    // Each stage is a trapezoidal one-pole: v is the gain-scaled step, y the stage
                    // output, and the memory advances to y + v.
                    double v = now.g * (u - (now.g * u + s[0]) * now.r);
                    const double y1 = s[0] + v;
                    s[0] = y1 + v;
                    // Only the first stage's memory is clamped, to ±1.414.
                    if (s[0] < -1.414)
                        s[0] = -1.414;
                    else if (1.414 < s[0])
                        s[0] = 1.414;
                    v = now.g * (y1 - (now.g * y1 + s[1]) * now.r);
                    const double y2 = s[1] + v;
                    s[1] = y2 + v;
                    v = now.g * (y2 - (now.g * y2 + s[2]) * now.r);
                    const double y3 = s[2] + v;
                    s[2] = y3 + v;
                    v = now.g * (y3 - (now.g * y3 + s[3]) * now.r);
                    const double y4 = s[3] + v;
                    // The last stage's memory is saturated instead, as 2·tanh(x / 2), which stays
                    // below 2 in magnitude.
                    s[3] = 2.0 * hyperbolicTangent(0.5 * (y4 + v));
                    // The order of the sum is part of what must match, because double addition is
                    // not associative and the comparison is bit for bit.
                    const double* w = f.ladderMixWeights;
                    // volatile keeps the narrowing to float where it is written.
                    volatile float out = static_cast<float>(w[2] * y2 + w[4] * y4 + w[3] * y3 +
                                                            w[0] * u + w[1] * y1);
                    if (std::bit_cast<uint32_t>(static_cast<float>(out)) !=
                        std::bit_cast<uint32_t>(f.filtered.channelData[ch][i]))
                        ++mismatches;
                }
                // Coefficients advance once per oversampled sample, after both channels have used
                // the same values.
                now = {now.g + step.g, now.r + step.r, now.p3 + step.p3,
                       now.a + step.a, now.b + step.b, now.c + step.c,
                       now.d + step.d, now.e + step.e, now.k + step.k};
            }
            j += length;
        }
        // After the block, the plain memories must also equal the engine's stage states bit for
        // bit.
        for (int stage = 0; stage < 4; ++stage)
            for (int ch = 0; ch < 2; ++ch)
                if (std::bit_cast<uint64_t>(memory[ch][stage]) !=
                    std::bit_cast<uint64_t>(f.stageState[stage][ch]))
                    ++mismatches;
        return mismatches;
    }

    // Carried between calls, so successive blocks continue the same ramps and stage memories.
    Values now{};
    double memory[2][4] = {};
};

// Reproducible material: a different signal in each channel, scaled by `level`.
void fillMaterial(AudioBuffer& buffer, int frames, float level, uint32_t& seed)
{
    // Channel 0 is noise from a linear congruential step, read as int32 and scaled into [-1, 1).
    // Channel 1 is a ramp of period 50 from -1 to 0.96. The seed is passed by reference, so later
    // blocks continue the sequence.
    for (int i = 0; i < frames; ++i) {
        seed = seed * 1234567u + 890123u;
        const float noise = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f;
        buffer.channelData[0][i] = level * noise;
        buffer.channelData[1][i] = level * (static_cast<float>(i % 50) / 25.0f - 1.0f);
    }
}

TEST(LadderFilter, TwoChannelLoopMatchesThePlainTranscriptionBitForBit)
{
    struct Case {
        int type;
        double resonance;
        float level;           // loud levels drive the saturation, beyond 22 into its limit
        float cutoffSlope;     // notes per frame of cutoff modulation; 0 holds it
        float resonanceOffset; // added to the resonance through input 1
        SegmentPlan plan;
    };
    // Plans range from one 256-frame segment to five one-frame segments; frames is their product,
    // so {3, 11} renders 33 frames.
    const Case cases[] = {
        {12, 0.1, 0.5f, 0.0f, 0.0f, {1, 256}},     {16, 0.95, 0.8f, 0.05f, 0.0f, {8, 32}},
        {22, 1.0, 1.0f, -0.1f, 0.0f, {3, 11}},     {9, 0.5, 60.0f, 0.02f, 0.0f, {1, 37}},
        {14, 0.3, 3.0f, 0.0f, 0.6f, {5, 1}},       {19, 0.0, 0.01f, 0.1f, -0.2f, {16, 16}},
        {20, 0.7, 200.0f, -0.03f, 0.0f, {2, 128}},
    };
    constexpr int blocks = 3;
    for (const Case& c : cases) {
        ParameterInput cutoff;
        ParameterInput resonanceInput;
        cutoff.offset = -12.0f;
        cutoff.slope = c.cutoffSlope;
        resonanceInput.offset = c.resonanceOffset;
        const LadderControls controls{&cutoff, &resonanceInput, nullptr};
        LadderFilter ladder(false);
        ladder.sampleRate = sampleRateHz;
        ladder.cutoffNote = noteForHz(2000.0);
        ladder.resonance = c.resonance;
        ladder.setLadderMode(c.type);
        std::unique_ptr<AudioBuffer> input{AudioBuffer::create(2, blockFrames)};
        std::unique_ptr<AudioBuffer> output{AudioBuffer::create(2, blockFrames)};
        PlainLadder plain;
        // Seeded by type, so each case gets different but repeatable material.
        uint32_t seed = static_cast<uint32_t>(c.type);
        const int frames = c.plan.segmentCount * c.plan.segmentLength;
        for (int block = 0; block < blocks; ++block) {
            fillMaterial(*input, frames, c.level, seed);
            ladder.render(*input, *output, frames, c.plan, controls);
            // plain follows the engine through all three blocks; only the first call seeds its
            // ramps from frame 0.
            EXPECT_EQ(plain.check(ladder, controls, c.plan, block == 0), 0)
                << "type " << c.type << " resonance " << c.resonance << " level " << c.level
                << " block " << block;
        }
    }
}

// Eight independent chains (the two channels of four voices) with their own coefficients, ramps,
// mix weights, memories and inputs (denormals, NaNs and saturating levels among them), run one
// lane at a time and then in lanes.
struct LadderChains {
    static constexpr int chains = 8;
    static constexpr int frames = 96;

    // Chain l gets g = 0.05 + 0.3l, up to 2.15 for chain 7. Every coefficient ramps to its start
    // value times 1 + 0.1(l - 1) over 64 + l frames, so chain 0 falls by 10 %, chain 1 holds, and
    // the rest rise.
    explicit LadderChains(uint32_t seed)
    {
        for (int l = 0; l < chains; ++l) {
            LadderFilter::Coefficients& co = coefficients[l];
            RampedValue* ramps[] = {&co.g, &co.r, &co.p3, &co.a, &co.b, &co.c, &co.d, &co.e, &co.k};
            const double g = 0.05 + 0.3 * l;
            const double values[] = {g, 1.0 / (1.0 + g), 1.3, 0.4, 0.2, 0.1, 0.05, 1.7, 0.25 * l};
            for (int i = 0; i < LadderFilter::coefficientCount; ++i) {
                ramps[i]->set(values[i]);
                ramps[i]->rampTo(values[i] * (1.0 + 0.1 * (l - 1)), 64 + l);
            }
            // The weights cycle through -1, 0 and 1, shifted by one tap per chain.
            for (int tap = 0; tap < LadderFilter::mixTapCount; ++tap)
                weights[l][tap] = (tap + l) % 3 - 1.0;
            // Memories start at 0.1 × (stage - l), which is zero only where the stage equals l.
            for (int stage = 0; stage < LadderFilter::stageCount; ++stage)
                memories[l][stage] = 0.1 * (stage - l);
            for (int i = 0; i < frames; ++i) {
                seed = seed * 1234567u + 890123u;
                // Chain 2 is scaled by 80, enough to drive the saturation.
                input[l][i] = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f *
                              (l == 2 ? 80.0f : 1.0f);
            }
        }
        // Special values near the start: a float denormal, a NaN, the smallest negative denormal
        // and infinity, at frames 5, 7, 9 and 10 of chains 0, 1, 3 and 6.
        input[0][5] = 1e-40f;
        input[1][7] = std::numeric_limits<float>::quiet_NaN();
        input[3][9] = -std::numeric_limits<float>::denorm_min();
        input[6][10] = std::numeric_limits<float>::infinity();
    }

    // A lane view pointing into this object's arrays, so running it updates the coefficients,
    // memories and output in place.
    LadderLane lane(int l)
    {
        return {&coefficients[l],
                {&memories[l][0], &memories[l][1], &memories[l][2], &memories[l][3]},
                weights[l],
                input[l],
                output[l]};
    }

    LadderFilter::Coefficients coefficients[chains];
    double weights[chains][LadderFilter::mixTapCount];
    double memories[chains][LadderFilter::stageCount];
    float input[chains][frames];
    float output[chains][frames] = {};
};

// The lanes run in two calls split at `split` (voices whose segment plans differ meet at the
// union of their boundaries, each lane's ramp running on through the split); the one-lane runs
// take the whole stretch in one call.
template <typename Lanes> void expectLanesMatchOneLane(int start, int length, int split)
{
    constexpr int width = laneCount<Lanes>;
    // Chains are taken in groups of the lane width: four groups of 2, two of 4, or one of 8.
    for (int first = 0; first + width <= LadderChains::chains; first += width) {
        // Two identical sets built from the same seed: one for the per-chain double runs, one for
        // the laned run.
        LadderChains plain(7);
        LadderChains laned(7);
        for (int l = first; l < first + width; ++l) {
            const LadderLane one = plain.lane(l);
            runLadderSegment<double>(&one, start, length);
        }
        LadderLane lanes[width];
        for (int l = 0; l < width; ++l)
            lanes[l] = laned.lane(first + l);
        // Two calls whose lengths add up to length; a split equal to start makes the first call
        // empty.
        runLadderSegment<Lanes>(lanes, start, split - start);
        runLadderSegment<Lanes>(lanes, split, start + length - split);
        for (int l = first; l < first + width; ++l) {
            SCOPED_TRACE(::testing::Message()
                         << width << " lanes, chain " << l << ", from " << start << " for "
                         << length << " split at " << split);
            for (int i = 0; i < LadderChains::frames; ++i)
                EXPECT_EQ(std::bit_cast<uint32_t>(laned.output[l][i]),
                          std::bit_cast<uint32_t>(plain.output[l][i]))
                    << "sample " << i;
            for (int stage = 0; stage < LadderFilter::stageCount; ++stage)
                EXPECT_EQ(std::bit_cast<uint64_t>(laned.memories[l][stage]),
                          std::bit_cast<uint64_t>(plain.memories[l][stage]));
            // Coefficient e's current value shows both runs left the ramp at the same point.
            EXPECT_EQ(std::bit_cast<uint64_t>(laned.coefficients[l].e.current),
                      std::bit_cast<uint64_t>(plain.coefficients[l].e.current));
        }
    }
}

TEST(LadderSegment, LanesGiveTheOneLaneBitsForEveryChain)
{
    struct Case {
        int start;
        int length;
        int split;
    };
    // A whole run, whole but split inside the first chains' ramps, a short one in the middle
    // (where the NaNs and denormals sit), split there, and an empty one.
    const Case cases[] = {{0, LadderChains::frames, 0},
                          {0, LadderChains::frames, 65},
                          {4, 9, 4},
                          {4, 9, 8},
                          {30, 0, 30}};
    // Split 65 falls after chain 0's 64-frame ramp has ended and exactly where chain 1's ends,
    // while chains 2 to 7 are still ramping. The run {4, 9} spans frames 4 to 12, covering all
    // four special values.
    for (const Case& c : cases) {
        // Each case runs at lane widths 2, 4 and 8.
        expectLanesMatchOneLane<DoubleLanes<2>>(c.start, c.length, c.split);
        expectLanesMatchOneLane<DoubleLanes<4>>(c.start, c.length, c.split);
        expectLanesMatchOneLane<DoubleLanes<8>>(c.start, c.length, c.split);
    }
}

} // namespace
} // namespace synth
