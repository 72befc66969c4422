// Log-domain ladder: silence, DC removal, the solver's stopping rule, its rounds against a plain
// transcription, and the output bound.
#include <gtest/gtest.h>
#include <memory>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "framework/audio_buffer.h"
#include "framework/hyperbolic_tangent.h"
#include "framework/parameter_input.h"
#include "modules/audio/log_ladder_filter.h"

namespace synth {
namespace {

constexpr int blockFrames = 256;
constexpr double sampleRateHz = 44100.0;
// Segment plan handed to every render call in this file.
const SegmentPlan wholeBlock{1, blockFrames};

// MIDI-style note number: 440 Hz is 69 and each octave adds 12. For example, 1000 Hz gives 69 + 12
// × log2(2.27) ≈ 83.2.
double noteForHz(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

struct LogLadderRig {
    // Sample rate, cutoff and resonance go straight onto the filter's fields; the ParameterInputs
    // below are only handed over as controls.
    LogLadderRig(double cutoffHz, double resonance)
    {
        filter.sampleRate = sampleRateHz;
        filter.cutoffNote = noteForHz(cutoffHz);
        filter.resonance = resonance;
    }

    void render() { filter.render(*input, *output, blockFrames, wholeBlock, controls); }

    double peakOutput() const
    {
        // Largest magnitude over both channels of the last rendered block.
        double peak = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                peak = std::fmax(peak, std::fabs(static_cast<double>(output->channelData[c][i])));
        return peak;
    }

    ParameterInput cutoff;
    ParameterInput resonanceInput;
    // Cutoff and resonance inputs in that order, with the third slot left null.
    LadderControls controls{&cutoff, &resonanceInput, nullptr};
    LogLadderFilter filter{false};
    std::unique_ptr<AudioBuffer> input{AudioBuffer::create(2, blockFrames)};
    std::unique_ptr<AudioBuffer> output{AudioBuffer::create(2, blockFrames)};
};

TEST(LogLadderFilter, SilenceInGivesSilenceOut)
{
    LogLadderRig rig(1000.0, 0.8);
    for (int block = 0; block < 4; ++block) {
        rig.render();
        // Only the denormal guard (about 2^-67) reaches the filter.
        EXPECT_LT(rig.peakOutput(), 1e-15);
    }
}

TEST(LogLadderFilter, ConstantInputDecaysToZero)
{
    LogLadderRig rig(2000.0, 0.5);
    // A constant 0.5 on both channels. The first block must pass some of it through (peak above
    // 0.05), and 200 blocks later the input highpass must have removed the DC (peak below 1e-4).
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockFrames; ++i)
            rig.input->channelData[c][i] = 0.5f;
    rig.render();
    EXPECT_GT(rig.peakOutput(), 0.05);
    for (int block = 0; block < 200; ++block)
        rig.render();
    EXPECT_LT(rig.peakOutput(), 1e-4);
}

// Coefficients for a 1 kHz cutoff at four times 44100 Hz, set directly on a fresh filter.
void setCoefficients(LogLadderFilter& filter, double resonance)
{
    const double fs4 = 4.0 * sampleRateHz;
    const double u = std::tan(std::numbers::pi * 1000.0 / fs4);
    const double r = std::tan(139.75689078759552 / fs4);
    const double m = std::tan(157.07963267948966 / fs4);
    filter.coefficients.u.current = u;
    filter.coefficients.v.current = 1.0 / (1.0 + u);
    filter.coefficients.r.current = r;
    filter.coefficients.t.current = 1.0 / (1.0 + r);
    filter.coefficients.m.current = m;
    filter.coefficients.o.current = 1.0 / (1.0 + m);
    // w is the raw resonance; the solver multiplies it by 4 as the log-domain feedback gain.
    filter.coefficients.w.current = resonance;
}

TEST(LogLadderFilter, IterationCountFollowsTheStoppingRule)
{
    struct Case {
        const char* name;
        double resonance;
        double x;
        int iterations;
    };
    // The rule is |yNew − y| / yNew < 1e-8. With w = 0 the guess does not reach z0, so round 2
    // reproduces round 1 and the ratio is 0. A negative yNew makes the ratio negative, which ends
    // round 1. For a zero yNew the ratio is 0 / 0, a NaN, whose comparison is false, so every
    // round up to the limit runs.
    const Case cases[] = {
        {"no feedback, positive output: the second round repeats the first", 0.0, 0.3, 2},
        {"negative output ends the first round", 0.0, -0.3, 1},
        {"negative output ends the first round, with feedback", 0.9, -0.3, 1},
        {"zero output never satisfies 0 / 0", 0.0, 0.0, LogLadderFilter::maxIterations},
        {"zero output with feedback", 0.9, 0.0, LogLadderFilter::maxIterations},
    };
    for (const Case& c : cases) {
        LogLadderFilter filter(false);
        setCoefficients(filter, c.resonance);
        int iterations = 0;
        const double y = filter.solveSample(0, c.x, iterations);
        EXPECT_EQ(iterations, c.iterations) << c.name;
        // The returned sample is also committed as the next sample's first guess.
        EXPECT_EQ(filter.previousOutput[0], y) << c.name;
        if (c.x == 0.0)
            EXPECT_EQ(y, 0.0) << c.name;
        else
            EXPECT_EQ(std::signbit(y), std::signbit(c.x)) << c.name;
    }
}

TEST(LogLadderFilter, FeedbackTakesMoreRoundsAndConverges)
{
    LogLadderFilter filter(false);
    setCoefficients(filter, 0.9);
    int iterations = 0;
    // With w = 0.9 the guess feeds back through log(q), so successive rounds differ and need more
    // than two to settle, yet must stop before the cap.
    filter.solveSample(0, 0.3, iterations);
    EXPECT_GT(iterations, 2);
    EXPECT_LT(iterations, LogLadderFilter::maxIterations);
}

TEST(LogLadderFilter, OutputNeverExceedsOne)
{
    LogLadderRig rig(3000.0, 1.0);
    uint32_t seed = 1;
    for (int block = 0; block < 40; ++block) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i) {
                seed = seed * 1234567u + 890123u;
                // seed >> 8 keeps 24 bits; dividing by 2^22 gives [0, 4), and subtracting 2 gives
                // input in [−2, 2).
                rig.input->channelData[c][i] = static_cast<float>(seed >> 8) / (1 << 22) - 2.0f;
            }
        rig.render();
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 2 * 2 * blockFrames; ++k)
                ASSERT_LE(std::fabs(rig.filter.out4.channelData[c][k]), 1.0f) << "block " << block;
    }
    // A loud peak shows that the bound was met by a signal actually reaching it, not by a quiet
    // output.
    EXPECT_GT(rig.peakOutput(), 0.5);
}

// The solver written out plainly: every round is run until the stopping rule holds, with no
// shortcut. Returns the output before the final scaling; commits into the given state.
struct PlainSolverState {
    // State of the four stages, then the previous output used as the first guess, then the input
    // and feedback highpass states.
    double s[4];
    double previous;
    double inputHighpass;
    double feedbackHighpass;
};

double plainSolve(const LogLadderFilter::Coefficients& co, PlainSolverState& st, double x,
                  int& rounds)
{
    const double u = co.u.current, r = co.r.current, m = co.m.current, v = co.v.current;
    const double t = co.t.current, o = co.o.current, w = co.w.current;
    // One-pole split of x: lo is the low part, and the state becomes h + lo. entry is the
    // highpassed input plus 1, floored at 0.3 so the log stays finite. For example, x = −0.9 from
    // zero state falls below the floor.
    const double h = r * (x - (r * x + st.inputHighpass) * t);
    const double lo = st.inputHighpass + h;
    st.inputHighpass = h + lo;
    const double entry = x - lo + 1.0;
    const double lx = std::log(entry > 0.3 ? entry : 0.3);
    // Every round starts from the last committed output, so a steady signal can settle in few
    // rounds.
    double y = st.previous;
    double e = 0, lp = 0, y0 = 0, a0 = 0, y1 = 0, a1 = 0, y2 = 0, a2 = 0, y3 = 0, a3 = 0, yNew = 0;
    for (rounds = 1;; ++rounds) {
        // The guess is highpassed the same way; its log is subtracted with gain 4w, which puts the
        // resonance feedback in the log domain.
        e = y - (m * y + st.feedbackHighpass) * o;
        lp = st.feedbackHighpass + m * e;
        const double q = y - lp + 1.0;
        const double z0 = lx - 4.0 * w * std::log(q < 0.3 ? 0.3 : q);
        // Four identical one-pole stages with gain u and 1 / (1 + u); each feeds the next.
        a0 = z0 - (u * z0 + st.s[0]) * v;
        y0 = st.s[0] + u * a0;
        a1 = y0 - (u * y0 + st.s[1]) * v;
        y1 = st.s[1] + u * a1;
        a2 = y1 - (u * y1 + st.s[2]) * v;
        y2 = st.s[2] + u * a2;
        a3 = y2 - (u * y2 + st.s[3]) * v;
        y3 = st.s[3] + u * a3;
        // 0.25 · tanh(4·y3) keeps the solver's result within ±0.25.
        yNew = 0.25 * hyperbolicTangent(4.0 * y3);
        if (std::fabs(yNew - y) / yNew < 1e-8 || rounds == LogLadderFilter::maxIterations)
            break;
        y = yNew;
    }
    // States are committed only after the loop and only from the final round. Each becomes its
    // stage output plus u times its step.
    st.feedbackHighpass = lp + m * e;
    st.s[0] = y0 + u * a0;
    st.s[1] = y1 + u * a1;
    st.s[2] = y2 + u * a2;
    st.s[3] = y3 + u * a3;
    st.previous = yNew;
    return yNew;
}

// Comparing bits tells −0.0 from 0.0, which EXPECT_EQ on doubles would treat as equal.
uint64_t bitsOf(double x)
{
    return std::bit_cast<uint64_t>(x);
}

// Rounds that return their own guess are counted, not run; the committed values must still be
// those of running every round.
TEST(LogLadderFilter, SolverMatchesThePlainRoundsBitForBit)
{
    struct Case {
        const char* name;
        double resonance;
        PlainSolverState state;
        double x;
    };
    const Case cases[] = {
        {"zero in, zero state", 0.9, {{0, 0, 0, 0}, 0.0, 0.0, 0.0}, 0.0},
        {"zero in, negative zero guess", 0.5, {{0, 0, 0, 0}, -0.0, 0.0, 0.0}, 0.0},
        {"zero in, negative zero state", 0.0, {{-0.0, -0.0, -0.0, -0.0}, 0.0, -0.0, -0.0}, 0.0},
        {"tiny in, no feedback", 0.0, {{0, 0, 0, 0}, 0.0, 0.0, 0.0}, 0x1p-70},
        {"tiny ringing state", 0.5, {{1e-20, 1e-20, 1e-20, 1e-20}, 0.0, 0.0, 0.0}, 0.0},
        {"ringing state, no input", 0.9, {{0.2, 0.1, 0.05, 0.02}, 0.01, 0.0, 0.001}, 0.0},
        {"ringing state, negative", 1.0, {{-0.2, -0.1, -0.05, -0.02}, -0.01, 0.0, 0.0}, 0.0},
        {"loud positive", 0.7, {{0.1, 0.05, 0.02, 0.01}, 0.2, 0.01, -0.002}, 0.9},
        {"loud negative below the floor", 0.7, {{0, 0, 0, 0}, 0.0, 0.0, 0.0}, -0.9},
    };
    for (const Case& c : cases) {
        LogLadderFilter filter(false);
        setCoefficients(filter, c.resonance);
        // The case's state is loaded into channel 0 of the filter so both solvers start
        // identically.
        for (int stage = 0; stage < 4; ++stage)
            filter.stageState[stage][0] = c.state.s[stage];
        filter.previousOutput[0] = c.state.previous;
        filter.inputHighpassState[0] = c.state.inputHighpass;
        filter.feedbackHighpassState[0] = c.state.feedbackHighpass;
        PlainSolverState plain = c.state;
        // A few samples in a row, so that states reached by the solver are solved again.
        for (int sample = 0; sample < 8; ++sample) {
            int rounds = 0;
            int plainRounds = 0;
            const double y = filter.solveSample(0, c.x, rounds);
            // Shares the filter's coefficients, so any difference can only come from the solving
            // itself.
            const double expected = plainSolve(filter.coefficients, plain, c.x, plainRounds);
            EXPECT_EQ(bitsOf(y), bitsOf(expected)) << c.name << ", sample " << sample;
            EXPECT_EQ(rounds, plainRounds) << c.name << ", sample " << sample;
            for (int stage = 0; stage < 4; ++stage)
                EXPECT_EQ(bitsOf(filter.stageState[stage][0]), bitsOf(plain.s[stage]))
                    << c.name << ", sample " << sample << ", stage " << stage;
            EXPECT_EQ(bitsOf(filter.feedbackHighpassState[0]), bitsOf(plain.feedbackHighpass))
                << c.name << ", sample " << sample;
            EXPECT_EQ(bitsOf(filter.inputHighpassState[0]), bitsOf(plain.inputHighpass))
                << c.name << ", sample " << sample;
        }
    }
}

} // namespace
} // namespace synth
