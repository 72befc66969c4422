// Graph rendering, note fan-out, connections, activity, buffer planning and clearing.
#include <gtest/gtest.h>

#include <memory>

#include <set>

#include "framework/audio_buffer.h"
#include "framework/buffer_pool.h"
#include "framework/module_graph.h"
#include "framework/patch_command.h"
#include "probe_module.h"

namespace synth {
namespace {

using test::ProbeModule;

constexpr int outputSlot = 5;

// A small pooled audio graph: six slots, output module in slot 5.
class PooledGraph : public ::testing::Test {
protected:
    // The pool starts empty, as createdCount in these tests shows. It only creates buffers when
    // plans need them.
    PooledGraph() : pool(2, 256)
    {
        // The first two settings are the capacity of six slots and the output slot, which the
        // clear test reads back as capacity and outputIndex.
        graph.init(GraphSettings{6, outputSlot, true, true, true, true, true}, &pool);
    }
    // Clearing destroys the placed modules and returns their buffers to the pool. Members are
    // destroyed in reverse order, so graph is destroyed before pool, which is declared first.
    ~PooledGraph() override { graph.clear(); }

    // Places a module the way the engine creates one.
    ProbeModule& place(int slot, int outputs = 1, int inputs = 1, bool inPlace = true,
                       int type = ProbeModule::probeType)
    {
        auto* module = new ProbeModule(slot, outputs, inputs, 0, nullptr, type);
        // Passing false marks a module that cannot reuse its input's buffer, as the mixers below
        // need.
        module->inputsReleasedFirst = inPlace;
        graph.modules[slot] = module;
        module->setSampleRate(44100.0f);
        module->setBlockSize(256);
        PatchCommand create;
        create.target = targetVoiceAudio;
        create.operation = createModuleOperation;
        create.moduleIndex = slot;
        graph.applyCommand(create, nullptr);
        graph.markReachable();
        graph.planBuffers();
        return *module;
    }

    void connect(int source, int output, int destination, int port,
                 const ModuleGraph* sourceGraph = nullptr)
    {
        connectIn(graph, source, output, destination, port, sourceGraph);
    }

    // This is static so it can also target a graph other than the fixture's. sourceGraph, when
    // given, supplies the source slot from another graph, as the voice-control test does.
    static void connectIn(ModuleGraph& target, int source, int output, int destination, int port,
                          const ModuleGraph* sourceGraph = nullptr)
    {
        PatchCommand command;
        command.operation = connectOperation;
        command.moduleIndex = source;
        command.sourceOutput = output;
        command.destModule = destination;
        command.destInput = port;
        target.applyCommand(command, sourceGraph);
    }

    // True when every buffer the pool ever created sits back in its free list.
    bool allBuffersFree() const { return pool.freeCount == pool.createdCount; }

    // pool must be declared before graph so that it outlives the graph's teardown.
    BufferPool pool;
    ModuleGraph graph;
};

TEST_F(PooledGraph, MixerAfterItsOnlySourceGetsABufferOfItsOwn)
{
    ProbeModule& source = place(0);
    // The mixer is not in place, so it cannot take its source's buffer and the pool has to create
    // a second one.
    ProbeModule& mixer = place(1, 1, 4, false);
    ProbeModule& output = place(outputSlot);
    connect(0, 0, 1, 0);
    connect(1, 0, outputSlot, 0);

    EXPECT_NE(mixer.outputs[0], source.outputs[0]);
    EXPECT_EQ(pool.createdCount, 2);
    EXPECT_TRUE(allBuffersFree());
    // The output works in place on the mixer's buffer and hands it back last, so the next
    // graph planned from the pool starts with it.
    EXPECT_EQ(output.outputs[0], mixer.outputs[0]);
    // The free list works as a stack: the buffer handed back last is on top, and take() returns it
    // first.
    EXPECT_EQ(pool.buffers[pool.freeCount - 1], output.outputs[0]);
    EXPECT_EQ(pool.take(), output.outputs[0]);
}

TEST_F(PooledGraph, InPlaceModuleAfterItsOnlyReaderTakesTheSourceBuffer)
{
    ProbeModule& source = place(0);
    ProbeModule& effect = place(1);
    ProbeModule& output = place(outputSlot);
    connect(0, 0, 1, 0);
    connect(1, 0, outputSlot, 0);

    // Each module is the only reader of its source, so the whole chain shares one buffer and the
    // pool creates just one.
    EXPECT_EQ(effect.outputs[0], source.outputs[0]);
    EXPECT_EQ(output.outputs[0], source.outputs[0]);
    EXPECT_EQ(pool.createdCount, 1);
    EXPECT_TRUE(allBuffersFree());
}

TEST_F(PooledGraph, SourceWithASecondReaderIsNotOverwrittenInPlace)
{
    ProbeModule& source = place(0);
    ProbeModule& effect = place(1);
    ProbeModule& mixer = place(2, 1, 2, false);
    place(outputSlot);
    connect(0, 0, 1, 0);
    connect(0, 0, 2, 1);
    connect(1, 0, 2, 0);
    connect(2, 0, outputSlot, 0);

    // The source feeds two ports, so its buffer is still needed by the mixer's port 1 when the
    // effect runs. The effect therefore cannot overwrite it in place, and three buffers are
    // needed.
    EXPECT_EQ(source.consumerCount[0], 2);
    const std::set<AudioBuffer*> distinct{source.outputs[0], effect.outputs[0], mixer.outputs[0]};
    EXPECT_EQ(distinct.size(), 3u);
    EXPECT_TRUE(allBuffersFree());
}

TEST_F(PooledGraph, VoiceBusKeepsItsPrivateBufferThroughEveryPlan)
{
    // Type 4 is passed as given. The output buffer set below is owned by the module and never
    // enters the pool.
    ProbeModule& bus = place(0, 1, 0, true, 4);
    // Its own, as the voice bus makes it: the module frees it, after the graph is done with it.
    AudioBuffer* privateBuffer = AudioBuffer::create(2, 256);
    bus.outputs[0] = privateBuffer;
    bus.ownsOutputs = true;
    place(1);
    place(outputSlot);
    connect(0, 0, 1, 0);
    connect(1, 0, outputSlot, 0);
    // Replanning once more shows that the private buffer survives repeated plans, is never pooled,
    // and never shows up among the pool's buffers.
    graph.planBuffers();

    EXPECT_EQ(bus.outputs[0], privateBuffer);
    EXPECT_EQ(privateBuffer->pool, nullptr);
    EXPECT_TRUE(allBuffersFree());
    for (int i = 0; i < pool.createdCount; ++i)
        EXPECT_NE(pool.buffers[i], privateBuffer);
}

TEST_F(PooledGraph, PoolOnlyGrowsToTheLargestPlan)
{
    place(0);
    place(1);
    // Sources 0 and 1 both stay live until the mixer reads them, and the mixer is not in place, so
    // the plan needs three buffers. The output reuses the mixer's buffer in place.
    place(2, 1, 2, false);
    place(outputSlot);
    connect(0, 0, 2, 0);
    connect(1, 0, 2, 1);
    connect(2, 0, outputSlot, 0);
    const int settled = pool.createdCount;
    EXPECT_EQ(settled, 3);

    // Replans of the same graph, and a smaller graph after clear, reuse the same three buffers
    // instead of creating more.
    graph.planBuffers();
    graph.planBuffers();
    EXPECT_EQ(pool.createdCount, settled);
    EXPECT_TRUE(allBuffersFree());

    graph.clear();
    place(outputSlot);
    EXPECT_EQ(pool.createdCount, settled);
    EXPECT_TRUE(allBuffersFree());
}

TEST_F(PooledGraph, ModuleBelowItsSourceIsNeverFed)
{
    ProbeModule& low = place(1);
    ProbeModule& high = place(2);
    ProbeModule& output = place(outputSlot, 1, 2);
    // A source must sit in a lower slot than its reader. Slot 2 feeding slot 1 is ignored for
    // reading and reachability, yet it is still counted as a consumer, as consumerCount shows
    // later.
    connect(2, 0, 1, 0); // from a higher slot: does not count
    connect(1, 0, outputSlot, 0);

    EXPECT_EQ(low.inputBuffer(0), nullptr);
    EXPECT_TRUE(low.reachable);
    EXPECT_FALSE(high.reachable);

    graph.render(256);
    EXPECT_EQ(low.renders, 1);
    EXPECT_EQ(high.renders, 0);

    // Once the output reads it too, it is planned, but the low slot never releases it.
    connect(2, 0, outputSlot, 1);
    EXPECT_TRUE(high.reachable);
    EXPECT_EQ(high.consumerCount[0], 2);
    EXPECT_EQ(high.outputs[0]->useCount, 1);
    EXPECT_FALSE(allBuffersFree());
    EXPECT_NE(output.outputs[0], high.outputs[0]);
}

TEST_F(PooledGraph, ClearReturnsEveryBufferAndEmptiesEverySlot)
{
    place(0);
    place(2);
    place(outputSlot, 1, 2);
    // As in the test above, a higher slot feeding a lower one leaves the source's buffer held
    // after planning. This makes clear prove that it also reclaims held buffers.
    connect(2, 0, 0, 0); // leaves slot 2's buffer held after planning
    connect(0, 0, outputSlot, 0);
    connect(2, 0, outputSlot, 1);
    ASSERT_FALSE(allBuffersFree());

    const int destroyedBefore = ProbeModule::destroyed;
    graph.clear();
    EXPECT_TRUE(allBuffersFree());
    // Three modules were placed and clear destroyed all three. The slot layout and settings such
    // as outputIndex and tracksEnding are kept for reuse.
    EXPECT_EQ(ProbeModule::destroyed - destroyedBefore, 3);
    for (int slot = 0; slot < graph.capacity; ++slot)
        EXPECT_EQ(graph.modules[slot], nullptr);
    EXPECT_EQ(graph.outputIndex, outputSlot);
    EXPECT_TRUE(graph.tracksEnding);

    graph.render(256); // nothing to render, nothing to crash on
    EXPECT_FALSE(graph.outputActive);
    EXPECT_EQ(graph.tailTime(), 0.0f);
}

TEST_F(PooledGraph, OutputActivityIsReevaluatedWithFreshLatches)
{
    ProbeModule& source = place(0);
    ProbeModule& output = place(outputSlot);
    output.activity = ProbeModule::Activity::FirstInput;
    connect(0, 0, outputSlot, 0);
    EXPECT_TRUE(graph.outputActive);

    // Rendering starts an evaluation with fresh latches. Without that, the output's earlier true
    // answer would stay latched after its source goes quiet.
    source.fixedActive = false;
    graph.render(256);
    EXPECT_FALSE(graph.outputActive);
    EXPECT_FALSE(output.activeCache);

    source.fixedActive = true;
    // noteOn re-evaluates activity too, so the output turns active again without a render.
    graph.noteOn(60.0f, 100);
    EXPECT_TRUE(graph.outputActive);
}

TEST_F(PooledGraph, ConnectionsRefreshWhetherTheOutputEndsByItself)
{
    ProbeModule& envelope = place(0);
    ProbeModule& oscillator = place(1);
    envelope.endsAnswer = true;
    oscillator.endsAnswer = false;
    // With no port connected, the output ends by itself. Each connection refreshes
    // graph.outputEndsByItself, and one free-running source is enough to clear it.
    place(outputSlot, 1, 2);
    EXPECT_TRUE(graph.outputEndsByItself);

    connect(0, 0, outputSlot, 0);
    EXPECT_TRUE(graph.outputEndsByItself);
    connect(1, 0, outputSlot, 1);
    EXPECT_FALSE(graph.outputEndsByItself);
}

TEST_F(PooledGraph, TailTimeIsRecomputedOnEveryQuery)
{
    EXPECT_EQ(graph.tailTime(), 0.0f);
    ProbeModule& first = place(0);
    ProbeModule& middle = place(1);
    ProbeModule& output = place(outputSlot);
    first.ownTail = 0.5f;
    output.ownTail = 0.2f;
    connect(0, 0, 1, 0);
    connect(1, 0, outputSlot, 0);
    // The tail runs along the chain 0 → 1 → output: 0.5 + 0 + 0.2 = 0.7.
    EXPECT_EQ(graph.tailTime(), 0.7f);

    // Unlike a module's own cached tailTime, the graph's answer follows these changes without any
    // cache reset: 0.5 + 1.0 + 0.25 = 1.75.
    middle.ownTail = 1.0f;
    output.ownTail = 0.25f;
    EXPECT_EQ(graph.tailTime(), 1.75f);
}

TEST_F(PooledGraph, NotesReachModulesOnlyWhenTheGraphAcceptsThem)
{
    ProbeModule& a = place(0);
    ProbeModule& b = place(outputSlot);
    graph.acceptsNotes = false;
    // While notes are refused, noteOn reaches no module and triggers no activity query. noteOff is
    // still delivered to every module.
    const int queries = b.activityQueries;
    graph.noteOn(60.0f, 100);
    EXPECT_EQ(a.noteOns + b.noteOns, 0);
    EXPECT_EQ(b.activityQueries, queries);

    graph.noteOff();
    EXPECT_EQ(a.noteOffs, 1);
    EXPECT_EQ(b.noteOffs, 1);

    graph.acceptsNotes = true;
    graph.noteOn(60.0f, 100);
    EXPECT_EQ(a.noteOns, 1);
    EXPECT_EQ(b.noteOns, 1);
    // An accepted noteOn asks the output for its activity exactly once.
    EXPECT_EQ(b.activityQueries, queries + 1);
}

TEST_F(PooledGraph, SetParameterAddressesSlotAndParameterNumber)
{
    ProbeModule& module = place(3);
    const struct {
        int32_t localId;
        int parameter;
    } cases[] = {{3010, 1}, {3047, 4}, {3090, 9}};
    for (const auto& c : cases) {
        graph.setParameter(c.localId, 0.5f);
        EXPECT_EQ(module.lastParameter, c.parameter);
    }
    module.lastParameter = -1;
    graph.setParameter(2010, 1.0f);  // empty slot
    graph.setParameter(99010, 1.0f); // beyond the graph
    EXPECT_EQ(module.lastParameter, -1);
}

TEST_F(PooledGraph, BroadcastsReachEveryPresentModule)
{
    ProbeModule& a = place(0);
    ProbeModule& b = place(4); // not reachable, still told
    // The module-side values are zeroed so that only the broadcasts can restore 44100 and 256. b
    // is not connected to anything, yet it is still reached.
    a.setSampleRate(0.0f);
    b.setBlockSize(0);
    graph.broadcastSampleRate();
    graph.broadcastBlockSize();
    graph.broadcastPatchComplete();
    for (ProbeModule* m : {&a, &b}) {
        EXPECT_EQ(m->sampleRate, 44100.0f);
        EXPECT_EQ(m->blockSize, 256);
        EXPECT_EQ(m->patchCompletes, 1);
    }
}

TEST(ModuleGraph, RenderFiltersUnreachableModulesOnlyWhenAsked)
{
    for (bool reachableOnly : {true, false}) {
        SCOPED_TRACE(reachableOnly);
        BufferPool pool(2, 256);
        ModuleGraph graph;
        // The last setting is the reachable-only filter this test toggles.
        graph.init(GraphSettings{4, 3, true, false, true, false, reachableOnly}, &pool);
        auto* feeding = new ProbeModule(0);
        auto* stray = new ProbeModule(1);
        auto* output = new ProbeModule(3);
        graph.modules[0] = feeding;
        graph.modules[1] = stray;
        graph.modules[3] = output;
        // Wiring is done directly, bypassing patch commands, so reachability comes only from the
        // explicit markReachable call.
        test::wire(*feeding, 0, *output, 0);
        graph.markReachable();
        graph.render(256);
        graph.render(256);
        EXPECT_EQ(feeding->renders, 2);
        EXPECT_EQ(output->renders, 2);
        EXPECT_EQ(stray->renders, reachableOnly ? 0 : 2);
        // hasRendered shows whether a module has rendered at least once, so it follows the filter
        // just as renders does.
        EXPECT_EQ(stray->hasRendered, !reachableOnly);
        EXPECT_TRUE(output->hasRendered);
        graph.clear();
    }
}

TEST(ModuleGraph, ControlGraphGivesEachOutputAPrivateBufferAndRendersEverything)
{
    ModuleGraph graph;
    // With no pool, each output gets a private two-channel, 256-frame buffer whose pool is null,
    // and the outputs are distinct.
    graph.init(instrumentControlGraphSettings, nullptr);
    auto* module = new ProbeModule(2, 2, 0);
    graph.modules[2] = module;
    PatchCommand create;
    create.target = targetControl;
    create.operation = createModuleOperation;
    create.moduleIndex = 2;
    graph.applyCommand(create, nullptr);
    graph.markReachable();
    graph.planBuffers();

    for (int j = 0; j < 2; ++j) {
        ASSERT_NE(module->outputs[j], nullptr);
        EXPECT_EQ(module->outputs[j]->channelCount, 2);
        EXPECT_EQ(module->outputs[j]->frameCount, 256);
        EXPECT_EQ(module->outputs[j]->pool, nullptr);
    }
    EXPECT_NE(module->outputs[0], module->outputs[1]);
    // The module is not reachable, yet it is rendered. outputActive stays false because nothing is
    // connected to an output here.
    EXPECT_FALSE(module->reachable);
    graph.render(256);
    EXPECT_EQ(module->renders, 1);
    EXPECT_FALSE(graph.outputActive);
    graph.clear();
}

TEST(ModuleGraph, VoiceControlModuleReadsFromTheInstrumentControlGraph)
{
    ModuleGraph instrumentControl, voiceControl;
    instrumentControl.init(instrumentControlGraphSettings, nullptr);
    voiceControl.init(voiceControlGraphSettings, nullptr);
    auto* shared = new ProbeModule(3);
    auto* perVoice = new ProbeModule(firstVoiceControlSlot);
    instrumentControl.modules[3] = shared;
    voiceControl.modules[firstVoiceControlSlot] = perVoice;

    PatchCommand command;
    command.target = targetControl;
    command.operation = connectOperation;
    command.moduleIndex = 3;
    command.destModule = firstVoiceControlSlot;
    command.destInput = 0;
    // The destination lives in the voice-control graph, while slot 3 is looked up in the
    // instrument-control graph passed as sourceGraph. The source's consumer count still rises.
    voiceControl.applyCommand(command, &instrumentControl);

    EXPECT_EQ(perVoice->inputModule(0), shared);
    EXPECT_EQ(shared->consumerCount[0], 1);
    // Each graph owns and destroys only its own modules, so both must be cleared.
    instrumentControl.clear();
    voiceControl.clear();
}

TEST(ModuleGraph, UnknownCommandCodesChangeNothing)
{
    BufferPool pool(2, 256);
    ModuleGraph graph;
    graph.init(voiceAudioGraphSettings, &pool);
    auto* module = new ProbeModule(0);
    graph.modules[0] = module;
    PatchCommand command;
    // 5 is not an operation this graph handles. The command leaves outputs unplanned, counts no
    // consumer, and creates no buffer.
    command.operation = 5;
    command.moduleIndex = 0;
    command.destModule = 0;
    graph.applyCommand(command, nullptr);
    EXPECT_EQ(module->outputs[0], nullptr);
    EXPECT_EQ(module->consumerCount[0], 0);
    EXPECT_EQ(pool.createdCount, 0);
    graph.clear();
}

} // namespace
} // namespace synth
