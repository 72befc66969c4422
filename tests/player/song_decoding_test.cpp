// Decoding patterns into row tables and loading patches onto the instruments' queues.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/instrument.h"
#include "framework/song_format.h"
#include "player/block_renderer.h"
#include "player/empty_song.h"
#include "player/patch_loader.h"
#include "player/row_tables.h"

namespace synth {
namespace {

// Codes from firstParameterCode upward mark parameter changes. The delta added here is the number
// of rows to advance before the change, and 0 keeps the previous event's row.
constexpr uint16_t param(int delta)
{
    return static_cast<uint16_t>(firstParameterCode + delta);
}

// A song built from the empty one, with its own patterns, notes and order table.
struct SongFixture {
    // Event counts are indexed by pattern number; the codes of all patterns share one list.
    std::array<uint32_t, maxPatterns> eventCounts{};
    std::vector<uint16_t> codes;
    std::vector<uint8_t> notes;
    std::vector<uint8_t> velocities;
    std::vector<uint16_t> lengths;
    std::vector<SongParameterChange> changes;
    std::array<uint8_t, songChannelCount * songPositions> order{};

    // Codes are appended in call order, so the tests add patterns by increasing number and add
    // their notes and changes in the same order.
    void addPattern(int pattern, std::initializer_list<uint16_t> patternCodes)
    {
        eventCounts[static_cast<std::size_t>(pattern)] = static_cast<uint32_t>(patternCodes.size());
        for (uint16_t code : patternCodes)
            codes.push_back(code);
    }
    void addNote(uint8_t note, uint8_t velocity, uint16_t length)
    {
        notes.push_back(note);
        velocities.push_back(velocity);
        lengths.push_back(length);
    }

    // The returned tables point into this fixture's vectors and arrays, so the fixture must
    // outlive them and stay unchanged while they are in use.
    SongTables tables() const
    {
        SongTables song = emptySong();
        song.patternEventCounts = eventCounts.data();
        song.eventCodes = codes.data();
        song.noteNumbers = notes.data();
        song.noteVelocities = velocities.data();
        song.noteLengths = lengths.data();
        song.parameterChanges = changes.data();
        song.orderTable = order.data();
        return song;
    }
};

// RowTables is made on the heap and filled by decodeRows from the fixture's tables.
std::unique_ptr<RowTables> decode(const SongFixture& fixture)
{
    auto rows = std::make_unique<RowTables>();
    decodeRows(fixture.tables(), *rows);
    return rows;
}

TEST(DecodeRows, ChordsZeroLengthNotesAndParameterRows)
{
    SongFixture song;
    song.addPattern(0, {});                                  // the empty pattern is silence
    song.addPattern(1, {2, 0, 0, param(0), 3, param(5), 0}); // chord of three, then more
    song.addNote(60, 100, 4);
    song.addNote(64, 90, 4);
    song.addNote(67, 80, 0); // note-off on its own row
    song.addNote(72, 70, 1);
    song.addNote(48, 60, 2);
    song.changes = {{1029010, -6.0f}, {3000020, 0.25f}};
    // Order entries are indexed channel * songPositions + position and hold the pattern number.
    song.order[songPositions * 3 + 1] = 1; // channel 3, position 1

    // Channel 3 at position 1 starts at row songPositionRows. Delta 2 puts 60 on row 2, and the
    // two zeros add 64 and 67 there. param(0) applies the first change on that row. Delta 3 moves
    // to row 5 for 72. param(5) moves to row 10 with the second change, and the last 0 puts 48 on
    // that row too. Note-offs follow the lengths: 67 on row 2, then 60, 64 and 72 on row 6, and 48
    // on row 12.
    const auto rows = decode(song);
    const int start = songPositionRows;
    EXPECT_EQ(rows->noteOnCount[3][start + 2], 3);
    EXPECT_EQ(rows->noteOns[3][start + 2][0].note, 60);
    EXPECT_EQ(rows->noteOns[3][start + 2][1].note, 64);
    EXPECT_EQ(rows->noteOns[3][start + 2][2].note, 67);
    EXPECT_EQ(rows->noteOns[3][start + 2][2].velocity, 80);
    EXPECT_EQ(rows->noteOffCount[3][start + 2], 1)
        << "the zero-length note's off lands on its own row";
    EXPECT_EQ(rows->noteOffs[3][start + 2][0], 67);
    EXPECT_EQ(rows->noteOffCount[3][start + 6], 3) << "60 and 64 after four rows, 72 after one";

    EXPECT_EQ(rows->paramCount[3][start + 2], 1) << "code 256 changes on the previous event's row";
    EXPECT_EQ(rows->paramIds[3][start + 2][0], 1029010);
    EXPECT_EQ(rows->paramValues[3][start + 2][0], -6.0f);
    EXPECT_EQ(rows->noteOns[3][start + 5][0].note, 72);
    EXPECT_EQ(rows->paramIds[3][start + 10][0], 3000020);
    EXPECT_EQ(rows->noteOns[3][start + 10][0].note, 48);
    EXPECT_EQ(rows->noteOffs[3][start + 12][0], 48);

    // Five note-ons and two parameter changes make 7. The scan runs up to noteOffRowLimit, past
    // the playable rows, where note-offs may still land.
    int total = 0;
    for (int c = 0; c < songChannelCount; ++c)
        for (int r = 0; r < noteOffRowLimit; ++r)
            total += rows->noteOnCount[c][r] + rows->paramCount[c][r];
    EXPECT_EQ(total, 7) << "the empty pattern on every other channel and position adds nothing";
}

TEST(DecodeRows, PatternsReusedAndRunningIntoTheNextPosition)
{
    SongFixture song;
    song.addPattern(0, {});
    // Delta 5 puts note 50 on row 5, param(0) applies change 2001040 on that same row, and a
    // length of 1 ends the note on row 6.
    song.addPattern(1, {5, param(0)});
    song.addNote(50, 1, 1);
    song.changes = {{2001040, 0.5f}};
    song.addPattern(2, {250, 100, 7}); // deltas beyond the position's 256 rows
    song.addNote(40, 2, 300);
    song.addNote(41, 3, 1);
    song.addNote(42, 4, 1);
    song.order[0 * songPositions + 0] = 1;
    song.order[0 * songPositions + 17] = 1; // the same pattern again, decoded with its own entries
    song.order[5 * songPositions + 16] = 2;
    song.order[6 * songPositions + 2] = 1;

    const auto rows = decode(song);
    // All three plays of pattern 1 read the same note and change, so these entries belong to the
    // pattern, not to each play of it.
    for (auto [channel, row] : {std::pair{0, 5}, std::pair{0, 17 * songPositionRows + 5},
                                std::pair{6, 2 * songPositionRows + 5}}) {
        ASSERT_EQ(rows->noteOnCount[channel][row], 1) << channel << "/" << row;
        EXPECT_EQ(rows->noteOns[channel][row][0].note, 50);
        EXPECT_EQ(rows->paramIds[channel][row][0], 2001040);
        EXPECT_EQ(rows->noteOffs[channel][row + 1][0], 50);
    }
    // Pattern 2 plays on channel 5 at position 16. Deltas 250, 100 and 7 put its notes on rows
    // 250, 350 and 357 past the position's start, running into position 17. Note 40 lasts 300
    // rows, so its off falls on row 550.
    const int start = 16 * songPositionRows;
    EXPECT_EQ(rows->noteOns[5][start + 250][0].note, 40);
    EXPECT_EQ(rows->noteOns[5][start + 350][0].note, 41);
    EXPECT_EQ(rows->noteOns[5][start + 357][0].note, 42);
    EXPECT_EQ(rows->noteOns[5][start + 357][0].velocity, 4);
    EXPECT_EQ(rows->noteOffs[5][start + 550][0], 40)
        << "note-offs may lie beyond the last playable row";
}

// Two channels' patches: records of every target, a type-255 settings record, routes.
struct PatchFixture {
    // One record count per channel and target, indexed channel * patchTargets + target.
    std::vector<uint8_t> counts = std::vector<uint8_t>(songChannelCount * patchTargets, 0);
    std::vector<uint8_t> records;
    std::vector<uint8_t> connections;
    std::vector<float> values;
    std::vector<SongRouting> routings;

    SongTables tables() const
    {
        SongTables song = emptySong();
        song.patchRecordCounts = counts.data();
        song.patchRecords = records.data();
        song.connections = connections.data();
        song.parameterValues = values.data();
        song.routings = routings.data();
        return song;
    }
};

// A queued event reduced to its type and two integers, so events of different kinds can be
// compared in one list.
struct LoadedEvent {
    int32_t type;
    int32_t a; // operation, ParamId or routing target
    int32_t b; // module index, value as an integer or source key
};

// Reads the first count events of the incoming queue. Any type other than the two named is read as
// a routing.
std::vector<LoadedEvent> queued(const Instrument& instrument)
{
    std::vector<LoadedEvent> events;
    for (int i = 0; i < instrument.incoming->count; ++i) {
        const Event& e = instrument.incoming->events[i];
        switch (e.type) {
        case PatchCommandEvent:
            events.push_back({e.type, e.patch.operation, e.patch.moduleIndex});
            break;
        case SetParameter:
            // The value is truncated to an integer, so -3.0f compares as -3.
            events.push_back({e.type, e.paramId, static_cast<int32_t>(e.value)});
            break;
        default:
            events.push_back({e.type, e.routing.targetParam, e.routing.sourceKey});
            break;
        }
    }
    return events;
}

TEST(LoadPatches, CreatesEverythingFirstThenWiresRecordByRecord)
{
    PatchFixture patch;
    // Channel 0: voice audio slot 32 (type 3) fed from slot 5; control slot 16 with one route;
    // settings record (type 255) with two values.
    patch.counts[0] = 2;
    patch.counts[2] = 1;
    patch.counts[3] = 1;
    patch.records = {5, 3, 0, 0, 32, 3, 1, 1, 16, 18, 0, 0, 1, 0, 255, 2, 0};
    patch.connections = {1, 5, 0};
    patch.values = {-3.0f, 1.0f, 7.0f};
    patch.routings = {{32002, 0.5f}};
    // Channel 1: instrument audio slot 0 (type 4).
    patch.counts[patchTargets * 1 + 1] = 1;
    for (uint8_t byte : {0, 4, 0, 0})
        patch.records.push_back(byte);

    std::vector<Instrument*> instruments;
    for (int c = 0; c < songChannelCount; ++c)
        instruments.push_back(new Instrument());
    loadPatches(patch.tables(), instruments.data());

    // All three of channel 0's creations queue before any wiring. The rest follows record by
    // record: slot 32's connection and parameter, then slot 16's route, then the settings record's
    // two values. The values -3, 1 and 7 are used in that order.
    const std::vector<LoadedEvent> expected = {
        {PatchCommandEvent, createModuleOperation, 5},
        {PatchCommandEvent, createModuleOperation, 32},
        {PatchCommandEvent, createModuleOperation, 16},
        {PatchCommandEvent, connectOperation, 5},
        {SetParameter, 32010, -3},
        {ModulationRouting, 32002, 2016000},
        {SetParameter, 3000010, 1},
        {SetParameter, 3000020, 7},
    };
    const std::vector<LoadedEvent> events = queued(*instruments[0]);
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(events[i].type, expected[i].type) << i;
        EXPECT_EQ(events[i].a, expected[i].a) << i;
        EXPECT_EQ(events[i].b, expected[i].b) << i;
    }
    // The connection at index 3 runs from output 0 of module 5 into input 1 of module 32, on
    // target 0.
    const Event& connect = instruments[0]->incoming->events[3];
    EXPECT_EQ(connect.patch.target, 0);
    EXPECT_EQ(connect.patch.destModule, 32);
    EXPECT_EQ(connect.patch.destInput, 1);
    EXPECT_EQ(connect.patch.sourceOutput, 0);
    const Event& route = instruments[0]->incoming->events[5];
    EXPECT_EQ(route.routing.operation, addRouteOperation);
    EXPECT_EQ(route.routing.amount, 0.5f);

    // Channel 1 gets a single creation, on target 1 with type 4.
    ASSERT_EQ(instruments[1]->incoming->count, 1);
    EXPECT_EQ(instruments[1]->incoming->events[0].patch.target, 1);
    EXPECT_EQ(instruments[1]->incoming->events[0].patch.moduleType, 4);
}

} // namespace
} // namespace synth

namespace synth {
namespace {

// Pattern 1 on channel 7 at position 0 sets two parameters on row 1. Eight blocks leave them
// unset, and the ninth block applies both.
TEST(RowDispatch, ARowReachesItsInstrumentInItsBlock)
{
    SongFixture song;
    song.addPattern(0, {});
    song.addPattern(1, {param(1), param(0)}); // two settings on row 1
    song.changes = {{3000020, 0.125f}, {3000040, 100.0f}};
    song.order[songPositions * 7] = 1;
    const SongTables tables = song.tables();
    // The renderer is built from tables that point into song, which lives until the end of the
    // test.
    BlockRenderer renderer(tables);

    // A scratch buffer of one stereo block, overwritten by every render; only the instruments'
    // state is checked.
    int16_t frames[blockFrames * 2];
    for (int block = 0; block < 8; ++block)
        renderer.renderBlock(frames);
    EXPECT_EQ(renderer.instrument(7).glideTime, 0.0f) << "row 1 belongs to block 8";
    renderer.renderBlock(frames);
    EXPECT_EQ(renderer.instrument(7).glideTime, 0.125f);
    EXPECT_EQ(renderer.instrument(7).retriggerVelocity, 100);
    EXPECT_EQ(renderer.instrument(6).glideTime, 0.0f);
    // After nine blocks the instrument's position equals the song position of 9 * blockFrames
    // frames at its own tempo.
    EXPECT_EQ(renderer.instrument(7).songPosition,
              songPositionAfter(9 * blockFrames, renderer.instrument(7).beatsPerSecond));
}

} // namespace
} // namespace synth
