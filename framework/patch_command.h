// The module create/connect record and the modulation-route record that travel inside events.
#pragma once

#include <cstdint>

#include "framework/song_format.h"

namespace synth {

// Patch command operations; graphs ignore any other code.
constexpr int32_t createModuleOperation = 4;
constexpr int32_t connectOperation = 8;

// Nine signed words, in event order.
struct PatchCommand {
    int32_t target = 0;
    int32_t operation = 0;
    int32_t moduleType = 0;   // create only
    int32_t moduleIndex = 0;  // create: slot of the new module; connect: source slot
    int32_t sourceOutput = 0; // connect only
    int32_t destModule = 0;   // connect only
    int32_t destInput = 0;    // connect only, port 0..3
    int32_t spare[2] = {0, 0};
};
static_assert(sizeof(PatchCommand) == 9 * sizeof(int32_t));

// Route operations; any other code does nothing.
constexpr int32_t setRouteAmountOperation = 0;
constexpr int32_t addRouteOperation = 1;
constexpr int32_t removeRouteOperation = 2;
constexpr int32_t rekeyRouteOperation = 3;

// Five words, in event order.
struct RoutingCommand {
    int32_t operation = 0;
    int32_t targetParam = 0;  // routeParameterId: parameter number (from 1) in the last digits
    int32_t sourceKey = 0;    // sourceKeySlot(sourceKey) is the source control module's slot
    int32_t newSourceKey = 0; // re-key only
    float amount = 0.0f;
};
static_assert(sizeof(RoutingCommand) == 5 * sizeof(int32_t));

} // namespace synth
