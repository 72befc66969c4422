// The player program end to end: WAV export, its failure modes, and playback through ALSA.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "player/golden_render.h"
#include "player/sha256.h"
#include "player/wav_file.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

class PlayerProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/player-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the player in `dir` with HOME=`dir`, optionally under a file size limit; a nonzero
    // `threads` is handed over as PLAYER_THREADS.
    RunResult run(std::vector<std::string> args, rlim_t fileSizeLimit = RLIM_INFINITY,
                  int threads = 0)
    {
        const fs::path out = dir / "stdout.txt";
        const fs::path err = dir / "stderr.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.c_str()) != 0)
                ::_exit(127);
            ::setenv("HOME", dir.c_str(), 1);
            if (threads > 0)
                ::setenv("PLAYER_THREADS", std::to_string(threads).c_str(), 1);
            else
                ::unsetenv("PLAYER_THREADS");
            ::freopen(out.c_str(), "w", stdout);
            ::freopen(err.c_str(), "w", stderr);
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::vector<char*> argv{const_cast<char*>(PLAYER_EXECUTABLE)};
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(PLAYER_EXECUTABLE, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        RunResult result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readFile(out);
        result.err = readFile(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    std::vector<std::string> filesInDir() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path dir;
};

constexpr char wavModeLine[] = "\nWriting wav.\n";

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// One whole render per thread count and run mode: the samples never depend on either.
class ApprovedRender : public PlayerProcess, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Threads, ApprovedRender, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param);
                         });

TEST_P(ApprovedRender, WavModeWritesItReplacingALongerFile)
{
    writeFile(dir / "music.wav", std::string(wavImageBytes + 1000, 'x'));
    const RunResult result = run({"-wav"}, RLIM_INFINITY, GetParam());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_GE(result.out.size(), sizeof wavModeLine - 1);
    EXPECT_EQ(result.out.substr(result.out.size() - (sizeof wavModeLine - 1)), wavModeLine);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 6 + 2) << "six banner lines";

    const std::string wav = readFile(dir / "music.wav");
    ASSERT_EQ(wav.size(), wavImageBytes);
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
    const RunResult result = run({"-wav"}, 1 << 20);
    EXPECT_EQ(result.exitCode, exitWriteFailed);
    EXPECT_NE(result.err.find("cannot write music.wav"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(dir / "music.wav"), old);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"music.wav"});
}

TEST_F(PlayerProcess, MissingDirectoryIsReportedAsCannotCreate)
{
    // A vanished working directory refuses new files even to root.
    const fs::path gone = dir / "gone";
    fs::create_directory(gone);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0)
            ::_exit(127);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        ::execl(PLAYER_EXECUTABLE, PLAYER_EXECUTABLE, "-wav", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exitCannotCreate);
}

TEST_P(ApprovedRender, RealTimeModeDeliversItToTheDevice)
{
    const fs::path raw = dir / "device.raw";
    writeFile(dir / ".asoundrc", "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" +
                                     raw.string() + "\"\n format \"raw\"\n}\n");
    const RunResult played = run({}, RLIM_INFINITY, GetParam());
    // The exit code is the final position in frames, 9209088, of which the system keeps the low
    // byte.
    EXPECT_EQ(played.exitCode, 9209088 & 0xFF) << played.err;
    EXPECT_EQ(played.out.find(wavModeLine), std::string::npos);
    EXPECT_EQ(std::count(played.out.begin(), played.out.end(), '\n'), 6) << "only the banner";

    const std::string device = readFile(raw);
    ASSERT_EQ(device.size(), pieceDataBytes);
    const auto header = makeWavHeader(pieceDataBytes);
    const std::string asWav = std::string(header.begin(), header.end()) + device;
    EXPECT_EQ(Sha256::hex(bytesOf(asWav)), goldenSha256)
        << "the device received other samples than the approved WAV render";
}

TEST_F(PlayerProcess, RealTimeModeWithoutADeviceExitsWithOne)
{
    writeFile(dir / ".asoundrc", "pcm.!default {\n type hw\n card 42\n}\n");
    const RunResult result = run({});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot open the sound device"), std::string::npos) << result.err;
}

} // namespace
} // namespace synth
