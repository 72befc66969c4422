// Gain mixer: exact unity, summing through gains, de-clicked gain changes, modulated ramps.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/test_modules.h"
#include "framework/buffer_pool.h"
#include "framework/song_format.h"
#include "modules/audio/gain_mixer_module.h"

namespace synth {
namespace {

using test::TestSource;

// The mixer's slot in the instrument audio graph. Every source connects into it, and the route
// targets it.
constexpr int outputSlot = 29;

// An instrument-style pooled audio graph with the mixer in its output slot.
struct MixerGraph {
    // The graph draws its buffers from pool, and the mixer is installed at outputSlot with no
    // owner or Instrument.
    explicit MixerGraph(int type)
    {
        graph.init(instrumentAudioGraphSettings, &pool);
        mixer = test::install(graph, outputSlot,
                              new GainMixerModule(nullptr, nullptr, outputSlot, type));
    }
    // Installs a source holding left and right as constants on its two channels and connects its
    // output 0 to the given mixer port. Parameter port + 1 then sets that input's gain.
    TestSource* addSource(int slot, float left, float right, int port)
    {
        TestSource* source = test::install(graph, slot, new TestSource(nullptr, slot, left, right));
        graph.applyCommand(test::connectCommand(targetInstrumentAudio, slot, 0, outputSlot, port),
                           nullptr);
        return source;
    }
    // A channel of the mixer's first output buffer, read after a render.
    const float* out(int channel) const { return mixer->outputs[0]->channelData[channel]; }

    // Declared before graph, so the pool is destroyed after the graph.
    BufferPool pool{stereoChannels, systemBlockFrames};
    ModuleGraph graph;
    GainMixerModule* mixer;
};

TEST(GainMixer, ZeroDecibelsPassesTheInputExactly)
{
    // Both mixer widths are tested. The four-input mixer is fed on port 2, so a port other than
    // the first is checked at 0 dB.
    for (int type : {GainMixerModule::oneInputType, GainMixerModule::fourInputType}) {
        MixerGraph rig(type);
        const int port = type == GainMixerModule::oneInputType ? 0 : 2;
        TestSource* source = rig.addSource(0, 0.1234567f, -0.987654f, port);
        EXPECT_NE(rig.mixer->outputs[0], source->outputs[0]) << "never processes in place";
        // Two blocks: both the first render and the next must hold the exact float values, with no
        // rounding from a gain of 1.
        for (int block = 0; block < 2; ++block) {
            rig.graph.render(systemBlockFrames);
            for (int i = 0; i < systemBlockFrames; ++i) {
                ASSERT_EQ(rig.out(0)[i], 0.1234567f) << type << " " << i;
                ASSERT_EQ(rig.out(1)[i], -0.987654f) << type << " " << i;
            }
        }
    }
}

TEST(GainMixer, SumsConnectedInputsThroughTheirGains)
{
    MixerGraph rig(GainMixerModule::fourInputType);
    rig.addSource(0, 0.5f, -0.5f, 0);
    rig.addSource(1, 0.25f, -0.25f, 2);
    rig.addSource(2, 0.125f, -0.125f, 3);
    rig.mixer->setParameter(3, -6.0f); // input 3, before the mixer runs: at once
    rig.mixer->setParameter(2, 20.0f); // port 1 is unconnected and adds nothing
    rig.graph.render(systemBlockFrames);
    // Ports 0 and 3 stay at 0 dB. Port 2 at -6 dB scales 0.25 by 10^(-0.3) ≈ 0.5012, so the sum is
    // about 0.7503.
    const double expected = 0.5 + 0.25 * std::pow(10.0, -0.3) + 0.125;
    for (int i : {0, 100, 255}) {
        EXPECT_NEAR(rig.out(0)[i], expected, 1e-6) << i;
        EXPECT_NEAR(rig.out(1)[i], -expected, 1e-6) << i;
    }
}

TEST(GainMixer, GainChangeWhileRunningGlidesToItsNewValue)
{
    MixerGraph rig(GainMixerModule::oneInputType);
    rig.addSource(0, 1.0f, 1.0f, 0);
    // One block at 0 dB gets the mixer running before the change, and an unchanged gain passes 1.0
    // exactly.
    rig.graph.render(systemBlockFrames);
    ASSERT_EQ(rig.out(0)[255], 1.0f);

    rig.mixer->setParameter(1, -6.0f);
    rig.graph.render(systemBlockFrames);
    EXPECT_EQ(rig.out(0)[0], 1.0f) << "the block starts where the last one ended";
    // Falling strictly on every frame shows the glide spreads over the whole block, with no step.
    for (int i = 1; i < systemBlockFrames; ++i)
        ASSERT_LT(rig.out(0)[i], rig.out(0)[i - 1]) << i;
    // 16.2 % of the 6 dB offset goes in the first block: 10^(-0.97 / 20) at its end.
    EXPECT_NEAR(rig.out(0)[255], 0.8943, 1e-3);
    EXPECT_EQ(rig.out(1)[255], rig.out(0)[255]) << "both channels ramp alike";

    // After 200 more blocks the glide has ended at 10^(-6 / 20) ≈ 0.5011872 at both ends of the
    // block.
    for (int block = 0; block < 200; ++block)
        rig.graph.render(systemBlockFrames);
    for (int i : {0, 255})
        EXPECT_NEAR(rig.out(0)[i], 0.5011872, 1e-6);
}

TEST(GainMixer, ModulatedGainRampsBetweenControlPoints)
{
    MixerGraph rig(GainMixerModule::oneInputType);
    rig.addSource(0, 1.0f, 1.0f, 0);
    // A control graph with one TestControl in slot 0, which is the route's source.
    ModuleGraph controls;
    controls.init(instrumentControlGraphSettings, nullptr);
    auto* control = test::install(controls, 0, new test::TestControl(nullptr, 0));
    // 64 points 4 frames apart cover the 256 rendered frames, falling 0.25 dB per point toward -16
    // dB.
    constexpr int points = 64;
    constexpr int step = 4;
    constexpr float decibelsPerPoint = -0.25f;
    float values[points];
    for (int i = 0; i < points; ++i)
        values[i] = decibelsPerPoint * static_cast<float>(i);
    control->setPoints(points, step, values, decibelsPerPoint * points);

    RoutingCommand route;
    route.operation = addRouteOperation;
    route.targetParam = routeParameterId(targetVoiceAudio, outputSlot, 1);
    route.sourceKey = controlSourceKey(0);
    route.amount = 1.0f;
    // Routed straight onto input 0's gain parameter with amount 1, so the control's decibels add
    // to that input's 0 dB.
    rig.mixer->parameters[0]->applyRouteCommand(route, &controls);
    rig.graph.render(systemBlockFrames);

    const auto gainAt = [&](int point) { return std::pow(10.0, decibelsPerPoint * point * 0.05); };
    for (int i = 0; i < points; ++i) {
        // At each point the gain is exactly 10^(dB / 20), for example 10^(-0.0125) ≈ 0.97162 at
        // point 1. Halfway between points it is the mean of the two, so the ramp is linear in
        // gain, not in decibels.
        EXPECT_NEAR(rig.out(0)[i * step], gainAt(i), 2e-6) << i;
        EXPECT_NEAR(rig.out(0)[i * step + step / 2], (gainAt(i) + gainAt(i + 1)) / 2, 2e-6) << i;
    }
}

// The mixer against a plain transcription of its ramps, channel by channel into a cleared
// output: ramps up and down, gains that settle, a negative zero input, two inputs summed.
TEST(GainMixer, RampsGiveTheBitsOfThePlainPerChannelSum)
{
    struct Input {
        int port;
        float left;
        float right;
    };
    // The left channel stays zero, where only 0.0 + x turns the first input's -0.0 into +0.0.
    const Input inputs[] = {{0, -0.0f, 0.3f}, {2, -0.0f, -0.7f}};
    // Gains (dB) set before each block on parameters 1 and 3: a fall, a rise, a hold.
    const float gainSteps[][2] = {{0.0f, 0.0f}, {-6.0f, 4.5f}, {-6.0f, 4.5f}, {-20.0f, -3.0f}};
    // Each source sits in slot port + 1, below the mixer's slot.
    MixerGraph rig(GainMixerModule::fourInputType);
    for (const Input& in : inputs)
        rig.addSource(in.port + 1, in.left, in.right, in.port);
    for (const auto& step : gainSteps) {
        rig.mixer->setParameter(1, step[0]);
        rig.mixer->setParameter(3, step[1]);
        // The parameters keep the smoothing state the render used until the next render.
        rig.graph.render(systemBlockFrames);

        float expected[2][systemBlockFrames] = {};
        for (const Input& in : inputs) {
            // The expected output is rebuilt from this parameter's own smoothing state and the
            // mixer's stored base gain for the port.
            const ParameterInput& p = *rig.mixer->parameters[in.port];
            const double base = rig.mixer->gains[in.port];
            // The linear factor at a frame is the modulated value plus the base gain in decibels,
            // times 0.05f widened to double, taken as a power of ten.
            const auto factor = [&](int frame) {
                return std::pow(10.0, (static_cast<double>(p.modulatedValue(frame, true)) + base) *
                                          static_cast<double>(0.05f));
            };
            const SegmentPlan plan = p.segmentPlan(systemBlockFrames);
            for (int c = 0; c < 2; ++c) {
                const double x = c == 0 ? in.left : in.right;
                // The running gain is held as a float, starting at frame 0's factor. Each segment
                // steps it in equal increments toward the factor at the segment's end frame.
                float g = static_cast<float>(factor(0));
                for (int f = 0; f < plan.segmentCount * plan.segmentLength;) {
                    const int e = f + plan.segmentLength;
                    const double inc = (factor(e) - static_cast<double>(g)) /
                                       static_cast<double>(static_cast<float>(plan.segmentLength));
                    for (; f < e; ++f) {
                        // Each input is added into the accumulator in port order, in double, and
                        // the sum is rounded back to float on every frame.
                        expected[c][f] = static_cast<float>(static_cast<double>(expected[c][f]) +
                                                            static_cast<double>(g) * x);
                        g = static_cast<float>(static_cast<double>(g) + inc);
                    }
                }
            }
        }
        // Compared as raw bits, so a differing sign of zero or a last-place rounding difference
        // fails.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < systemBlockFrames; ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(rig.out(c)[i]),
                          std::bit_cast<uint32_t>(expected[c][i]))
                    << "gains " << step[0] << ", " << step[1] << ": channel " << c << " frame "
                    << i;
    }
}

} // namespace
} // namespace synth
