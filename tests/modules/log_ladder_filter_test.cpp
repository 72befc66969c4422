// Log-domain ladder: silence, DC removal, the solver's stopping rule and the output bound.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "framework/audio_buffer.h"
#include "framework/parameter_input.h"
#include "modules/audio/log_ladder_filter.h"

namespace synth {
namespace {

constexpr int blockFrames = 256;
constexpr double sampleRateHz = 44100.0;
const SegmentPlan wholeBlock{1, blockFrames};

double noteForHz(double hz)
{
    return 69.0 + 12.0 * std::log2(hz / 440.0);
}

struct LogLadderRig {
    LogLadderRig(double cutoffHz, double resonance)
    {
        filter.sampleRate = sampleRateHz;
        filter.cutoffNote = noteForHz(cutoffHz);
        filter.resonance = resonance;
    }

    void render() { filter.render(*input, *output, blockFrames, wholeBlock, controls); }

    double peakOutput() const
    {
        double peak = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockFrames; ++i)
                peak = std::fmax(peak, std::fabs(static_cast<double>(output->channelData[c][i])));
        return peak;
    }

    ParameterInput cutoff;
    ParameterInput resonanceInput;
    LadderControls controls{&cutoff, &resonanceInput, nullptr};
    LogLadderFilter filter{false};
    AudioBuffer* input = AudioBuffer::create(2, blockFrames);
    AudioBuffer* output = AudioBuffer::create(2, blockFrames);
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
                rig.input->channelData[c][i] = static_cast<float>(seed >> 8) / (1 << 22) - 2.0f;
            }
        rig.render();
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 2 * 2 * blockFrames; ++k)
                ASSERT_LE(std::fabs(rig.filter.out4.channelData[c][k]), 1.0f) << "block " << block;
    }
    EXPECT_GT(rig.peakOutput(), 0.5);
}

} // namespace
} // namespace synth
