// The player program end to end: WAV export, its failure modes, and playback through ALSA.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "player/golden_render.h"
#include "player/sha256.h"
#include "player/wav_file.h"
#include "support/program_run.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

// exitCode stays -1 until finish fills it from the player's exit; out and err hold what the run
// wrote to its two capture files.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Each test runs in its own fresh temporary directory, which is removed with all its contents
// afterwards.
class PlayerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern names the directory
        // it created.
        char pattern[] = "/tmp/player-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts the player in `dir` with HOME=`dir`, optionally under a file size limit; a nonzero
    // `threads` is handed over as PLAYER_THREADS. Standard error goes to `errorFd` if given.
    pid_t start(std::vector<std::string> args, rlim_t fileSizeLimit = RLIM_INFINITY,
                int threads = 0, int errorFd = -1)
    {
        // The lambda prepares the started program. Both variables are either set or explicitly
        // unset, so values from the test runner's own environment never reach the player.
        return startProgram(PLAYER_EXECUTABLE, std::move(args), dir, [&] {
            if (threads > 0)
                ::setenv("PLAYER_THREADS", std::to_string(threads).c_str(), 1);
            else
                ::unsetenv("PLAYER_THREADS");
            if (!playSeconds.empty())
                ::setenv("PLAYER_PLAY_SECONDS", playSeconds.c_str(), 1);
            else
                ::unsetenv("PLAYER_PLAY_SECONDS");
            ::freopen(outPath().c_str(), "w", stdout);
            // With errorFd, standard error goes to that descriptor and errPath is not written;
            // otherwise it is captured in errPath, just as standard output is in outPath.
            if (errorFd >= 0)
                ::dup2(errorFd, STDERR_FILENO);
            else
                ::freopen(errPath().c_str(), "w", stderr);
            // Soft and hard limits are set to the same value. RLIM_INFINITY leaves writes
            // unbounded, while a small limit makes writing a full render fail.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }

    // Waits for the player, then reads and deletes both capture files, so that filesInDir
    // afterwards lists only what the player itself left in dir.
    RunResult finish(pid_t pid)
    {
        RunResult result;
        result.exitCode = waitForExit(pid);
        result.out = readFile(outPath());
        result.err = readFile(errPath());
        fs::remove(outPath());
        fs::remove(errPath());
        return result;
    }

    RunResult run(std::vector<std::string> args, rlim_t fileSizeLimit = RLIM_INFINITY,
                  int threads = 0)
    {
        return finish(start(std::move(args), fileSizeLimit, threads));
    }

    fs::path outPath() const { return dir / "stdout.txt"; }
    fs::path errPath() const { return dir / "stderr.txt"; }

    // Entries come in directory order, which is unspecified; the tests only compare the result
    // with single-name lists.
    std::vector<std::string> filesInDir() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path dir;
    std::string playSeconds; // PLAYER_PLAY_SECONDS for the next start, if not empty
};

// sizeof counts the terminating null, so sizeof wavModeLine - 1 is the line's 14 characters.
constexpr char wavModeLine[] = "\nWriting wav.\n";

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// One whole render per thread count and run mode: the samples never depend on either.
class ApprovedRender : public PlayerProcess, public ::testing::WithParamInterface<int> {};

// Runs each ApprovedRender test with 1, 2 and 3 render threads, and names each case by its count.
INSTANTIATE_TEST_SUITE_P(Threads, ApprovedRender, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param);
                         });

TEST_P(ApprovedRender, WavModeWritesItReplacingALongerFile)
{
    // The old file is 1000 bytes longer than a render. A size of exactly wavImageBytes afterwards
    // therefore shows the file was replaced, not overwritten in place with its tail left behind.
    writeFile(dir / "music.wav", std::string(wavImageBytes + 1000, 'x'));
    const RunResult result = run({"-wav"}, RLIM_INFINITY, GetParam());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_GE(result.out.size(), sizeof wavModeLine - 1);
    EXPECT_EQ(result.out.substr(result.out.size() - (sizeof wavModeLine - 1)), wavModeLine);
    // Eight newlines: six from the banner plus the two in wavModeLine.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 6 + 2) << "six banner lines";

    const std::string wav = readFile(dir / "music.wav");
    ASSERT_EQ(wav.size(), wavImageBytes);
    // The file must open with the header for pieceDataBytes of samples; the hash below then covers
    // the header and the samples together.
    const auto header = makeWavHeader(pieceDataBytes);
    EXPECT_EQ(
        wav.compare(0, header.size(), reinterpret_cast<const char*>(header.data()), header.size()),
        0);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"music.wav"})
        << "no temporary file left behind";
    EXPECT_EQ(Sha256::hex(bytesOf(wav)), goldenSha256)
        << "the rendered piece changed; if that is intended, pin the new hash with a reason";
}

TEST_F(PlayerProcess, WriteFailureKeepsTheOldFileAndFails)
{
    const std::string old = "an earlier render";
    writeFile(dir / "music.wav", old);
    // A limit of 1 << 20 bytes, 1048576, is far below a full render, so writing music.wav fails.
    const RunResult result = run({"-wav"}, 1 << 20);
    EXPECT_EQ(result.exitCode, exitWriteFailed);
    EXPECT_NE(result.err.find("cannot write music.wav"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(dir / "music.wav"), old);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"music.wav"});
}

TEST_F(PlayerProcess, MusicWavThatIsADirectoryIsRefusedBeforeRendering)
{
    // The directory must still be empty afterwards, so the player refused without writing anything
    // into it.
    fs::create_directory(dir / "music.wav");
    const RunResult result = run({"-wav"});
    EXPECT_EQ(result.exitCode, exitCannotCreate);
    EXPECT_EQ(result.err, "player: cannot create music.wav: it is a directory\n");
    EXPECT_TRUE(fs::is_empty(dir / "music.wav"));
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"music.wav"});
}

TEST_F(PlayerProcess, MissingDirectoryIsReportedAsCannotCreate)
{
    // A vanished working directory refuses new files even to root.
    const fs::path gone = dir / "gone";
    fs::create_directory(gone);
    // Forked by hand rather than through start. The child must enter the directory and remove it
    // before exec, which leaves the player with a working directory that no longer exists.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 127 marks a failed setup or exec, kept distinct from exitCannotCreate.
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0)
            ::_exit(127);
        // Output goes to /dev/null because no capture file can be created in the removed
        // directory.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        ::execl(PLAYER_EXECUTABLE, PLAYER_EXECUTABLE, "-wav", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The player must exit normally rather than by a signal, and with exitCannotCreate.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exitCannotCreate);
}

// Polls until `ready` holds, for at most a minute.
template <typename Condition> bool waitFor(Condition ready)
{
    // 6000 polls 10 ms apart give the one-minute bound; false means the condition never held.
    for (int i = 0; i < 6000; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class InterruptedWavMode : public PlayerProcess, public ::testing::WithParamInterface<int> {};

// Both catchable and uncatchable signals are tried; sigabbrev_np names each case by its
// abbreviation, such as INT or KILL.
INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWavMode,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_P(InterruptedWavMode, LeavesNoTemporaryFileAndTheOldRenderUntouched)
{
    const std::string old = "an earlier render";
    writeFile(dir / "music.wav", old);
    // Started rather than run, so the test can signal the player while it renders.
    const pid_t pid = start({"-wav"}, RLIM_INFINITY, 2);
    // Interrupted once the new file exists and rendering has begun. It has no name, so even
    // SIGKILL, which nothing can catch, leaves nothing behind.
    const bool rendering =
        waitFor([&] { return readFile(outPath()).find(wavModeLine) != std::string::npos; });
    // The extra 300 ms lets rendering get under way past the Writing wav line before the signal is
    // sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, GetParam());
    // finish runs before the assertion on rendering, so the child is reaped even when waiting
    // timed out.
    const RunResult result = finish(pid);
    ASSERT_TRUE(rendering);
    // 128 plus the signal number: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP and 137 for
    // SIGKILL.
    EXPECT_EQ(result.exitCode, 128 + GetParam()) << result.err;
    EXPECT_EQ(readFile(dir / "music.wav"), old);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"music.wav"});
}

TEST_F(PlayerProcess, InterruptedPlaybackStopsAndEndsTheProgressLine)
{
    const fs::path raw = dir / "device.raw";
    // HOME is dir, so this .asoundrc selects the device the player plays to, and that device
    // writes into device.raw.
    writeFile(dir / ".asoundrc", fileDeviceConfig(raw));
    // Progress is only drawn on a terminal.
    int terminal = -1;
    int playerSide = -1;
    ASSERT_EQ(::openpty(&terminal, &playerSide, nullptr, nullptr, nullptr), 0);
    // The pty's player side becomes the child's standard error. The parent closes its copy and
    // reads the other side without blocking, so readTerminal returns as soon as nothing is
    // pending.
    const pid_t pid = start({}, RLIM_INFINITY, 2, playerSide);
    ::close(playerSide);
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::string shown;
    auto readTerminal = [&] {
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(terminal, chunk, sizeof chunk)) > 0)
            shown.append(chunk, static_cast<std::size_t>(got));
    };
    // ALSA's null device takes frames without ever starting; the position shown follows what it
    // took all the same.
    constexpr std::uintmax_t twoSecondsBytes = 2 * 44100 * 4;
    // Playing counts as proven once the device file holds more than two seconds, 2 × 44100 frames
    // × 4 bytes = 352800 bytes. A progress line must also have been drawn, with its position,
    // after the nine characters of the carriage return and "Playing ", no longer reading 0:00.0.
    const bool playing = waitFor([&] {
        readTerminal();
        return fs::exists(raw) && fs::file_size(raw) > twoSecondsBytes &&
               shown.rfind("\rPlaying ") != std::string::npos &&
               shown.compare(shown.rfind("\rPlaying ") + 9, 6, "0:00.0") != 0;
    });
    ::kill(pid, SIGINT);
    const RunResult result = finish(pid);
    // Collects whatever the player printed while shutting down, so the last character seen is its
    // final one.
    readTerminal();
    ::close(terminal);

    ASSERT_TRUE(playing);
    EXPECT_EQ(result.exitCode, 128 + SIGINT);
    EXPECT_NE(shown.find("Playing"), std::string::npos) << shown;
    ASSERT_FALSE(shown.empty());
    // A final newline shows that the interrupted player closed its progress line.
    EXPECT_EQ(shown.back(), '\n') << "the progress line is left open: " << shown;
    EXPECT_LT(fs::file_size(raw), pieceDataBytes) << "playback went on after the interrupt";
}

TEST_P(ApprovedRender, RealTimeModeDeliversItToTheDevice)
{
    const fs::path raw = dir / "device.raw";
    writeFile(dir / ".asoundrc", fileDeviceConfig(raw));
    // 9209088 is 35973 whole blocks of 256 frames, so its low byte, and with it the expected exit
    // code, is 0.
    const RunResult played = run({}, RLIM_INFINITY, GetParam());
    // The exit code is the final position in frames, 9209088, of which the system keeps the low
    // byte.
    EXPECT_EQ(played.exitCode, 9209088 & 0xFF) << played.err;
    // Real-time mode prints no Writing wav line, only the six banner lines.
    EXPECT_EQ(played.out.find(wavModeLine), std::string::npos);
    EXPECT_EQ(std::count(played.out.begin(), played.out.end(), '\n'), 6) << "only the banner";

    const std::string device = readFile(raw);
    // The device must receive exactly the piece's samples. With the WAV header put in front, they
    // must hash to the same golden value as the WAV render.
    ASSERT_EQ(device.size(), pieceDataBytes);
    const auto header = makeWavHeader(pieceDataBytes);
    const std::string asWav = std::string(header.begin(), header.end()) + device;
    EXPECT_EQ(Sha256::hex(bytesOf(asWav)), goldenSha256)
        << "the device received other samples than the approved WAV render";
}

TEST_F(PlayerProcess, RealTimeModePlaysOnlyTheOpeningWhenAsked)
{
    const fs::path raw = dir / "device.raw";
    writeFile(dir / ".asoundrc", fileDeviceConfig(raw));
    // 21 seconds is 926100 frames, which is 3617.6 blocks of 256, rounded up to 3618 blocks or
    // 926208 frames. At four bytes a frame, the device gets 3704832 bytes.
    playSeconds = "21";
    const RunResult played = run({}, RLIM_INFINITY, 2);
    // 21 seconds are covered by 3618 blocks; the position's low byte is 0.
    EXPECT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(fs::file_size(raw), 3618u * 256u * 4u);
}

TEST_F(PlayerProcess, DeviceThatFailsWhilePlayingEndsWith74)
{
    // The file plugin opens its file on the first write, after the device was opened.
    writeFile(dir / ".asoundrc", fileDeviceConfig("/proc/no-such-folder/device.raw"));
    playSeconds = "40";
    const RunResult result = run({}, RLIM_INFINITY, 2);
    // The failure must give 74 and exactly one error line; rfind from position 0 matches only when
    // that line starts with the fixed prefix.
    EXPECT_EQ(result.exitCode, 74);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.err.rfind("player: the sound device failed: ", 0), 0u) << result.err;
}

TEST_F(PlayerProcess, RealTimeModeWithoutADeviceExitsWithOne)
{
    // The default device points at hardware card 42, which the test expects to be absent, so
    // opening fails and the player exits with 1.
    writeFile(dir / ".asoundrc", "pcm.!default {\n type hw\n card 42\n}\n");
    const RunResult result = run({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot open the sound device"), std::string::npos) << result.err;
}

} // namespace
} // namespace synth
