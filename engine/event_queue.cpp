// Event pushes under the queue lock.
#include "engine/event_queue.h"

namespace synth {

// Only hands out the slot at index count; it is not counted until the caller has filled it and
// raised count. A full queue therefore stays at 2560 events, and each refused push adds one to
// droppedCount.
Event* EventQueue::nextSlot()
{
    if (count >= eventQueueCapacity) {
        droppedCount += 1;
        return nullptr;
    }
    return &events[count];
}

void EventQueue::pushNoteOn(int32_t note, int32_t velocity)
{
    LockHolder hold(lock);
    // The event is counted only after its fields are written, and both happen while lock is held.
    if (Event* event = nextSlot()) {
        event->type = NoteOn;
        event->note = note;
        event->velocity = velocity;
        event->countdown = 0;
        count += 1;
    }
}

void EventQueue::pushNoteOff(int32_t note)
{
    LockHolder hold(lock);
    if (Event* event = nextSlot()) {
        event->type = NoteOff;
        event->note = note;
        event->countdown = 0;
        count += 1;
    }
}

void EventQueue::pushParameter(int32_t paramId, float value)
{
    LockHolder hold(lock);
    if (Event* event = nextSlot()) {
        event->type = SetParameter;
        event->paramId = paramId;
        event->value = value;
        event->countdown = 0;
        count += 1;
    }
}

void EventQueue::pushPatchCommand(const PatchCommand& command)
{
    LockHolder hold(lock);
    if (Event* event = nextSlot()) {
        event->type = PatchCommandEvent;
        event->patch = command;
        event->countdown = 0;
        count += 1;
    }
}

void EventQueue::pushRouting(const RoutingCommand& command)
{
    LockHolder hold(lock);
    if (Event* event = nextSlot()) {
        event->type = ModulationRouting;
        event->routing = command;
        event->countdown = 0;
        count += 1;
    }
}

void EventQueue::append(const Event& event)
{
    LockHolder hold(lock);
    // Unlike the pushes, the countdown is copied as given, which is how processEvents keeps a
    // waiting event's remaining frames.
    if (Event* slot = nextSlot()) {
        *slot = event;
        count += 1;
    }
}

} // namespace synth
