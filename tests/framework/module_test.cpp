// Port rules, activity tests, end detection, tail time and base behaviour of Module.
#include <gtest/gtest.h>

#include <limits>

#include "framework/audio_buffer.h"
#include "framework/module_graph.h"
#include "framework/song_format.h"
#include "probe_module.h"

namespace synth {
namespace {

using test::FakeVoice;
using test::ProbeModule;
using test::wire;

// One slot pairing. honoured says whether the destination should treat the connection as present.
struct IndexCase {
    int sourceIndex;
    int destinationIndex;
    bool honoured;
};

class IndexRule : public ::testing::TestWithParam<IndexCase> {};

// Every query that follows ports must agree on whether a port counts.
TEST_P(IndexRule, PortCountsOnlyFromALowerSlot)
{
    const IndexCase c = GetParam();
    ProbeModule source(c.sourceIndex);
    ProbeModule destination(c.destinationIndex);
    // A stack buffer stands behind the source's output only so that inputBuffer can be compared by
    // address; no plan is involved.
    AudioBuffer buffer;
    source.outputs[0] = &buffer;
    source.endsAnswer = false;
    source.ownTail = 1.0f;
    source.fixedActive = true;
    destination.activity = ProbeModule::Activity::FirstInput;
    // Every query below reads the same port: connection, module, buffer, ending, tail, activity
    // and reachability. All of them must ignore it together when the source is not in a lower
    // slot.
    wire(source, 0, destination, 0);

    EXPECT_EQ(destination.isInputConnected(0), c.honoured);
    EXPECT_EQ(destination.inputModule(0), c.honoured ? &source : nullptr);
    EXPECT_EQ(destination.inputBuffer(0), c.honoured ? &buffer : nullptr);
    EXPECT_EQ(destination.endsByItself(), !c.honoured);
    EXPECT_EQ(destination.tailTime(), c.honoured ? 1.0f : 0.0f);
    EXPECT_EQ(destination.isActive(true), c.honoured);
    destination.markReachable();
    EXPECT_EQ(source.reachable, c.honoured);
}

INSTANTIATE_TEST_SUITE_P(Module, IndexRule,
                         ::testing::Values(IndexCase{2, 5, true}, IndexCase{5, 5, false},
                                           IndexCase{6, 5, false}));

TEST(Module, UnconnectedModuleEndsByItselfAndRingsOnlyItsOwnTail)
{
    ProbeModule module(3);
    module.ownTail = 0.25f;
    EXPECT_TRUE(module.endsByItself());
    EXPECT_EQ(module.tailTime(), 0.25f);
}

TEST(Module, EndsByItselfOnlyWhenEveryConnectedSourceDoes)
{
    // The mixer takes four inputs, so port 3 is a valid port.
    ProbeModule ending(0), freeRunning(1), mixer(4, 1, 4);
    ending.endsAnswer = true;
    freeRunning.endsAnswer = false;
    wire(ending, 0, mixer, 0);
    EXPECT_TRUE(mixer.endsByItself());
    // Ports beyond the first are followed too.
    wire(freeRunning, 0, mixer, 3);
    EXPECT_FALSE(mixer.endsByItself());
}

TEST(Module, TailTimeAddsOwnTailsAlongTheLongestChain)
{
    ProbeModule a(0), b(1), c(2), shortSide(1);
    a.ownTail = 0.5f;
    b.ownTail = 0.0f;
    c.ownTail = 0.2f;
    shortSide.ownTail = 0.3f;
    wire(a, 0, b, 0);
    wire(b, 0, c, 0);
    wire(shortSide, 0, c, 1);
    // The chain a → b → c gives 0.5 + 0 + 0.2 = 0.7, and shortSide → c gives 0.3 + 0.2 = 0.5. The
    // longer chain wins, and the result is stored in tailCache.
    EXPECT_EQ(c.tailTime(), 0.7f);
    EXPECT_EQ(c.tailCache, 0.7f);
}

TEST(Module, TailTimeIsCachedUntilInvalidatedAndSharedChainsAreAskedOnce)
{
    ProbeModule root(0), left(1), right(2), joint(3, 1, 2);
    root.ownTail = 1.0f;
    wire(root, 0, left, 0);
    wire(root, 0, right, 0);
    wire(left, 0, joint, 0);
    wire(right, 0, joint, 1);
    EXPECT_EQ(joint.tailTime(), 1.0f);
    // Root is reached along two paths but asked for its own tail only once, because its cached
    // answer serves the second path.
    EXPECT_EQ(root.ownTailQueries, 1);

    root.ownTail = 2.0f;
    EXPECT_EQ(joint.tailTime(), 1.0f);
    // -1, the constructor's value, marks a cache as not computed. Only after every module on the
    // path is reset does the new root tail show.
    for (ProbeModule* m : {&root, &left, &right, &joint})
        m->tailCache = -1.0f;
    EXPECT_EQ(joint.tailTime(), 2.0f);
}

TEST(Module, NaNTailCacheCountsAsNotComputed)
{
    ProbeModule module(0);
    module.ownTail = 0.5f;
    module.tailCache = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(module.tailTime(), 0.5f);
}

TEST(Module, FirstInputTestLatchesAnActiveAnswerForTheRestOfAnEvaluation)
{
    ProbeModule source(0), module(1);
    module.activity = ProbeModule::Activity::FirstInput;
    wire(source, 0, module, 0);

    source.fixedActive = false;
    // A false answer is not latched, so the next query asks the source again.
    EXPECT_FALSE(module.isActive(true));
    EXPECT_FALSE(module.activeCache);

    source.fixedActive = true;
    EXPECT_TRUE(module.isActive(true));
    EXPECT_TRUE(module.activeCache);

    source.fixedActive = false;
    const int queries = source.activityQueries;
    // Once true, the answer is latched: the source is not asked again even though it has gone
    // quiet.
    EXPECT_TRUE(module.isActive(true));
    EXPECT_EQ(source.activityQueries, queries);
}

TEST(Module, FirstInputTestIgnoresOtherPorts)
{
    ProbeModule active(0), module(2, 1, 2);
    module.activity = ProbeModule::Activity::FirstInput;
    wire(active, 0, module, 1);
    EXPECT_FALSE(module.isActive(true));
}

TEST(Module, AnyInputTestAsksEveryConnectedPortAmongTheFirstN)
{
    ProbeModule quiet(0), loud(1), beyond(2), module(3, 1, 3);
    module.activity = ProbeModule::Activity::AnyInput;
    module.anyInputPorts = 2;
    quiet.fixedActive = false;
    loud.fixedActive = true;
    beyond.fixedActive = true;
    wire(loud, 0, module, 0);
    wire(quiet, 0, module, 1);
    wire(beyond, 0, module, 2);

    EXPECT_TRUE(module.isActive(true));
    // The any-input test keeps asking every connected port among the first anyInputPorts even
    // after one answers true, and never asks beyond them.
    EXPECT_EQ(quiet.activityQueries, 1); // asked although port 0 already answered true
    EXPECT_EQ(beyond.activityQueries, 0);

    loud.fixedActive = false;
    // The latch from the earlier true answer has to be cleared by hand, or the next query would
    // return true without asking.
    module.activeCache = false;
    EXPECT_FALSE(module.isActive(true)); // port 2 lies beyond the first two
}

TEST(Module, MarkReachableFollowsOnlyPortsBelowInputCount)
{
    ProbeModule a(0), b(1), module(2, 1, 1);
    wire(a, 0, module, 0);
    // The module uses one input, so port 1 is never followed, even though it is wired.
    wire(b, 0, module, 1); // beyond the module's one port in use
    module.markReachable();
    EXPECT_TRUE(module.reachable);
    EXPECT_TRUE(a.reachable);
    EXPECT_FALSE(b.reachable);
}

TEST(Module, ConstructionLeavesPortsOpenOutputsEmptyAndParametersFresh)
{
    // The arguments are index 7, two outputs, three inputs and four parameters. All maxInputPorts
    // inputs must start open, not only the three in use.
    ProbeModule module(7, 2, 3, 4);
    EXPECT_EQ(module.index, 7);
    for (int k = 0; k < maxInputPorts; ++k) {
        EXPECT_EQ(module.inputs[k].source, nullptr);
        EXPECT_EQ(module.inputs[k].outputIndex, -1);
    }
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(module.outputs[j], nullptr);
        EXPECT_EQ(module.consumerCount[j], 0);
    }
    for (int p = 0; p < 4; ++p) {
        // The defaults are a smoothing decay of 0.03 per millisecond and no route. -1 in tailCache
        // means not computed, and a zero rate and block size mean none has been set.
        EXPECT_EQ(module.parameters[p]->decayPerMs, 0.03f);
        EXPECT_EQ(module.parameters[p]->routes[0].source, nullptr);
    }
    EXPECT_EQ(module.tailCache, -1.0f);
    EXPECT_TRUE(module.inputsReleasedFirst);
    EXPECT_EQ(module.sampleRate, 0.0f);
    EXPECT_EQ(module.blockSize, 0);
}

TEST(Module, SampleRateReachesEveryParameter)
{
    ProbeModule module(0, 1, 0, 3);
    // Setting the module's sample rate also passes it to every parameter input.
    module.setSampleRate(44100.0f);
    module.setBlockSize(256);
    EXPECT_EQ(module.sampleRate, 44100.0f);
    EXPECT_EQ(module.blockSize, 256);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(module.parameters[p]->sampleRate, 44100.0f);
}

TEST(Module, NoteOnClearsSmoothingButKeepsRoutesAndRates)
{
    ProbeModule source(0);
    ProbeModule module(1, 1, 0, 2);
    for (int p = 0; p < 2; ++p) {
        ParameterInput& input = *module.parameters[p];
        input.offset = 0.5f;
        input.step = -0.1f;
        input.slope = -0.001f;
        input.decayPerMs = 0.5f;
        input.routes[0] = ModulationRoute{&source, controlSourceKey(0), 0.25f};
    }
    // noteOn zeroes the smoothing state (offset, step and slope) but keeps decayPerMs and the
    // modulation routes.
    module.noteOn(60.0f, 100);
    for (int p = 0; p < 2; ++p) {
        const ParameterInput& input = *module.parameters[p];
        EXPECT_EQ(input.offset, 0.0f);
        EXPECT_EQ(input.step, 0.0f);
        EXPECT_EQ(input.slope, 0.0f);
        EXPECT_EQ(input.decayPerMs, 0.5f);
        EXPECT_EQ(input.routes[0].source, &source);
        EXPECT_EQ(input.routes[0].amount, 0.25f);
    }
}

TEST(Module, PrimaryInstanceIsTheSameSlotInVoiceZerosAudioGraph)
{
    ModuleGraph voiceZeroGraph;
    voiceZeroGraph.init(voiceAudioGraphSettings, nullptr);
    FakeVoice voiceZero, voiceOne;
    voiceZero.primaryAudioGraph = &voiceZeroGraph;
    voiceOne.primaryAudioGraph = &voiceZeroGraph;

    // Only the primary sits in voice zero's graph, and it is heap-allocated because clear deletes
    // it. The copy in voice one finds it through the shared primaryAudioGraph at the same slot.
    auto* primary = new ProbeModule(5, 1, 0, 0, &voiceZero);
    voiceZeroGraph.modules[5] = primary;
    ProbeModule copy(5, 1, 0, 0, &voiceOne);
    ProbeModule instrumentLevel(5);

    EXPECT_EQ(copy.primaryInstance(), primary);
    EXPECT_EQ(primary->primaryInstance(), primary);
    // A module with no voice is its own primary instance.
    EXPECT_EQ(instrumentLevel.primaryInstance(), &instrumentLevel);
    voiceZeroGraph.clear();
}

} // namespace
} // namespace synth
