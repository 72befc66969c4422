// Which channels a saved version re-renders, and from which position, decided from the song's
// source files as a composer edits them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "player/block_renderer.h"
#include "support/program_run.h"
#include "tools/audition/song_source.h"
#include "tools/audition/version_change.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

// Indices of channels in the compiled song. They are used to read change.channels and to build the
// expected lists of re-rendered channels.
constexpr int lead = 0;
constexpr int kick = 4;
constexpr int atmo = 9;
constexpr int bells = 10;

// One edit of a saved source file, together with what compareVersions and describeChange are
// expected to report for it.
struct SavedChange {
    const char* what;
    const char* file; // under song/
    const char* from; // text replaced, once
    const char* to;
    bool compiles;
    std::vector<int> channels; // re-rendered, ascending
    int position;              // where they start again
    // Whether the channel's patch itself differs, not only its notes. Together with newEngine this
    // decides which channels get a new patch.
    bool rebuild;
    bool newEngine; // the tempo or the position lengths
    const char* described;
};

// Each test compiles an untouched copy of the song into `original`, then reads edited versions of
// that copy to compare against it.
class VersionChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The writable template is filled in place by mkdtemp.
        char pattern[] = "/tmp/version-change-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::copy(SONG_SOURCE_DIR, dir / "song", fs::copy_options::recursive);
        // readSong compiles the copied sources. The baseline must compile, or no comparison below
        // would mean anything.
        SongSource source = readSong((dir / "song" / "song.yaml").string());
        ASSERT_TRUE(source.compiled.ok());
        original = source.compiled.song;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The song as read with `from` in `file` (under song/) replaced once by `to`; the file is
    // put back afterwards.
    SongSource savedWith(const char* file, const std::string& from, const std::string& to)
    {
        const fs::path path = dir / "song" / file;
        const std::string text = readFile(path);
        // If `from` is not found, the expectation fails and the song is read back unedited, so the
        // case goes on to report its other mismatches.
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            writeFile(path, text.substr(0, at) + to + text.substr(at + from.size()));
        SongSource saved = readSong((dir / "song" / "song.yaml").string());
        // Putting the old text back after reading means the cases never pile up: each edit is
        // compared alone against `original`.
        writeFile(path, text);
        return saved;
    }

    fs::path dir;
    CompiledSong original;
};

TEST_F(VersionChangeTest, EachSavedChangeReRendersItsChannelsFromTheirFirstChangedPosition)
{
    // With no channel to re-render, position is songPositions, the value firstPosition() gives
    // when nothing changed. The order-table case swaps one entry, and every channel restarts at
    // position 15, where the order first sounds different.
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
        {"a connection of atmo's patch: that channel from the start (its seeds are the "
         "engine's to judge)",
         "channels/atmo.yaml",
         "inputs: [shimmer, choir]",
         "inputs: [choir, shimmer]",
         true,
         {atmo},
         0,
         true,
         false,
         "atmo from the start"},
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
        const SongSource saved = savedWith(c.file, c.from, c.to);
        // ASSERT ends the test at once if a case compiles when it should not, or fails to compile
        // when it should.
        ASSERT_EQ(saved.compiled.ok(), c.compiles);
        // A broken file only has to fail to compile, since it yields no version to compare.
        if (!c.compiles)
            continue;

        const VersionChange change = compareVersions(original, saved.compiled.song);
        std::vector<int> channels;
        // Flagged channels are collected in ascending order to match c.channels. Each of them must
        // also restart from the case's single position.
        for (int ch = 0; ch < songChannelCount; ++ch)
            if (change.channels[static_cast<std::size_t>(ch)]) {
                channels.push_back(ch);
                EXPECT_EQ(change.fromPosition[static_cast<std::size_t>(ch)], c.position) << ch;
            }
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(change.firstPosition(), c.position);
        EXPECT_EQ(change.rebuild, c.rebuild);
        EXPECT_EQ(change.newEngine, c.newEngine);
        // A channel whose patch differs is built anew beside the others.
        for (int ch = 0; ch < songChannelCount; ++ch)
            EXPECT_EQ(change.newPatch[static_cast<std::size_t>(ch)],
                      c.rebuild && !c.newEngine && change.channels[static_cast<std::size_t>(ch)])
                << ch;
        // describeChange is given the saved song, so its text can name channels such as "kick" and
        // "atmo".
        EXPECT_EQ(describeChange(change, saved.compiled.song), c.described);
    }
}

// A renderer of the first version, stopped in the piece, builds the channels with a new patch anew
// beside the others: from then on every channel gives exactly the samples of a renderer built
// from the saved version, the channels whose buffer seeds the new patch moves included.
TEST_F(VersionChangeTest, ChannelsBuiltAnewMidPieceGiveTheSavedVersionsSamples)
{
    // One patch edit, and the channels rebuildChannels is expected to rebuild for it. Those can be
    // more than the channels whose patch differs.
    struct NewPatch {
        const char* what;
        const char* file;
        const char* from;
        const char* to;
        std::vector<int> rebuilt;
    };
    // The third case adds a stereoDelay at slot 12 and routes squash through it. Every channel
    // after kick is then expected to be rebuilt too, as the test's comment says, because its
    // buffer seeds move.
    const std::vector<NewPatch> cases{
        {"a parameter value moves no seeds",
         "channels/kick.yaml",
         "decayTime: 0.25",
         "decayTime: 0.2",
         {kick}},
        {"connections in another order make as many buffers",
         "channels/atmo.yaml",
         "inputs: [shimmer, choir]",
         "inputs: [choir, shimmer]",
         {atmo}},
        {"a module with a buffer of its own moves the seeds of every later channel",
         "channels/kick.yaml",
         "{slot: 20, type: waveshaper, name: squash, inputs: [eq],",
         "{slot: 12, type: stereoDelay, name: echo, inputs: [eq], params: {sync: 5}}\n"
         "  - {slot: 20, type: waveshaper, name: squash, inputs: [echo],",
         {kick, 5, 6, 7, 8, atmo, bells}},
    };
    // Past the kick's first notes, so that what it rang with before counts.
    const int32_t row = songPositionRows + songPositionRows / 2;
    // Up to 200 blocks are compared, stopping at the first one in which anything differs.
    constexpr int comparedBlocks = 200;
    const int threads = 2;
    for (const NewPatch& c : cases) {
        SCOPED_TRACE(c.what);
        const SongSource saved = savedWith(c.file, c.from, c.to);
        ASSERT_TRUE(saved.compiled.ok()) << saved.compiled.error->text();
        const SongTablesView before(original);
        const SongTablesView after(saved.compiled.song);

        // Stopped as a waiting copy is: every channel at the block that reaches the row.
        BlockRenderer goingOn(before.tables());
        // The renderer runs on two threads while seeking to the row, then drops to one thread
        // before it is switched to the saved tables and its channels are rebuilt.
        goingOn.useThreads(threads, row);
        goingOn.seekToRow(row);
        goingOn.useThreads(1, row);
        goingOn.continueWith(after.tables());
        // compareVersions supplies the newPatch flags. They are passed to rebuildChannels in
        // ascending channel order.
        const VersionChange change = compareVersions(original, saved.compiled.song);
        std::vector<int> newPatches;
        for (int ch = 0; ch < songChannelCount; ++ch)
            if (change.newPatch[static_cast<std::size_t>(ch)])
                newPatches.push_back(ch);
        // Besides the channels in newPatches, the returned list must hold every channel whose
        // buffer seeds the new patch moves.
        EXPECT_EQ(goingOn.rebuildChannels(after.tables(), newPatches, threads), c.rebuilt);
        goingOn.useThreads(threads);
        // The reference renderer is built straight from the saved tables and seeked to the same
        // row.
        BlockRenderer fresh(after.tables(), RenderOptions{threads});
        fresh.seekToRow(row);

        // Each channel's own floats, not only the mix: a moved seed changes the denormal guard's
        // noise, far below what 16 bits show.
        std::unique_ptr<AudioBuffer> taps[2][songChannelCount];
        for (int side = 0; side < 2; ++side)
            for (int ch = 0; ch < songChannelCount; ++ch) {
                // Each channel of both renderers gets its own stereo buffer of blockFrames, set as
                // its channel output, so renderBlock leaves that channel's floats there.
                taps[side][ch].reset(AudioBuffer::create(2, blockFrames));
                (side == 0 ? goingOn : fresh).channelOutputs[ch] = taps[side][ch].get();
            }
        // Interleaved stereo 16-bit output of one block, one array per renderer.
        int16_t frames[2][blockFrames * 2];
        // -1 means nothing has differed yet. A channel index names the first channel whose floats
        // differ, and songChannelCount stands for the mix.
        int differing = -1;
        for (int block = 0; block < comparedBlocks && differing < 0; ++block) {
            goingOn.renderBlock(frames[0]);
            fresh.renderBlock(frames[1]);
            for (int ch = 0; ch < songChannelCount && differing < 0; ++ch)
                for (int s = 0; s < 2; ++s)
                    if (std::memcmp(taps[0][ch]->channelData[s], taps[1][ch]->channelData[s],
                                    sizeof(float) * blockFrames) != 0)
                        differing = ch;
            // The mix is compared only once every channel has matched, so a difference is pinned
            // to the earliest place it shows.
            if (differing < 0 && std::memcmp(frames[0], frames[1], sizeof frames[0]) != 0)
                differing = songChannelCount;
        }
        // The message tells a differing channel apart from a differing mix.
        EXPECT_EQ(differing, -1) << "channel " << differing << " (" << songChannelCount
                                 << ": the mix) differs";
    }
}

} // namespace
} // namespace synth
