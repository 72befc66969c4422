// Which channels a saved version re-renders, and from which position, decided from the song's
// source files as a composer edits them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "tools/audition/song_source.h"
#include "tools/audition/version_change.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

constexpr int lead = 0;
constexpr int kick = 4;
constexpr int atmo = 9;
constexpr int bells = 10;

struct SavedChange {
    const char* what;
    const char* file; // under song/
    const char* from; // text replaced, once
    const char* to;
    bool compiles;
    std::vector<int> channels; // re-rendered, ascending
    int position;              // where they start again
    bool rebuild;
    bool newEngine; // else a new patch, if any, differs in values only
    const char* described;
};

class VersionChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/version-change-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::copy(SONG_SOURCE_DIR, dir / "song", fs::copy_options::recursive);
        SongSource source = readSong((dir / "song" / "song.yaml").string());
        ASSERT_TRUE(source.compiled.ok());
        original = source.compiled.song;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    CompiledSong original;
};

TEST_F(VersionChangeTest, EachSavedChangeReRendersItsChannelsFromTheirFirstChangedPosition)
{
    const std::vector<SavedChange> cases{
        {"a note of the lead's climax, heard only at position 13",
         "channels/lead.yaml",
         "    0     D-6 120 7   out.gain1=",
         "    0     D-6 110 7   out.gain1=",
         true,
         {lead},
         13,
         false,
         false,
         "lead from position 13"},
        {"a note of the kick's main pattern, first played at position 2",
         "channels/kick.yaml",
         "    8     E-1 118 4",
         "    8     E-1 117 4",
         true,
         {kick},
         2,
         false,
         false,
         "kick from position 2"},
        {"a parameter of the kick's patch: that channel alone, from the start",
         "channels/kick.yaml",
         "decayTime: 0.25",
         "decayTime: 0.2",
         true,
         {kick},
         0,
         true,
         false,
         "kick from the start"},
        {"a connection of atmo's patch moves the buffer seeds of every later channel",
         "channels/atmo.yaml",
         "inputs: [shimmer, choir]",
         "inputs: [choir, shimmer]",
         true,
         {atmo, bells},
         0,
         true,
         true,
         "atmo, bells from the start"},
        {"the order table: every channel, from the first position that sounds different",
         "song.yaml",
         "bellsClim,  bellsB,     bellsClim,  bellsIntro",
         "bellsClim,  bellsB,     bellsB,     bellsIntro",
         true,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         15,
         false,
         false,
         "every channel from position 15"},
        {"a comment changes nothing heard",
         "channels/kick.yaml",
         "# the groove level",
         "# the groove's level",
         true,
         {},
         songPositions,
         false,
         false,
         "nothing heard"},
        {"a broken file makes no version",
         "channels/kick.yaml",
         "decayShape: 0.45",
         "decayShap: 0.45",
         false,
         {},
         songPositions,
         false,
         false,
         ""},
    };
    for (const SavedChange& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "song" / c.file;
        const std::string text = readFile(file);
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        writeFile(file, text.substr(0, at) + c.to + text.substr(at + std::string(c.from).size()));
        const SongSource saved = readSong((dir / "song" / "song.yaml").string());
        writeFile(file, text);
        ASSERT_EQ(saved.compiled.ok(), c.compiles);
        if (!c.compiles)
            continue;

        const VersionChange change = compareVersions(original, saved.compiled.song);
        std::vector<int> channels;
        for (int ch = 0; ch < songChannelCount; ++ch)
            if (change.channels[static_cast<std::size_t>(ch)]) {
                channels.push_back(ch);
                EXPECT_EQ(change.fromPosition[static_cast<std::size_t>(ch)], c.position) << ch;
            }
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(change.firstPosition(), c.position);
        EXPECT_EQ(change.rebuild, c.rebuild);
        EXPECT_EQ(change.newEngine, c.newEngine);
        // A patch that differs in values only is built anew for its own channel alone.
        for (int ch = 0; ch < songChannelCount; ++ch)
            EXPECT_EQ(change.newValues[static_cast<std::size_t>(ch)],
                      c.rebuild && !c.newEngine && change.channels[static_cast<std::size_t>(ch)])
                << ch;
        EXPECT_EQ(describeChange(change, saved.compiled.song), c.described);
    }
}

} // namespace
} // namespace synth
