// Hostile song sources: the song compiler and the audition tool refuse each one the same way,
// at once, in one line naming the file and, where there is one, the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "support/program_run.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

// Each test works in its own temporary copy of the song sources, so a case can plant pipes,
// sockets and broken files without touching the source tree. The copy and everything a case leaves
// in it go away in TearDown.
class HostileSong : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the trailing XXXXXX of this array in place, so the array must be
        // writable, and the directory's name is read back from it after the call.
        char pattern[] = "/tmp/hostile-song-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        // `original` keeps the unedited song.yaml text, so firstChannelIs always edits a clean
        // song rather than the file a case may already have rewritten.
        fs::copy(SONG_SOURCE_DIR, dir / "song", fs::copy_options::recursive);
        original = readFile(songFile());
    }
    // remove_all also takes the FIFO, the socket and any output file a case left behind.
    void TearDown() override { fs::remove_all(dir); }

    fs::path songFile() const { return dir / "song" / "song.yaml"; }
    fs::path channels() const { return dir / "song" / "channels"; }

    // Makes the song name `channel` instead of its first channel file.
    void firstChannelIs(const std::string& channel)
    {
        // Only the first occurrence of "channels/lead.yaml" is replaced. The song text must
        // contain it for find to give a usable offset.
        std::string text = original;
        const std::string lead = "channels/lead.yaml";
        text.replace(text.find(lead), lead.size(), channel);
        writeFile(songFile(), text);
    }

    // `program` on the song; its exit status and standard error.
    std::pair<int, std::string> run(const char* program, const std::vector<std::string>& args)
    {
        // stderr goes to a file inside the temporary directory and stdout to /dev/null, so the
        // program's messages can be read back whole once it has exited.
        const fs::path err = dir / "stderr.txt";
        const pid_t pid = startProgram(program, args, dir, [&] {
            ::freopen("/dev/null", "w", stdout);
            ::freopen(err.c_str(), "w", stderr);
        });
        // The status is compared with each program's expected exit code, and the captured stderr
        // is checked line by line.
        const int status = waitForExit(pid);
        return {status, readFile(err)};
    }

    fs::path dir;
    std::string original;
};

TEST_F(HostileSong, EachIsRefusedAtOnceInOneLineBySongcAndAudition)
{
    const std::string song = songFile().string();
    const std::string arp = (channels() / "arp.yaml").string();
    // The line of the arp's file that holds `text`, so that the cases follow edits of the song.
    const auto arpLineOf = [&](const std::string& text) {
        // The arp file is read when this is called, and lineAt turns the offset of `text` into
        // that line's number.
        const std::string file = readFile(arp);
        return std::to_string(lineAt(file, file.find(text)));
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string where;   // the line starts with this
        const char* message; // and holds this
    };
    // The cases are built before any `make` runs, so arpLineOf reads the unedited arp file and the
    // expected line numbers match the source.
    const std::vector<Case> cases = {
        {"named pipe",
         [&] {
             ::mkfifo((channels() / "pipe.yaml").c_str(), 0644);
             // Opening a FIFO for reading would wait until some writer appears, which is why the
             // loop also checks that each run ends quickly.
             firstChannelIs("channels/pipe.yaml");
         },
         song + ":9: error: '", "pipe.yaml' is a named pipe (FIFO), not a regular file"},
        {"device", [&] { firstChannelIs("/dev/zero"); }, song + ":9: error: '",
         "/dev/zero' is a device, not a regular file"},
        {"directory",
         [&] {
             // The directory carries a .yaml name, so only its kind, not its extension, can refuse
             // it.
             fs::create_directory(channels() / "folder.yaml");
             firstChannelIs("channels/folder.yaml");
         },
         song + ":9: error: '", "folder.yaml' is a directory, not a file"},
        {"socket",
         [&] {
             // Binding a Unix socket creates the socket file at the path. Closing the descriptor
             // leaves that file in place for the song to name.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (channels() / "socket.yaml").string();
             // At most sun_path minus one characters are copied, so the zero-initialised address
             // always keeps a terminating NUL.
             path.copy(address.sun_path, sizeof address.sun_path - 1);
             ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
             ::close(fd);
             firstChannelIs("channels/socket.yaml");
         },
         song + ":9: error: '", "socket.yaml' is a socket, not a regular file"},
        {"oversized file",
         [&] {
             // The lead file's content plus one long comment line stays valid YAML, so only its
             // size can be refused. The message checks just the size's leading digit.
             writeFile(channels() / "huge.yaml",
                       readFile(channels() / "lead.yaml") + "# " + std::string(300000, 'x'));
             firstChannelIs("channels/huge.yaml");
         },
         song + ":9: error: '", "huge.yaml' is 3"},
        {"NUL byte",
         [&] {
             std::string text = original;
             text.insert(text.find("\nrowsPerPosition"), 1, '\0');
             writeFile(songFile(), text);
         },
         song + ":5: error: ", "NUL byte"},
        {"deep nesting", [&] { writeFile(songFile(), std::string(200000, '[') + "\n"); },
         song + ":", "nested too deep"},
        {"out-of-range value",
         [&] {
             std::string text = readFile(arp);
             const std::string from = "stage1Operator: 2 ";
             // The trailing space in `from` keeps the match off longer values that merely begin
             // with 2.
             text.replace(text.find(from), from.size(), "stage1Operator: 999 ");
             writeFile(arp, text);
         },
         arp + ":" + arpLineOf("stage1Operator: 2 ") + ": error: ",
         "stage1Operator is 999, outside 0..27"},
        {"unknown word",
         [&] {
             std::string text = readFile(arp);
             const std::string from = "waveform: triangle";
             // "sawtooth" is not among the accepted words, so the message names the choices
             // instead.
             text.replace(text.find(from), from.size(), "waveform: sawtooth");
             writeFile(arp, text);
         },
         arp + ":" + arpLineOf("waveform: triangle") + ": error: ",
         "waveform must be a number or one of raisedCosine"},
    };
    // A second pristine copy is taken before any case runs. Each case restores dir/song from it,
    // so a planted FIFO, socket or edit never reaches the next case.
    const std::string pristine = dir / "pristine";
    fs::copy(dir / "song", pristine, fs::copy_options::recursive);
    for (const Case& c : cases) {
        fs::remove_all(dir / "song");
        fs::copy(pristine, dir / "song", fs::copy_options::recursive);
        c.make();
        struct Program {
            const char* path;
            std::vector<std::string> args;
            int exitCode;
        };
        // Both programs get the same song. songc must exit with 1 and audition with 65.
        const Program programs[] = {
            {SONGC_EXECUTABLE, {song, (dir / "out.cpp").string()}, 1},
            {AUDITION_EXECUTABLE, {song, "--wav", (dir / "out.wav").string()}, 65},
        };
        for (const Program& program : programs) {
            const auto started = std::chrono::steady_clock::now();
            const auto [status, err] = run(program.path, program.args);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::string label = std::string(c.what) + ", " + program.path;
            EXPECT_EQ(status, program.exitCode) << label << ": " << err;
            // Exactly one newline means a single-line message with nothing printed after it.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << label << ": " << err;
            // rfind with position 0 returning 0 is a starts-with test on the captured stderr.
            EXPECT_EQ(err.rfind(c.where, 0), 0u) << label << ": " << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << label << ": " << err;
            // Refused, not waited on: a pipe or a device would otherwise never end.
            EXPECT_LT(seconds, 10) << label;
            // Neither program may leave an output file behind, since a refused song must produce
            // nothing.
            EXPECT_FALSE(fs::exists(dir / "out.cpp") || fs::exists(dir / "out.wav")) << label;
        }
    }
}

} // namespace
} // namespace synth
