// The rendering process's request: what the tool sends comes back whole, and a corrupted one is
// refused with a reason before a table of it is walked.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "player/row_tables.h"
#include "player/song_table_check.h"
#include "player/song_tables.h"
#include "tools/audition/engine_request.h"
#include "tools/songc/compiled_song.h"
#include "tools/songc/song_compiler.h"

namespace synth {
namespace {

const CompiledSong& starterSong()
{
    static const CompiledSong song = [] {
        const CompileResult compiled =
            compileSong(std::string(SONG_SOURCE_DIR) + "/song.yaml", diskLoader());
        EXPECT_TRUE(compiled.ok()) << compiled.error->text();
        return compiled.song;
    }();
    return song;
}

EngineRequest starterRequest()
{
    EngineRequest request;
    request.song = starterSong();
    request.plan.threads = 2;
    return request;
}

TEST(EngineRequest, TheStarterSongTravelsWholeAndPassesTheCheck)
{
    EngineRequest decoded;
    std::string problem;
    ASSERT_TRUE(decodeRequest(encodeRequest(starterRequest()), decoded, problem)) << problem;
    EXPECT_TRUE(sameTables(decoded.song, starterSong()));
    EXPECT_EQ(decoded.plan.threads, 2);
}

TEST(SongTableCheck, TheEmbeddedSongPasses)
{
    EXPECT_EQ(songTablesProblem(songTables, SongTableSizes{}), "");
}

// Each corruption is one a damaged pipe or a stray writer could make, and each used to reach
// the row decoder or the loader.
TEST(EngineRequest, CorruptedTablesAreRefusedWithAReason)
{
    struct Case {
        const char* what;
        std::function<void(EngineRequest&)> corrupt;
        const char* reason;
    };
    const Case cases[] = {
        {"threads beyond the cap", [](EngineRequest& r) { r.plan.threads = INT_MAX; },
         "2147483647 threads"},
        {"no thread", [](EngineRequest& r) { r.plan.threads = 0; }, "0 threads"},
        {"order names a pattern past the last",
         [](EngineRequest& r) { r.song.orderTable[5] = 200; }, "pattern 200 does not exist"},
        {"more events than codes", [](EngineRequest& r) { r.song.patternEventCounts[1] += 100000; },
         "more events"},
        {"a change past the song", [](EngineRequest& r) { r.song.eventCodes[0] = 65535; }, ""},
        {"a long note", [](EngineRequest& r) { r.song.noteLengths[0] = 65535; },
         "past the song's rows"},
        {"note number 200", [](EngineRequest& r) { r.song.noteNumbers[3] = 200; }, "above 127"},
        {"a slot outside its graph", [](EngineRequest& r) { r.song.patchRecords[0].slot = 90; },
         "outside graph"},
        {"a port the module lacks", [](EngineRequest& r) { r.song.connections[0].port = 250; },
         "no input port 250"},
        {"a parameter out of range",
         [](EngineRequest& r) {
             for (float& value : r.song.parameterValues)
                 value = 1e30f;
         },
         "outside its range"},
        {"a change to nothing",
         [](EngineRequest& r) { r.song.parameterChanges[0].paramId = 2999990; }, "change 2999990"},
        {"records missing", [](EngineRequest& r) { r.song.patchRecords.pop_back(); },
         "counts do not match"},
        {"another tempo", [](EngineRequest& r) { r.song.tempo = 330; }, "tempo"},
    };
    for (const Case& c : cases) {
        EngineRequest request = starterRequest();
        c.corrupt(request);
        EngineRequest decoded;
        std::string problem;
        EXPECT_FALSE(decodeRequest(encodeRequest(request), decoded, problem)) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << c.what << ": " << problem;
    }
}

// A few seeded runs of what a fuzzer does at length: 1 to 6 bytes changed anywhere. Whatever is
// accepted must decode into rows without leaving the tables (the sanitizer build sees that).
TEST(EngineRequest, RandomlyChangedBytesAreRefusedOrDecodeSafely)
{
    const std::string bytes = encodeRequest(starterRequest());
    std::mt19937 random(20261213);
    auto rows = std::make_unique<RowTables>();
    int refused = 0;
    constexpr int requests = 60;
    for (int n = 0; n < requests; ++n) {
        std::string mutated = bytes;
        const int changes = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < changes; ++k)
            mutated[random() % mutated.size()] = static_cast<char>(random());
        EngineRequest decoded;
        std::string problem;
        if (!decodeRequest(mutated, decoded, problem)) {
            EXPECT_FALSE(problem.empty());
            ++refused;
            continue;
        }
        const SongTablesView song(std::move(decoded.song));
        std::memset(rows.get(), 0, sizeof(RowTables));
        decodeRows(song.tables(), *rows);
    }
    // Most bytes of a request are in its tables, and most changes there break a limit.
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace synth
