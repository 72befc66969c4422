// The dump prints tables back as source that compiles to the same tables, and the player's
// embedded tables are exactly what the compiler makes of song/.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "framework/patch_command.h"
#include "framework/song_format.h"
#include "player/song_tables.h"
#include "song_fixture.h"
#include "tools/songc/song_dumper.h"
#include "tools/songc/song_emitter.h"

namespace synth {
namespace {

// Source of the player's tables; every test that uses it compiles it and its channel files from
// disk through diskLoader().
const std::string starterSong = std::string(SONG_SOURCE_DIR) + "/song.yaml";

CompiledSong compileOrFail(const CompileResult& result)
{
    EXPECT_TRUE(result.ok()) << result.error->text();
    return result.song;
}

// A dump must stand alone: compileTexts answers every path except "song.yaml" with nullopt, so a
// dump that named another file would not compile.
CompileResult compileDump(const std::string& text)
{
    return compileTexts({{"song.yaml", text}});
}

TEST(SongRoundTrip, DumpOfTheStarterSongCompilesToIdenticalTables)
{
    const CompiledSong original = compileOrFail(compileSong(starterSong, diskLoader()));
    const DumpResult dumped = dumpSong(original);
    ASSERT_TRUE(dumped.error.empty()) << dumped.error;
    const CompiledSong again = compileOrFail(compileDump(dumped.text));
    // Equal tables are the round-trip claim; the text check below adds that printing them again is
    // stable.
    EXPECT_TRUE(sameTables(original, again));
    // Printing the recompiled tables gives the same text: the dump is a fixed point.
    EXPECT_EQ(dumpSong(again).text, dumped.text);
}

TEST(SongRoundTrip, DumpKeepsRoutesFilledParametersSharedPatternsAndChanges)
{
    // Pattern a (defined by channel 0, which has the mixer) is played by channel 0; pattern b
    // has only notes and is played by channel 5 but defined first, so it must stay number 1.
    const std::string first =
        R"(settings: {voiceMode: 1, glideTime: 0.1, glideCurve: 0.3, retriggerVelocity: 90, velocityMode: 0}
voice:
  - {slot: 3, type: filter, name: f, params: {type: lowpass24, cutoff: 72.5, bandwidth: 1.5}}
  - {slot: 32, type: gainMixer, inputs: [f]}
instrument:
  - {slot: 0, type: voiceBus}
  - {slot: 12, type: waveshaper, name: shaper, inputs: [0], params: {level: -2}}
  - {slot: 29, type: gain, name: out, inputs: [shaper]}
control:
  - {slot: 1, type: sampleAndHold, params: {rate: 3.3}, routes: [{to: f.cutoff, amount: 12}]}
  - {slot: 17, type: noteSource, inputs: [], routes: [{to: voice.3.peakWidth, amount: 0.25}]}
patterns:
  b: |
    0  C-4 100 4   E-4 100 4   G-4 100 4
    255  C-5 1 1
  a: |
    0   f.cutoff=60  settings.glideTime=0.5
    3   C--1 0 4000   G-9 127 1
    64  shaper.level=-0.1
)";
    // Channel 0 plays pattern a at positions 0 and 1; every other channel starts fully silent.
    std::string song =
        songText("[a, a, --, --, --, --, --, --, --, --, --, --, --, --, --, --, --, "
                 "--]");
    // Replaces the first ten characters of channel 5's line, "  c5: [--,", with the equally long "
    // c5: [b, ", so channel 5 plays b at position 0 and keeps its other seventeen silent entries.
    song.replace(song.find("  c5: [--,"), 10, "  c5: [b, ");
    const CompiledSong original =
        compileOrFail(compileTexts({{"song.yaml", song}, {"first.yaml", first}}));
    const DumpResult dumped = dumpSong(original);
    ASSERT_TRUE(dumped.error.empty()) << dumped.error;
    const CompiledSong again = compileOrFail(compileDump(dumped.text));
    // On failure the dumped text is printed, showing which part did not survive the trip.
    EXPECT_TRUE(sameTables(original, again)) << dumped.text;
}

TEST(SongRoundTrip, DumpRefusesTablesWithoutASourceForm)
{
    CompiledSong song = compileOrFail(compileSong(starterSong, diskLoader()));
    // Each case copies the good song and changes one table, so any error comes from that single
    // change.
    CompiledSong noisySilence = song;
    // Pattern 0 given one event; the dump has to report an error for it instead of printing text.
    noisySilence.patternEventCounts[0] = 1;
    EXPECT_FALSE(dumpSong(noisySilence).error.empty());
    CompiledSong unknownType = song;
    // A record type of 14 must also make the dump report an error.
    unknownType.patchRecords[0].type = 14;
    EXPECT_FALSE(dumpSong(unknownType).error.empty());
    CompiledSong shortTable = song;
    // One parameter value fewer than the compiled song has.
    shortTable.parameterValues.pop_back();
    EXPECT_FALSE(dumpSong(shortTable).error.empty());
}

// Compares expected.size() elements byte for byte with the front of actual, so actual must be at
// least that long; an empty expected returns true without reading actual.
template <typename T> bool sameArray(const std::vector<T>& expected, const T* actual)
{
    return expected.empty() ||
           std::memcmp(expected.data(), actual, expected.size() * sizeof(T)) == 0;
}

TEST(EmbeddedSong, PlayerTablesAreTheCompiledStarterSong)
{
    const CompiledSong song = compileOrFail(compileSong(starterSong, diskLoader()));
    // The tables built into this test binary.
    const SongTables& t = songTables;
    // memcmp counts bytes, and here it is given song.patchRecordCounts.size().
    EXPECT_EQ(std::memcmp(t.patchRecordCounts, song.patchRecordCounts.data(),
                          song.patchRecordCounts.size()),
              0);
    EXPECT_EQ(
        std::memcmp(t.positionLengths, song.positionLengths.data(), sizeof song.positionLengths),
        0);
    // The embedded records are packed bytes: slot, type, parameterCount and connectionCount for
    // every record, and routeCount only for records under control-target counts.
    std::vector<uint8_t> recordBytes;
    std::size_t r = 0;
    // i walks the per-target count list and r the flat record list; i % patchTargets ==
    // targetControl picks out the counts that belong to the control target.
    for (std::size_t i = 0; i < song.patchRecordCounts.size(); ++i)
        for (int k = 0; k < song.patchRecordCounts[i]; ++k, ++r) {
            const PatchRecord& record = song.patchRecords[r];
            recordBytes.insert(recordBytes.end(), {record.slot, record.type, record.parameterCount,
                                                   record.connectionCount});
            if (i % patchTargets == targetControl)
                recordBytes.push_back(record.routeCount);
        }
    EXPECT_TRUE(sameArray(recordBytes, t.patchRecords));
    std::vector<uint8_t> connectionBytes;
    // Each connection is packed as three bytes: port, source slot, source output.
    for (const Connection& c : song.connections)
        connectionBytes.insert(connectionBytes.end(), {c.port, c.sourceSlot, c.sourceOutput});
    EXPECT_TRUE(sameArray(connectionBytes, t.connections));
    EXPECT_TRUE(sameArray(song.parameterValues, t.parameterValues));
    EXPECT_TRUE(sameArray(song.routings, t.routings));
    EXPECT_EQ(std::memcmp(t.patternEventCounts, song.patternEventCounts.data(),
                          sizeof song.patternEventCounts),
              0);
    EXPECT_TRUE(sameArray(song.noteNumbers, t.noteNumbers));
    EXPECT_TRUE(sameArray(song.noteVelocities, t.noteVelocities));
    EXPECT_TRUE(sameArray(song.noteLengths, t.noteLengths));
    EXPECT_TRUE(sameArray(song.parameterChanges, t.parameterChanges));
    EXPECT_TRUE(sameArray(song.eventCodes, t.eventCodes));
    EXPECT_EQ(std::memcmp(t.orderTable, song.orderTable.data(), song.orderTable.size()), 0);
    // The tempo fields must equal the shared constants.
    EXPECT_EQ(t.tempo, songTempoBpm);
    EXPECT_EQ(t.tempoDouble, songTempoBpmDouble);
}

TEST(SongEmitter, WritesThroughATemporaryFileAndLeavesNothingOnFailure)
{
    // One directory per process, so test runs at the same time do not share files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("songc_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "tables.cpp").string();
    ASSERT_TRUE(writeFileAtomically(path, "first"));
    // A second write over an existing file must replace its contents.
    ASSERT_TRUE(writeFileAtomically(path, "second"));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "second");
    // No temporary file may be left after a successful write.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // A parent directory that does not exist makes the write fail.
    EXPECT_FALSE(writeFileAtomically((dir / "missing" / "tables.cpp").string(), "x"));
    // The failed write must not create the missing directory.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace synth
