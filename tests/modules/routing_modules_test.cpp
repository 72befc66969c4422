// Channel splitter routing and the voice bus's private buffer.
#include <gtest/gtest.h>

#include "engine/test_modules.h"
#include "framework/buffer_pool.h"
#include "modules/audio/channel_splitter_module.h"
#include "modules/audio/gain_mixer_module.h"
#include "modules/audio/voice_bus_module.h"

namespace synth {
namespace {

using test::TestSource;

// Slot of the output mixer; every test connects its signal into port 0 of it.
constexpr int outputSlot = 29;
constexpr int splitterSlot = 1;

// A graph that draws its buffers from its own pool. The pool is declared first, so it is built
// before init takes its address and destroyed after the graph.
struct PooledGraph {
    PooledGraph() { graph.init(instrumentAudioGraphSettings, &pool); }
    void connect(int source, int output, int destination, int port)
    {
        // Routes output `output` of module `source` into port `port` of module `destination`.
        graph.applyCommand(
            test::connectCommand(targetInstrumentAudio, source, output, destination, port),
            nullptr);
    }
    GainMixerModule* addOutputMixer()
    {
        return test::install(
            graph, outputSlot,
            new GainMixerModule(nullptr, nullptr, outputSlot, GainMixerModule::oneInputType));
    }

    BufferPool pool{stereoChannels, systemBlockFrames};
    ModuleGraph graph;
};

TEST(ChannelSplitter, LeftGoesToOutputZeroAndRightToOutputOne)
{
    PooledGraph rig;
    TestSource* source = test::install(rig.graph, 0, new TestSource(nullptr, 0, 0.25f, -0.75f));
    auto* splitter =
        test::install(rig.graph, splitterSlot, new ChannelSplitterModule(nullptr, nullptr, 1));
    GainMixerModule* mixer = rig.addOutputMixer();
    rig.connect(0, 0, splitterSlot, 0);
    rig.connect(splitterSlot, 1, outputSlot, 0); // the mixer reads the right-only output
    // The splitter's two outputs are separate buffers, and neither is the source's output.
    EXPECT_NE(splitter->outputs[0], source->outputs[0]);
    EXPECT_NE(splitter->outputs[1], source->outputs[0]);
    EXPECT_NE(splitter->outputs[0], splitter->outputs[1]);

    rig.graph.render(systemBlockFrames);
    const AudioBuffer& left = *splitter->outputs[0];
    const AudioBuffer& right = *splitter->outputs[1];
    const AudioBuffer& mixed = *mixer->outputs[0];
    // Three spot frames across the block.
    for (int i : {0, 17, 255}) {
        EXPECT_EQ(left.channelData[0][i], 0.25f) << i;
        EXPECT_EQ(left.channelData[1][i], 0.0f) << i;
        EXPECT_EQ(right.channelData[0][i], 0.0f) << i;
        EXPECT_EQ(right.channelData[1][i], -0.75f) << i;
        EXPECT_EQ(mixed.channelData[0][i], 0.0f) << i;
        EXPECT_EQ(mixed.channelData[1][i], -0.75f) << i;
    }
}

TEST(ChannelSplitter, UnconnectedInputGivesSilenceOnBothOutputs)
{
    PooledGraph rig;
    auto* splitter =
        test::install(rig.graph, splitterSlot, new ChannelSplitterModule(nullptr, nullptr, 1));
    rig.addOutputMixer();
    rig.connect(splitterSlot, 0, outputSlot, 0);
    // Frame 9 of every output channel is dirtied first, so zeros after the render show that the
    // splitter cleared them.
    for (int j = 0; j < 2; ++j)
        for (int c = 0; c < 2; ++c)
            splitter->outputs[j]->channelData[c][9] = 1.0f;
    rig.graph.render(systemBlockFrames);
    for (int j = 0; j < 2; ++j)
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(splitter->outputs[j]->channelData[c][9], 0.0f) << j << c;
    EXPECT_FALSE(splitter->isActive(true)) << "activity follows the missing input";
}

TEST(VoiceBus, KeepsItsOwnBufferAndContentsThroughReplanning)
{
    PooledGraph rig;
    auto* bus = test::install(rig.graph, 0, new VoiceBusModule(nullptr, 0));
    AudioBuffer* own = bus->outputs[0];
    ASSERT_NE(own, nullptr);
    // A null pool marks a buffer the bus holds itself, apart from the pool's buffers.
    EXPECT_EQ(own->pool, nullptr);
    own->channelData[0][3] = 0.375f;

    rig.addOutputMixer();
    rig.connect(0, 0, outputSlot, 0);
    // Sources in slots 2 to 5 form a chain from the bus: slot 2 reads slot 0 and each later slot
    // reads the one before. The bus must keep its buffer through every new connection.
    for (int slot = 2; slot < 6; ++slot) {
        test::install(rig.graph, slot, new TestSource(nullptr, slot, 0.0f, 0.0f, 1));
        rig.connect(slot - 1 == 1 ? 0 : slot - 1, 0, slot, 0);
        EXPECT_EQ(bus->outputs[0], own) << slot;
    }
    // None of the pool's free buffers is the bus's own one.
    for (int i = 0; i < rig.pool.freeCount; ++i)
        EXPECT_NE(rig.pool.buffers[i], own);
    EXPECT_EQ(own->channelData[0][3], 0.375f);

    rig.graph.render(systemBlockFrames);
    // A value written before any render reaches the graph's output, so the contents survived the
    // replanning.
    EXPECT_EQ(rig.graph.outputModule()->outputs[0]->channelData[0][3], 0.375f);
}

} // namespace
} // namespace synth
