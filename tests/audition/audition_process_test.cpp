// The audition tool end to end: exact excerpts, picking up saved changes while playing through
// ALSA's file plugin, and what it says about bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "player/golden_render.h"
#include "player/sha256.h"
#include "player/song_tables.h"
#include "player/wav_file.h"
#include "support/program_run.h"
#include "tools/audition/excerpt_renderer.h"
#include "tools/stems/stem_renderer.h"

namespace synth {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr std::size_t bytesPerBlock = blockBytes;

// Written beside and renamed into place, as editors save.
void saveFile(const fs::path& path, const std::string& content)
{
    // The rename replaces the file in one step, so a watcher never reads a half-written save.
    const fs::path temporary = path.string() + ".saving";
    std::ofstream(temporary, std::ios::binary) << content;
    fs::rename(temporary, path);
}

// `text` with its one `from` replaced; the 1-based line of the change goes to `line`.
std::string replaced(const std::string& text, const std::string& from, const std::string& to,
                     int* line = nullptr)
{
    // A missing `from` records a failure and leaves the text unchanged, so the test goes on to
    // fail on its result.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos)
        return text;
    if (line != nullptr)
        *line = lineAt(text, at);
    return text.substr(0, at) + to + text.substr(at + from.size());
}

std::string wavData(const std::string& wav)
{
    // Strips the WAV header to leave the PCM frames; a file shorter than a header gives an empty
    // string.
    return wav.size() < wavHeaderBytes ? std::string() : wav.substr(wavHeaderBytes);
}

// Byte offset in the PCM data of the first block of `position`, from its starting block index.
std::size_t blockOffset(int position)
{
    return static_cast<std::size_t>(positionBlocks()[static_cast<std::size_t>(position)]) *
           bytesPerBlock;
}

struct RunResult {
    int exitCode = -1;
    std::string err;
};

class AuditionProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X's in place, giving each test its own folder, which also serves as
        // HOME.
        char pattern[] = "/tmp/audition-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // Edits go to this copy, never to the song's sources.
        fs::copy(SONG_SOURCE_DIR, dir / "song", fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path song() const { return dir / "song" / "song.yaml"; }
    fs::path kick() const { return dir / "song" / "channels" / "kick.yaml"; }

    // Starts the tool in `dir` with HOME=`dir`; standard error goes to `dir`/stderr.txt.
    pid_t start(std::vector<std::string> args)
    {
        // In the child, standard output is discarded and standard error goes to the file finish
        // reads.
        return startProgram(AUDITION_EXECUTABLE, std::move(args), dir, [this] {
            ::freopen("/dev/null", "w", stdout);
            ::freopen(errPath().c_str(), "w", stderr);
        });
    }

    RunResult finish(pid_t pid)
    {
        RunResult result;
        result.exitCode = waitForExit(pid);
        result.err = readFile(errPath());
        return result;
    }

    RunResult run(std::vector<std::string> args) { return finish(start(std::move(args))); }

    fs::path errPath() const { return dir / "stderr.txt"; }

    fs::path dir;
};

// Waits up to `seconds` for `ready`, looking every 100 ms.
template <typename Condition> bool waitFor(double seconds, Condition ready)
{
    // The condition is tested before the first sleep, and false is returned only once the deadline
    // has passed.
    const auto end = steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

TEST_F(AuditionProcess, WavOutputIsThePlayersRenderWholeOrInPartAndSoloIsTheStem)
{
    // The whole piece must match the player's golden hash byte for byte.
    ASSERT_EQ(run({song().string(), "--wav", "whole.wav"}).exitCode, 0);
    const std::string whole = readFile(dir / "whole.wav");
    EXPECT_EQ(Sha256::hex(std::vector<uint8_t>(whole.begin(), whole.end())), goldenSha256);

    // The breakdown, rendered after everything before it: the same frames as in the piece.
    ASSERT_EQ(run({song().string(), "--from", "9", "--to", "10", "--wav", "excerpt.wav"}).exitCode,
              0);
    const std::string excerpt = wavData(readFile(dir / "excerpt.wav"));
    // --from 9 --to 10 includes both positions, so the excerpt runs from the start of 9 to the
    // start of 11.
    ASSERT_EQ(excerpt.size(), blockOffset(11) - blockOffset(9));
    EXPECT_TRUE(excerpt == wavData(whole).substr(blockOffset(9), excerpt.size()));

    // Cold, the same span starts without what came before, so it sounds otherwise.
    ASSERT_EQ(
        run({song().string(), "--from", "9", "--to", "10", "--cold", "--wav", "cold.wav"}).exitCode,
        0);
    const std::string cold = wavData(readFile(dir / "cold.wav"));
    EXPECT_EQ(cold.size(), excerpt.size());
    EXPECT_FALSE(cold == excerpt);

    // The kick alone over positions 1-2 is its stem.
    ASSERT_EQ(run({song().string(), "--from", "1", "--to", "2", "--solo", "4", "--wav", "kick.wav"})
                  .exitCode,
              0);
    const std::string kickAlone = wavData(readFile(dir / "kick.wav"));
    // The stem is rendered from block 0 through the end of position 2, so the kick carries the
    // state of position 0 into position 1, as the tool does.
    static BlockRenderer renderer(songTables);
    StemRenderer stems(renderer);
    std::string stem;
    std::vector<int16_t> frames(blockFrames * 2);
    for (int32_t block = 0; block < positionBlocks()[3]; ++block) {
        stems.renderBlock(frames.data());
        stems.channelsToPcm({4}, frames.data());
        stem.append(reinterpret_cast<const char*>(frames.data()), bytesPerBlock);
    }
    ASSERT_EQ(kickAlone.size(), blockOffset(3) - blockOffset(1));
    EXPECT_TRUE(kickAlone == stem.substr(blockOffset(1)));
    // The kick alone differs from the full mix over the same span.
    EXPECT_FALSE(kickAlone == wavData(whole).substr(blockOffset(1), kickAlone.size()));
}

TEST_F(AuditionProcess, SavedChangeIsHeardFromTheLoopStartAndABrokenOneKeepsTheOldVersion)
{
    // What the looped position sounds like the first time round, before and after the change.
    const std::string original = readFile(kick());
    // The change must make the looped position sound different, which the check on before and
    // after below confirms.
    const std::string changed = replaced(original, "decayTime: 0.25", "decayTime: 0.2");
    const fs::path changedSong = dir / "changed";
    fs::copy(dir / "song", changedSong, fs::copy_options::recursive);
    saveFile(changedSong / "channels" / "kick.yaml", changed);
    const std::vector<std::string> span{"--from", "2", "--to", "2", "--wav"};
    auto args = [&span](const fs::path& songFile, const char* wav) {
        std::vector<std::string> all{songFile.string()};
        all.insert(all.end(), span.begin(), span.end());
        all.push_back(wav);
        return all;
    };
    ASSERT_EQ(run(args(song(), "before.wav")).exitCode, 0);
    ASSERT_EQ(run(args(changedSong / "song.yaml", "after.wav")).exitCode, 0);
    const std::string before = wavData(readFile(dir / "before.wav"));
    const std::string after = wavData(readFile(dir / "after.wav"));
    ASSERT_FALSE(before == after);

    // ALSA reads .asoundrc from HOME, which is the test folder, so playback is written to
    // device.raw.
    writeFile(dir / ".asoundrc", fileDeviceConfig(dir / "device.raw"));
    const pid_t pid = start({song().string(), "--from", "2", "--loop", "--watch"});
    auto device = [this] { return readFile(dir / "device.raw"); };
    auto deviceSize = [this] {
        std::error_code missing;
        const auto size = fs::file_size(dir / "device.raw", missing);
        return missing ? 0 : static_cast<std::size_t>(size);
    };
    // The save waits until more than one full pass has been written, so the first time round stays
    // unchanged.
    const bool firstPass = waitFor(60, [&] { return deviceSize() > before.size(); });
    saveFile(kick(), changed);
    // Heard once the changed version's position, after its first (crossfaded) block, shows up.
    const std::string changedPass = after.substr(bytesPerBlock);
    std::size_t takeover = std::string::npos;
    const bool tookOver = waitFor(60, [&] {
        // The first 16 blocks of the changed pass, found anywhere in what was played, mark the
        // takeover.
        takeover = device().find(changedPass.substr(0, 16 * bytesPerBlock));
        return takeover != std::string::npos;
    });

    int brokenLine = 0;
    // A misspelt key is a broken save; its line goes into the expected error prefix.
    saveFile(kick(), replaced(changed, "decayShape: 0.45", "decayShap: 0.45", &brokenLine));
    const std::string expectedError =
        kick().string() + ":" + std::to_string(brokenLine) + ": error: ";
    const bool reported =
        waitFor(20, [&] { return readFile(errPath()).find(expectedError) != std::string::npos; });
    const std::size_t atReport = deviceSize();
    // Playing on means more than two passes' worth of sound after the error was reported.
    const bool playsOn = waitFor(30, [&] { return deviceSize() > atReport + 2 * after.size(); });
    ::kill(pid, SIGINT);
    const RunResult result = finish(pid);

    ASSERT_TRUE(firstPass);
    ASSERT_TRUE(tookOver);
    EXPECT_NE(result.err.find("audition: version 2 renders kick from the start, the others go on "
                              "as they were"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(reported) << result.err;
    EXPECT_TRUE(playsOn);
    // An interrupted tool exits with 128 plus the signal number.
    EXPECT_EQ(result.exitCode, 128 + SIGINT);
    const std::string played = device();
    EXPECT_TRUE(played.substr(0, before.size()) == before) << "the first time round is exact";
    // The new version starts on a block boundary and only after the first pass has ended.
    EXPECT_EQ(takeover % bytesPerBlock, 0u);
    EXPECT_GT(takeover, before.size());
    EXPECT_TRUE(played.substr(takeover, changedPass.size()) == changedPass)
        << "the changed version plays its whole first time round";
}

TEST_F(AuditionProcess, LateChangeComesBackExactFromTheCopyWaitingAtItsPosition)
{
    // A note of the lead's climax, which only position 13 plays.
    const fs::path leadFile = dir / "song" / "channels" / "lead.yaml";
    const std::string original = readFile(leadFile);
    // Changing one note's velocity in position 13 changes nothing before that position.
    const std::string changed =
        replaced(original, "    0     D-6 120 7   out.gain1=", "    0     D-6 110 7   out.gain1=");
    const fs::path changedSong = dir / "changed";
    fs::copy(dir / "song", changedSong, fs::copy_options::recursive);
    saveFile(changedSong / "channels" / "lead.yaml", changed);
    ASSERT_EQ(run({(changedSong / "song.yaml").string(), "--from", "13", "--to", "13", "--wav",
                   "after.wav"})
                  .exitCode,
              0);
    const std::string after = wavData(readFile(dir / "after.wav"));

    writeFile(dir / ".asoundrc", fileDeviceConfig(dir / "device.raw"));
    const pid_t pid = start({song().string(), "--from", "13", "--loop", "--watch"});
    auto device = [this] { return readFile(dir / "device.raw"); };
    const bool sounding = waitFor(300, [&] { return !device().empty(); });
    saveFile(leadFile, changed);
    const std::string changedPass = after.substr(bytesPerBlock);
    std::size_t takeover = std::string::npos;
    // The wait lasts until the whole changed pass has been written, not only its opening blocks.
    const bool tookOver = waitFor(600, [&] {
        const std::string played = device();
        takeover = played.find(changedPass.substr(0, 16 * bytesPerBlock));
        return takeover != std::string::npos && played.size() >= takeover + changedPass.size();
    });
    ::kill(pid, SIGINT);
    const RunResult result = finish(pid);

    ASSERT_TRUE(sounding);
    ASSERT_TRUE(tookOver) << result.err;
    EXPECT_NE(result.err.find("audition: version 2 changes lead from position 13; it "),
              std::string::npos)
        << result.err;
    // Whether the copy at position 13 was made before or after the save, the version goes on
    // from it rather than from the start.
    EXPECT_EQ(result.err.find("renders from the start"), std::string::npos) << result.err;
    // The changed version replaces whole blocks, never part of one.
    EXPECT_EQ(takeover % bytesPerBlock, 0u);
    EXPECT_TRUE(device().substr(takeover, changedPass.size()) == changedPass)
        << "the changed version is exact over its whole first time round";
}

TEST_F(AuditionProcess, DeviceThatFailsWhilePlayingEndsWith74)
{
    // The file plugin opens its file on the first write, after the device was opened.
    writeFile(dir / ".asoundrc", fileDeviceConfig("/proc/no-such-folder/device.raw"));
    const RunResult result = run({song().string(), "--to", "0"});
    EXPECT_EQ(result.exitCode, 74);
    // Exactly one line is written to standard error.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("audition: the sound device failed: ", 0), 0u) << result.err;
}

TEST_F(AuditionProcess, BadInputGetsOneLineAndAnExitCodeAndWritesNothing)
{
    struct Case {
        const char* what;
        const char* edit;   // text in kick.yaml to break, or null
        const char* broken; // what it becomes
        std::vector<std::string> args;
        int exitCode;
        const char* message; // expected in the line; with an edit, after "kick.yaml:LINE: error: "
    };
    const std::string songFile = (dir / "song" / "song.yaml").string();
    const std::vector<Case> cases = {
        {"missing file", nullptr, nullptr, {(dir / "none.yaml").string()}, 65, "cannot read"},
        {"YAML syntax", "decayTime: 0.25", "decayTime: [0.25", {songFile}, 65, "not found"},
        {"unknown module", "type: waveshaper", "type: waveshapr", {songFile}, 65, "waveshapr"},
        {"unknown parameter", "decayShape: 0.45", "decayShap: 0.45", {songFile}, 65, "decayShap"},
        {"position outside", nullptr, nullptr, {songFile, "--from", "18"}, 2, "0-17"},
        {"--from after --to",
         nullptr,
         nullptr,
         {songFile, "--from", "10", "--to", "9"},
         2,
         "--from 10 comes after --to 9"},
        {"unknown channel",
         nullptr,
         nullptr,
         {songFile, "--solo", "0,11"},
         2,
         "channel 11 does not exist"},
        {"unknown option", nullptr, nullptr, {songFile, "--tempo", "3"}, 2, "'--tempo'"},
        {"WAV and loop", nullptr, nullptr, {songFile, "--loop"}, 2, "--loop"},
        {"unwritable WAV",
         nullptr,
         nullptr,
         {songFile, "--to", "0", "--wav", "none/x.wav"},
         73,
         "cannot create"},
    };
    const std::string original = readFile(kick());
    for (const Case& c : cases) {
        int line = 0;
        // Each case starts from the original kick.yaml, or from it with one edit.
        saveFile(kick(), c.edit ? replaced(original, c.edit, c.broken, &line) : original);
        std::vector<std::string> args = c.args;
        // Cases without --wav get one, so no case plays sound; "WAV and loop" is thus --loop
        // together with --wav.
        if (std::find(args.begin(), args.end(), "--wav") == args.end())
            args.insert(args.end(), {"--wav", "out.wav"});
        const RunResult result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.what << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
            << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
        if (c.edit != nullptr) {
            // The parser places a syntax error where it notices it, later than the edit.
            const bool syntax = std::string(c.what) == "YAML syntax";
            const std::string where =
                kick().string() + ":" + (syntax ? "" : std::to_string(line) + ": error: ");
            EXPECT_EQ(result.err.rfind(where, 0), 0u) << c.what << ": " << result.err;
        }
        EXPECT_FALSE(fs::exists(dir / "out.wav")) << c.what;
        // Only the song folder and stderr.txt remain: no WAV, no part of one, nothing else.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
            << c.what << ": only the song and stderr.txt";
    }
}

} // namespace
} // namespace synth
