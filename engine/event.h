// The twenty-word event record that carries notes, parameters and patch commands to an Instrument.
#pragma once

#include <cstdint>

#include "framework/patch_command.h"

namespace synth {

enum EventType : int32_t {
    NoteOn = 0,
    NoteOff = 1,
    AllNotesOff = 2,
    SetParameter = 6,
    PatchCommandEvent = 9,
    ModulationRouting = 10,
    ClearModules = 11,
    SetController1 = 12,
    SetController2 = 13,
};

// Words a type does not use keep what an earlier event left there and are never read.
struct Event {
    int32_t type;
    int32_t note;
    int32_t velocity;
    int32_t paramId;
    float value;
    int32_t countdown; // frames until due; every producer here writes 0
    PatchCommand patch;
    RoutingCommand routing;
};
static_assert(sizeof(Event) == 20 * sizeof(int32_t));

} // namespace synth
