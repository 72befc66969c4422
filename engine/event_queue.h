// A locked, fixed-capacity list of events waiting for an Instrument.
#pragma once

#include <cstdint>

#include "engine/event.h"
#include "platform/recursive_lock.h"

namespace synth {

constexpr int32_t eventQueueCapacity = 2560;

class EventQueue {
public:
    // Each push writes the event at the end with countdown 0. A push onto a full queue
    // is dropped and counted rather than written past the storage.
    void pushNoteOn(int32_t note, int32_t velocity);
    void pushNoteOff(int32_t note);
    void pushParameter(int32_t paramId, float value);
    void pushPatchCommand(const PatchCommand& command);
    void pushRouting(const RoutingCommand& command);

    // Appends a copy of all twenty words (used when carrying events over).
    void append(const Event& event);

    Event events[eventQueueCapacity] = {};
    int32_t count = 0;
    int32_t droppedCount = 0;
    RecursiveLock lock;

private:
    // The slot for the next event, or null when full; the caller holds the lock.
    Event* nextSlot();
};

} // namespace synth
