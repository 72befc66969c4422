// Route editing, modulation sums, segment plans and the de-click smoothing of one parameter.
#include "framework/parameter_input.h"

#include <cmath>

#include "framework/audio_buffer.h"
#include "framework/module.h"
#include "framework/module_graph.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "framework/power.h"
#include "framework/song_format.h"

namespace synth {

namespace {

// Offsets this close to zero are dropped; the bound is the float nearest 1e-6.
constexpr float snapBound = 0.000001f;
constexpr double millisecondsPerSecond = 1000.0;

// Changes beyond this size are applied at once rather than smoothed.
constexpr float largestSmoothedValue = 100000000.0f;

} // namespace

void ParameterInput::applyRouteCommand(const RoutingCommand& command,
                                       const ModuleGraph* sourceGraph)
{
    switch (command.operation) {
    case setRouteAmountOperation:
        routes[findRoute(command.sourceKey)].amount = command.amount;
        break;
    // The route takes the first free slot, the first with a null source. When all ten are taken,
    // the command is dropped.
    case addRouteOperation:
        for (ModulationRoute& route : routes) {
            if (route.source != nullptr)
                continue;
            route.key = command.sourceKey;
            route.amount = command.amount;
            const int slot = sourceKeySlot(command.sourceKey);
            // Without a sourceGraph, or when its slot is empty, key and amount are written but the
            // source stays null, so the route still counts as free.
            route.source = sourceGraph != nullptr ? sourceGraph->moduleAt(slot) : nullptr;
            break;
        }
        break;
    case removeRouteOperation:
        // Resetting to the defaults (null source, key -1) frees the slot.
        routes[findRoute(command.sourceKey)] = ModulationRoute{};
        break;
    case rekeyRouteOperation:
        routes[findRoute(command.sourceKey)].key = command.newSourceKey;
        break;
    default:
        break;
    }
}

int ParameterInput::findRoute(int32_t key) const
{
    for (int slot = 0; slot < maxModulationRoutes; ++slot) {
        if (routes[slot].key == key)
            return slot;
    }
    return 0;
}

float ParameterInput::modulatedValue(int frame, bool withOffset) const
{
    float sum = 0.0f;
    for (const ModulationRoute& route : routes) {
        if (route.source == nullptr)
            continue;
        const float v = route.source->outputs[0]->controlValueAt(frame);
        // The sum is taken in double and rounded to float after each route, so the order of the
        // routes can change the last bits.
        sum = static_cast<float>(static_cast<double>(v) * static_cast<double>(route.amount) +
                                 static_cast<double>(sum));
    }
    if (withOffset) {
        // offset + frame × slope ramps linearly across the block. For example, with offset 2 and
        // slope -0.01, frame 100 gives 1.
        sum = static_cast<float>((static_cast<double>(frame) * static_cast<double>(slope) +
                                  static_cast<double>(offset)) +
                                 static_cast<double>(sum));
    }
    return sum;
}

SegmentPlan ParameterInput::segmentPlan(int blockFrames) const
{
    SegmentPlan plan{1, blockFrames};
    for (const ModulationRoute& route : routes) {
        if (route.source == nullptr)
            continue;
        const AudioBuffer& signal = *route.source->outputs[0];
        // The starting plan is one segment covering the whole block. A route replaces it only when
        // its signal has strictly more frames. For example, with 128 frames, a signal with
        // frameCount 4 and controlStep 32 gives {4, 32}.
        if (signal.frameCount > plan.segmentCount)
            plan = SegmentPlan{signal.frameCount, signal.controlStep};
    }
    return plan;
}

void ParameterInput::advanceSmoothing(int frames)
{
    if (-snapBound < offset && offset < snapBound) {
        resetSmoothing();
        return;
    }
    // The step planned in the last block is folded into the offset, so the offset is now its value
    // at the start of this block.
    offset = static_cast<float>(static_cast<double>(offset) + static_cast<double>(step));
    const float n = static_cast<float>(frames);
    const float blockMs = static_cast<float>(
        static_cast<double>(n) / static_cast<double>(sampleRate) * millisecondsPerSecond);
    // k is the share of the offset to remove this block. At 128 frames and 48000 Hz, blockMs is
    // about 2.667, so k = 1 - 0.97^2.667, about 0.078.
    const double k =
        1.0 - blockDecay(1.0 - static_cast<double>(decayPerMs), static_cast<double>(blockMs),
                         [](double base, double ms) { return powOf(base, ms); });
    const double m = static_cast<double>(slewPerMs) * static_cast<double>(blockMs);
    const double d = k * static_cast<double>(offset);
    // The step moves the offset toward zero by d, limited to m either way. With the numbers above
    // and an offset of 1000, d is 78 but m is 26.67, so the step is -26.67. An offset of -1000
    // gets +26.67.
    if (d < -m)
        step = static_cast<float>(m);
    else
        step = -lesserOf(static_cast<float>(d), static_cast<float>(m));
    // The step is spread evenly over the block's frames, so modulatedValue ramps instead of
    // jumping.
    slope = static_cast<float>(static_cast<double>(step) / static_cast<double>(n));
}

void ParameterInput::smoothChange(bool running, float newValue, float oldValue)
{
    // Written as "not above" so that a NaN counts as in range.
    const bool inRange = !(std::fabs(newValue) > largestSmoothedValue) &&
                         !(std::fabs(oldValue) > largestSmoothedValue);
    if (running && inRange) {
        // Folding step into the offset gives the offset at the start of the next block, so held is
        // the value the old setting is really producing.
        const double held = (static_cast<double>(step) + static_cast<double>(offset)) +
                            static_cast<double>(oldValue);
        // The new offset keeps the sound continuous while the base value moves. For example, a
        // change from 10 to 20 with no smoothing pending gives an offset of -10, which later
        // blocks decay toward zero.
        offset = static_cast<float>(held - static_cast<double>(newValue));
        return;
    }
    resetSmoothing();
}

void ParameterInput::resetSmoothing()
{
    offset = 0.0f;
    step = 0.0f;
    slope = 0.0f;
}

} // namespace synth
