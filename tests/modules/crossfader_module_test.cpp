// Crossfader: law gains at the extremes and the centre, the straight line before a law is set,
// ramp restarts on a new connection, and an output buffer of its own.
#include <gtest/gtest.h>

#include <optional>

#include "engine/test_modules.h"
#include "framework/buffer_pool.h"
#include "modules/audio/crossfader_module.h"
#include "modules/audio/gain_mixer_module.h"

namespace synth {
namespace {

using test::TestSource;

constexpr int positionParameter = 1;
constexpr int lawParameter = 2;
constexpr int faderSlot = 2;
constexpr int outputSlot = 29;

// Two constant sources into the crossfader, which feeds the output mixer of a pooled graph.
struct FaderGraph {
    explicit FaderGraph(bool connectSecond = true)
    {
        graph.init(instrumentAudioGraphSettings, &pool);
        first = test::install(graph, 0, new TestSource(nullptr, 0, 1.0f, 1.0f));
        second = test::install(graph, 1, new TestSource(nullptr, 1, 1.0f, 1.0f));
        fader = test::install(graph, faderSlot, new CrossfaderModule(nullptr, nullptr, faderSlot));
        test::install(
            graph, outputSlot,
            new GainMixerModule(nullptr, nullptr, outputSlot, GainMixerModule::oneInputType));
        connect(0, 0);
        if (connectSecond)
            connect(1, 1);
        connect(faderSlot, outputSlot, 0);
    }
    void connect(int source, int port) { connect(source, faderSlot, port); }
    void connect(int source, int destination, int port)
    {
        graph.applyCommand(
            test::connectCommand(targetInstrumentAudio, source, 0, destination, port), nullptr);
    }
    // Gains of input 0 and input 1 at a frame: each measured with the other source silent.
    std::pair<float, float> gainsAt(int frame)
    {
        second->left = second->right = 0.0f;
        graph.render(systemBlockFrames);
        const float g0 = fader->outputs[0]->channelData[0][frame];
        EXPECT_EQ(fader->outputs[0]->channelData[1][frame], g0);
        second->left = second->right = 1.0f;
        first->left = first->right = 0.0f;
        graph.render(systemBlockFrames);
        const float g1 = fader->outputs[0]->channelData[1][frame];
        first->left = first->right = 1.0f;
        return {g0, g1};
    }

    BufferPool pool{stereoChannels, systemBlockFrames};
    ModuleGraph graph;
    TestSource* first;
    TestSource* second;
    CrossfaderModule* fader;
};

struct LawCase {
    std::optional<float> law; // none: never set
    float position;
    float gain0;
    float gain1;
    double tolerance;
};

TEST(CrossfaderModule, GainsFollowTheLawAtExtremesAndCentre)
{
    const LawCase cases[] = {
        {2.0f, 0.0f, 1.0f, 0.0f, 0.0},
        {2.0f, 1.0f, 0.0f, 1.0f, 0.0},
        {0.0f, 0.5f, 1.0f, 1.0f, 0.0},              // 0 dB law: both at unity in the middle
        {4.0f, 0.5f, 0.5011872f, 0.5011872f, 1e-6}, // -6 dB law
        {std::nullopt, 0.25f, 0.75f, 0.25f, 0.0},   // straight line before any law
        {std::nullopt, 0.5f, 0.5f, 0.5f, 0.0},
    };
    for (const LawCase& c : cases) {
        FaderGraph rig;
        if (c.law)
            rig.fader->setParameter(lawParameter, *c.law);
        rig.fader->setParameter(positionParameter, c.position);
        for (int frame : {0, 100, 255}) {
            const auto [g0, g1] = rig.gainsAt(frame);
            EXPECT_NEAR(g0, c.gain0, c.tolerance) << c.position << " frame " << frame;
            EXPECT_NEAR(g1, c.gain1, c.tolerance) << c.position << " frame " << frame;
        }
    }
}

TEST(CrossfaderModule, ConnectingTheSecondInputRestartsTheRamps)
{
    FaderGraph rig(false);
    rig.fader->setParameter(positionParameter, 0.25f);
    rig.graph.render(systemBlockFrames);
    EXPECT_EQ(rig.fader->outputs[0]->channelData[0][0], 0.75f) << "one input, still its law gain";

    // A ramp left mid-glide carries into the next block while nothing changes...
    rig.fader->ramps[0].current = 0.3f;
    rig.fader->ramps[0].increment = 0.0f;
    rig.graph.render(systemBlockFrames);
    EXPECT_EQ(rig.fader->outputs[0]->channelData[0][0], 0.3f);

    // ...but a new connection starts both ramps at their exact law values.
    rig.fader->ramps[0].current = 0.3f;
    rig.connect(1, 1);
    rig.graph.render(systemBlockFrames);
    EXPECT_EQ(rig.fader->outputs[0]->channelData[0][0], 1.0f); // 0.75 + 0.25
    EXPECT_EQ(rig.fader->ramps[0].current, 0.75f);
    EXPECT_EQ(rig.fader->ramps[1].current, 0.25f);
}

TEST(CrossfaderModule, NeverSharesABufferWithAnInput)
{
    FaderGraph rig;
    const AudioBuffer* out = rig.fader->outputs[0];
    EXPECT_NE(out, rig.first->outputs[0]);
    EXPECT_NE(out, rig.second->outputs[0]);
    EXPECT_FALSE(rig.fader->inputsReleasedFirst);
}

} // namespace
} // namespace synth
