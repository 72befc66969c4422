// Event countdowns, carry-over order and the swap of the two queues.
#include <gtest/gtest.h>

#include "engine/instrument.h"

namespace synth {
namespace {

// The id the instrument applies to its glideTime field, which reads 0 until an event sets it, so a
// changed value shows the event was carried out.
constexpr int32_t glideTimeId = 3000020;
// Frames passed to each processEvents call, so every block takes this many frames off a waiting
// countdown.
constexpr int32_t blockFrames = 256;

// A glideTime change is an easily observed event.
void pushGlideTime(Instrument& instrument, float seconds, int32_t countdown)
{
    instrument.pushParameter(glideTimeId, seconds);
    // pushParameter writes countdown zero, so the countdown is set afterwards on the event it just
    // appended, the last one in incoming.
    instrument.incoming->events[instrument.incoming->count - 1].countdown = countdown;
}

TEST(EventQueue, PushesWriteTheirWordsWithCountdownZero)
{
    EventQueue queue;
    // A stale nonzero word in slot 0 shows that a push writes countdown zero rather than keeping
    // what was there.
    queue.events[0].countdown = 77;
    queue.pushNoteOn(61, 99);
    queue.pushParameter(1029010, -6.0f);
    ASSERT_EQ(queue.count, 2);
    EXPECT_EQ(queue.events[0].type, NoteOn);
    EXPECT_EQ(queue.events[0].note, 61);
    EXPECT_EQ(queue.events[0].velocity, 99);
    EXPECT_EQ(queue.events[0].countdown, 0);
    EXPECT_EQ(queue.events[1].type, SetParameter);
    EXPECT_EQ(queue.events[1].paramId, 1029010);
    EXPECT_EQ(queue.events[1].value, -6.0f);
}

TEST(EventQueue, CountdownThreeIsDueAndFourWaitsOneBlock)
{
    struct Case {
        int32_t countdown;
        int blocksUntilDue;
    };
    // Countdowns 0 to 3 are due in the first block; otherwise a block subtracts 256: 259 leaves 3,
    // due in block two, while 260 leaves 4 and waits for a third.
    for (const Case& c : {Case{0, 1}, Case{3, 1}, Case{4, 2}, Case{259, 2}, Case{260, 3}}) {
        Instrument instrument;
        pushGlideTime(instrument, 0.25f, c.countdown);
        int blocks = 0;
        // The cap of five blocks ends the loop if the event is never carried out.
        while (instrument.glideTime != 0.25f && blocks < 5) {
            instrument.processEvents(blockFrames);
            ++blocks;
        }
        EXPECT_EQ(blocks, c.blocksUntilDue) << "countdown " << c.countdown;
        EXPECT_EQ(instrument.incoming->count, 0);
    }
}

TEST(EventQueue, CarriedEventsKeepTheirCountdownAndStayAheadOfLaterPushes)
{
    Instrument instrument;
    pushGlideTime(instrument, 1.0f, 4);
    instrument.processEvents(blockFrames);
    EXPECT_EQ(instrument.glideTime, 0.0f);
    ASSERT_EQ(instrument.incoming->count, 1);
    // The countdown keeps falling past zero: 4 − 256 leaves −252, which is due in the next block.
    EXPECT_EQ(instrument.incoming->events[0].countdown, 4 - blockFrames);
    // The carried event is back in incoming and carryOver is empty, so the next block reads it
    // from incoming.
    EXPECT_EQ(instrument.carryOver->count, 0);

    // Pushed after the carried event, so carried out after it: the later value wins. An event
    // of an unknown type in between is consumed without effect, whatever its words say.
    Event unknown = instrument.incoming->events[0];
    unknown.type = 14;
    unknown.countdown = 0;
    unknown.value = 9.0f;
    instrument.incoming->append(unknown);
    pushGlideTime(instrument, 2.0f, 0);
    instrument.processEvents(blockFrames);
    EXPECT_EQ(instrument.glideTime, 2.0f);
    EXPECT_EQ(instrument.incoming->count, 0);
}

TEST(EventQueue, PatchLoadWithZeroFramesLeavesCountdownsUnchanged)
{
    Instrument instrument;
    pushGlideTime(instrument, 1.0f, 4);
    // Zero frames, as during a patch load, subtract nothing, so a countdown of 4 never becomes due
    // however often this runs.
    instrument.processEvents(0);
    instrument.processEvents(0);
    ASSERT_EQ(instrument.incoming->count, 1);
    EXPECT_EQ(instrument.incoming->events[0].countdown, 4);
    EXPECT_EQ(instrument.glideTime, 0.0f);
}

} // namespace
} // namespace synth
