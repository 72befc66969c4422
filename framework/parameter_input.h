// One module parameter's modulation routes and its de-click smoothing state.
#pragma once

#include <cstdint>

#include "framework/repeated_call.h"

namespace synth {

class Module;
class ModuleGraph;
struct RoutingCommand;

constexpr int maxModulationRoutes = 10;

// Adds a control module's output 0, scaled, to a parameter. Free while source is null.
struct ModulationRoute {
    Module* source = nullptr;
    int32_t key = -1;
    float amount = 0.0f;
};

// How a block is cut into interpolation segments: count × length frames.
struct SegmentPlan {
    int32_t segmentCount;
    int32_t segmentLength;
};

class ParameterInput {
public:
    // Edits the routes; route sources are looked up in sourceGraph (null: none found).
    void applyRouteCommand(const RoutingCommand& command, const ModuleGraph* sourceGraph);

    // First slot whose key matches; slot 0 when none does, so edits of an unknown key hit slot 0.
    int findRoute(int32_t key) const;

    // Modulation sum at a frame of the current block (0..block end), plus the de-click
    // offset when withOffset is set.
    float modulatedValue(int frame, bool withOffset) const;

    // The finest control signal among the routes decides; ties keep the first found.
    SegmentPlan segmentPlan(int blockFrames) const;

    // One block's smoothing step: the offset decays toward zero by decayPerMs per
    // millisecond, by at most slewPerMs parameter units per millisecond.
    void advanceSmoothing(int frames);

    // Folds a jump from oldValue to newValue into the offset when the module is running,
    // otherwise lets the new value take effect at once.
    void smoothChange(bool running, float newValue, float oldValue);

    // Drops all smoothing so the base value applies directly.
    void resetSmoothing();

    ModulationRoute routes[maxModulationRoutes];
    float offset = 0.0f;
    float step = 0.0f;
    float slope = 0.0f;
    float decayPerMs = 0.03f;
    float slewPerMs = 10.0f;
    float sampleRate = 0.0f;

private:
    // The decay per block repeats for as long as the block length and decay rate stay.
    RepeatedCall blockDecay;
};

} // namespace synth
