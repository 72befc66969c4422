// Modulation routes, modulated values, segment plans and de-click smoothing of parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/audio_buffer.h"
#include "framework/module_graph.h"
#include "framework/patch_command.h"
#include "framework/song_format.h"
#include "probe_module.h"

namespace synth {
namespace {

using test::FakeVoice;
using test::ProbeModule;

// Frames per block; the slopes, control steps and segment plans below are computed against 256.
constexpr int blockFrames = 256;

// A control source whose output 0 holds `points` points at the given step.
struct ControlSource {
    explicit ControlSource(int slot, int points = 1) : module(slot)
    {
        buffer.allocate(1, blockFrames);
        buffer.frameCount = points;
        // One point gives a step of 256, 64 points give 4, and 256 points give 1.
        buffer.controlStep = blockFrames / points;
        // Routes read the source through output 0, so it must point at this buffer.
        module.outputs[0] = &buffer;
    }
    ProbeModule module;
    AudioBuffer buffer;
};

RoutingCommand routeCommand(int32_t operation, int32_t key, float amount, int32_t newKey = 0)
{
    RoutingCommand command;
    command.operation = operation;
    // Every command targets the same parameter id, so only the operation, the keys and the amount
    // vary between tests.
    command.targetParam = 5001;
    command.sourceKey = key;
    command.newSourceKey = newKey;
    command.amount = amount;
    return command;
}

TEST(ParameterInput, UnmodulatedParameterWithoutOffsetIsZeroEverywhere)
{
    ParameterInput input;
    for (int frame : {0, 1, 128, 255, 256}) {
        // Frame 256 is the block end; with no route, offset or slope the value is zero there too,
        // whether the ramp is asked for or not.
        EXPECT_EQ(input.modulatedValue(frame, true), 0.0f);
        EXPECT_EQ(input.modulatedValue(frame, false), 0.0f);
    }
}

TEST(ParameterInput, RouteScalesTheInterpolatedControlSignal)
{
    ControlSource source(3);
    source.buffer.channelData[0][0] = 0.2f;
    source.buffer.endValue = 0.6f;
    ParameterInput input;
    input.routes[0] = ModulationRoute{&source.module, controlSourceKey(3), 0.5f};

    // The single point runs from 0.2 at frame 0 to endValue 0.6 at frame 256, scaled by 0.5: 0.1,
    // then 0.4 × 0.5 = 0.2 at frame 128, then 0.3.
    EXPECT_EQ(input.modulatedValue(0, true), 0.1f);
    EXPECT_EQ(input.modulatedValue(128, true), 0.2f);
    EXPECT_EQ(input.modulatedValue(256, true), 0.3f);
}

TEST(ParameterInput, OffsetRampsAcrossTheBlockOnlyWhenAsked)
{
    ControlSource source(3);
    source.buffer.channelData[0][0] = 1.0f;
    source.buffer.endValue = 1.0f;
    ParameterInput input;
    input.routes[2] = ModulationRoute{&source.module, controlSourceKey(3), 0.25f};
    input.offset = -0.5f;
    input.slope = 0.0009765625f; // 0.25 over the block

    // The route adds 1.0 × 0.25. At frame 128 the offset is -0.5 + 128 / 1024 = -0.375, giving
    // -0.125 in total; at 256 it reaches 0.
    EXPECT_EQ(input.modulatedValue(0, true), -0.25f);
    EXPECT_EQ(input.modulatedValue(128, true), -0.125f);
    EXPECT_EQ(input.modulatedValue(256, true), 0.0f);
    // Without the ramp the offset is left out entirely, leaving only the route's 0.25.
    EXPECT_EQ(input.modulatedValue(128, false), 0.25f);
}

class RouteCommands : public ::testing::Test {
protected:
    // Slots 0..11 hold probes, so a source key for slot n resolves to graph.modules[n].
    RouteCommands()
    {
        graph.init(instrumentControlGraphSettings, nullptr);
        for (int slot = 0; slot < 12; ++slot)
            graph.modules[slot] = new ProbeModule(slot);
    }
    ~RouteCommands() override { graph.clear(); }

    ModuleGraph graph;
    ParameterInput input;
};

TEST_F(RouteCommands, AddTakesTheFirstFreeSlotAndLooksUpTheSourceBySlot)
{
    input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(4), 0.5f), &graph);
    input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(7), 0.25f), &graph);
    EXPECT_EQ(input.routes[0].source, graph.modules[4]);
    EXPECT_EQ(input.routes[0].key, controlSourceKey(4));
    EXPECT_EQ(input.routes[0].amount, 0.5f);
    EXPECT_EQ(input.routes[1].source, graph.modules[7]);

    input.applyRouteCommand(routeCommand(removeRouteOperation, controlSourceKey(4), 0.0f), &graph);
    // Removing the route in slot 0 frees it, so the next add lands there and not in slot 2.
    input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(9), 1.0f), &graph);
    EXPECT_EQ(input.routes[0].source, graph.modules[9]);
}

TEST_F(RouteCommands, EleventhRouteIsIgnored)
{
    for (int slot = 0; slot < maxModulationRoutes; ++slot)
        input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(slot), 1.0f),
                                &graph);
    // With every slot taken, a further add changes no existing route's source or amount.
    input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(11), 2.0f), &graph);
    for (int slot = 0; slot < maxModulationRoutes; ++slot) {
        EXPECT_EQ(input.routes[slot].source, graph.modules[slot]);
        EXPECT_EQ(input.routes[slot].amount, 1.0f);
    }
}

TEST_F(RouteCommands, EditsByKeyFallBackToSlotZeroForUnknownKeys)
{
    input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(1), 1.0f), &graph);
    input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(2), 1.0f), &graph);

    input.applyRouteCommand(routeCommand(setRouteAmountOperation, controlSourceKey(2), 0.75f),
                            &graph);
    EXPECT_EQ(input.routes[1].amount, 0.75f);

    input.applyRouteCommand(
        routeCommand(rekeyRouteOperation, controlSourceKey(2), 0.0f, controlSourceKey(5)), &graph);
    EXPECT_EQ(input.routes[1].key, controlSourceKey(5));
    // Rekeying changes only the key; the route keeps the module it was created with.
    EXPECT_EQ(input.routes[1].source, graph.modules[2]);
    EXPECT_EQ(input.findRoute(controlSourceKey(5)), 1);

    // Key 1234 matches no route, so the amount edit lands on slot 0.
    input.applyRouteCommand(routeCommand(setRouteAmountOperation, 1234, 0.125f), &graph);
    EXPECT_EQ(input.routes[0].amount, 0.125f);

    // The remove also falls back to slot 0, clearing its source, key and amount while slot 1 is
    // untouched.
    input.applyRouteCommand(routeCommand(removeRouteOperation, 1234, 0.0f), &graph);
    EXPECT_EQ(input.routes[0].source, nullptr);
    EXPECT_EQ(input.routes[0].key, -1);
    EXPECT_EQ(input.routes[0].amount, 0.0f);
    EXPECT_EQ(input.routes[1].source, graph.modules[2]);

    // Operation 17 matches none of the route operations, so nothing changes.
    input.applyRouteCommand(routeCommand(17, controlSourceKey(5), 9.0f), &graph);
    EXPECT_EQ(input.routes[1].amount, 0.75f);
}

TEST_F(RouteCommands, AddFromAnEmptySlotKeepsTheKeyButStaysFree)
{
    // Slot 14 holds no module in this fixture, so the route records the key with a null source,
    // and a null source still counts as free for the next add.
    input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(14), 1.0f), &graph);
    EXPECT_EQ(input.routes[0].source, nullptr);
    EXPECT_EQ(input.routes[0].key, controlSourceKey(14));
    input.applyRouteCommand(routeCommand(addRouteOperation, controlSourceKey(3), 1.0f), &graph);
    EXPECT_EQ(input.routes[0].source, graph.modules[3]);
}

// A module with one smoothed parameter that can be made to count as running or not.
struct SmoothedModule {
    // Index 0, one output, no input ports, one parameter, optional owning voice; the 44100 Hz rate
    // fixes the block length of 256 / 44.1 = 5.804989 ms that smoothing uses.
    explicit SmoothedModule(VoiceState* owner = nullptr) : module(0, 1, 0, 1, owner)
    {
        module.setSampleRate(44100.0f);
    }
    ParameterInput& input() { return *module.parameters[0]; }
    ProbeModule module;
};

TEST(Smoothing, JumpOnARunningModuleGlidesAboutSixteenPercentPerBlock)
{
    SmoothedModule smoothed;
    smoothed.module.hasRendered = true;
    smoothed.module.smoothParameterChange(0, 1.0f, 0.0f);
    // The offset is old minus new (0 - 1), so the parameter still reads its old value right after
    // the jump.
    EXPECT_EQ(smoothed.input().offset, -1.0f);

    smoothed.module.advanceSmoothing(blockFrames);
    const ParameterInput& input = smoothed.input();
    EXPECT_EQ(input.offset, -1.0f);
    // The first advance only computes the step: 1 - 0.97^5.804989 ≈ 0.1621 of the remaining
    // distance, with 5.804989 the block length in ms, spread over the block as slope = step / 256.
    EXPECT_NEAR(input.step, 1.0 - std::pow(0.97, 5.804989), 1e-6);
    EXPECT_NEAR(input.step, 0.1621, 1e-4);
    EXPECT_EQ(input.slope, input.step / 256.0f);
    EXPECT_EQ(input.modulatedValue(0, true), -1.0f);

    const float firstStep = input.step;
    smoothed.module.advanceSmoothing(blockFrames);
    // The next advance applies the previous step to the offset, and the new step is smaller
    // because less distance remains.
    EXPECT_EQ(input.offset, -1.0f + firstStep);
    EXPECT_LT(input.step, firstStep);
    EXPECT_GT(input.step, 0.0f);
}

TEST(Smoothing, ChangeBetweenBlocksStartsFromTheValueAtTheBlockEndPlusOneMoreStep)
{
    SmoothedModule smoothed;
    smoothed.module.hasRendered = true;
    ParameterInput& input = smoothed.input();
    input.offset = -0.5f;
    input.step = 0.125f;
    smoothed.module.smoothParameterChange(0, 3.0f, 1.0f);
    // The new offset is the current offset moved one step, plus old minus new: -0.5 + 0.125 + (1 -
    // 3) = -2.375; the step is kept.
    EXPECT_EQ(input.offset, -2.375f);
    EXPECT_EQ(input.step, 0.125f);
}

TEST(Smoothing, LargeOffsetsMoveByTheSlewLimitAtMost)
{
    for (float start : {-1000.0f, 1000.0f}) {
        SmoothedModule smoothed;
        smoothed.input().offset = start;
        smoothed.module.advanceSmoothing(blockFrames);
        // 10 units per millisecond over 5.804989 ms.
        EXPECT_NEAR(std::fabs(smoothed.input().step), 58.04989, 1e-4);
        EXPECT_EQ(smoothed.input().step > 0.0f, start < 0.0f);
    }
}

struct RunningCase {
    const char* name;
    bool hasOwner;
    bool sounding;
    bool voiceRendered;
    bool moduleRendered;
    bool smoothed;
};

TEST(Smoothing, OnlyARunningModuleSmoothsAChange)
{
    const RunningCase cases[] = {
        {"voice sounding and rendered", true, true, true, false, true},
        {"voice not rendered since its start", true, true, false, true, false},
        {"voice silent", true, false, true, true, false},
        {"instrument-level module that has rendered", false, false, false, true, true},
        {"instrument-level module not yet rendered", false, false, false, false, false},
    };
    for (const RunningCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVoice voice;
        voice.sounding = c.sounding;
        voice.rendered = c.voiceRendered;
        SmoothedModule smoothed(c.hasOwner ? &voice : nullptr);
        smoothed.module.hasRendered = c.moduleRendered;
        smoothed.input().step = 0.25f;
        smoothed.input().slope = 0.5f;
        smoothed.module.smoothParameterChange(0, 2.0f, 0.5f);
        if (c.smoothed) {
            // Smoothed: 0 + 0.25 + (0.5 - 2) = -1.25. Not smoothed: offset, step and slope are all
            // zeroed, so the new value applies at once.
            EXPECT_EQ(smoothed.input().offset, -1.25f);
            EXPECT_EQ(smoothed.input().step, 0.25f);
        } else {
            EXPECT_EQ(smoothed.input().offset, 0.0f);
            EXPECT_EQ(smoothed.input().step, 0.0f);
            EXPECT_EQ(smoothed.input().slope, 0.0f);
        }
    }
}

TEST(Smoothing, HugeValuesApplyAtOnceWhileNaNIsSmoothed)
{
    SmoothedModule smoothed;
    smoothed.module.hasRendered = true;
    smoothed.module.smoothParameterChange(0, 100000000.0f, 0.0f);
    EXPECT_EQ(smoothed.input().offset, -100000000.0f);
    smoothed.module.smoothParameterChange(0, 200000000.0f, 0.0f);
    // Between a jump of 1e8 and one of 2e8 the change stops being smoothed, and the earlier -1e8
    // offset is discarded too.
    EXPECT_EQ(smoothed.input().offset, 0.0f);
    smoothed.module.smoothParameterChange(0, 1.0f, -200000000.0f);
    EXPECT_EQ(smoothed.input().offset, 0.0f);
    smoothed.module.smoothParameterChange(0, std::numeric_limits<float>::quiet_NaN(), 0.0f);
    // NaN is not caught by the size check, so it passes into the offset.
    EXPECT_TRUE(std::isnan(smoothed.input().offset));
}

TEST(Smoothing, TinyOffsetsSnapToZero)
{
    const struct {
        float offset;
        bool snapped;
    } cases[] = {{9.0e-7f, true}, {-9.0e-7f, true}, {0.000001f, false}, {-0.000001f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        SmoothedModule smoothed;
        smoothed.input().offset = c.offset;
        smoothed.input().step = 0.5f;
        smoothed.input().slope = 0.5f;
        smoothed.module.advanceSmoothing(blockFrames);
        if (c.snapped) {
            EXPECT_EQ(smoothed.input().offset, 0.0f);
            EXPECT_EQ(smoothed.input().step, 0.0f);
            EXPECT_EQ(smoothed.input().slope, 0.0f);
        } else {
            EXPECT_NE(smoothed.input().offset, 0.0f);
        }
    }
}

TEST(SegmentPlan, FinestSourceDecidesForAParameterAndForTheModule)
{
    ControlSource coarse(1, 1), medium(2, 64), fine(3, 256);
    ProbeModule module(10, 1, 0, 3);
    // With no routes the module runs the whole block as one segment of 256 frames.
    EXPECT_EQ(module.segmentPlan(blockFrames).segmentCount, 1);
    EXPECT_EQ(module.segmentPlan(blockFrames).segmentLength, 256);

    module.parameters[1]->routes[0] = ModulationRoute{&coarse.module, controlSourceKey(1), 1.0f};
    module.parameters[1]->routes[1] = ModulationRoute{&medium.module, controlSourceKey(2), 1.0f};
    const SegmentPlan parameterPlan = module.parameters[1]->segmentPlan(blockFrames);
    // A parameter follows its finest source: 64 points beat the single one, giving 64 segments of
    // 4 frames.
    EXPECT_EQ(parameterPlan.segmentCount, 64);
    EXPECT_EQ(parameterPlan.segmentLength, 4);
    EXPECT_EQ(module.segmentPlan(blockFrames).segmentCount, 64);
    EXPECT_EQ(module.segmentPlan(blockFrames).segmentLength, 4);

    module.parameters[2]->routes[5] = ModulationRoute{&fine.module, controlSourceKey(3), 1.0f};
    // The module follows its finest parameter: 256 points on parameter 2 give 256 segments of 1
    // frame, while parameter 0, which has no routes, stays at one segment.
    EXPECT_EQ(module.segmentPlan(blockFrames).segmentCount, 256);
    EXPECT_EQ(module.segmentPlan(blockFrames).segmentLength, 1);
    EXPECT_EQ(module.parameters[0]->segmentPlan(blockFrames).segmentCount, 1);
}

} // namespace
} // namespace synth
