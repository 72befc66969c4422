// The stems tool end to end: files appear only complete, its folder is made, and a folder that
// refuses files is named with the system's reason.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "player/wav_file.h"
#include "support/program_run.h"

namespace synth {
namespace {

namespace fs = std::filesystem;

// Someone without special rights, so that folder permissions hold for the tool.
constexpr uid_t nobodyId = 65534;

// Each test gets a fresh folder from mkdtemp; TearDown restores permissions so remove_all can
// delete folders a test locked.
class StemsProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/stems-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // Rights return to the top folder first, because listing its subfolders needs read and
        // search rights on it.
        fs::permissions(dir, fs::perms::all, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_directory())
                fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    // Standard error goes to `dir`/stderr.txt; `asNobody` drops root's rights first.
    pid_t start(std::vector<std::string> args, bool asNobody = false)
    {
        // The child sends stdout to /dev/null and stderr to a file; when asked and running as
        // root, it changes group before user, since after setuid it could no longer change group,
        // and it exits 126 if either fails.
        return startProgram(STEMS_EXECUTABLE, std::move(args), dir, [this, asNobody] {
            ::freopen("/dev/null", "w", stdout);
            ::freopen((dir / "stderr.txt").c_str(), "w", stderr);
            if (asNobody && ::getuid() == 0 && (::setgid(nobodyId) != 0 || ::setuid(nobodyId) != 0))
                ::_exit(126);
        });
    }

    std::string err() const { return readFile(dir / "stderr.txt"); }

    // Every name in `folder`, recursively.
    std::vector<std::string> names(const fs::path& folder) const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            found.push_back(entry.path().lexically_relative(folder).string());
        return found;
    }

    fs::path dir;
};

TEST_F(StemsProcess, InterruptedRunLeavesNoFileBehind)
{
    // Writing the whole piece takes far longer than the moment given before the signal.
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        // Each signal gets its own output folder, so a file left by one run cannot hide in
        // another's check.
        const fs::path out = dir / ("out-" + std::to_string(signal));
        fs::create_directory(out);
        const pid_t pid = start({"-o", out.string(), "0-10"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(pid, signal);
        // 128 + signal means the tool died by that signal rather than exiting on its own.
        EXPECT_EQ(waitForExit(pid), 128 + signal) << err();
        // The folder must stay empty: a run cut short may leave no partial WAV.
        EXPECT_EQ(names(out), std::vector<std::string>{}) << "signal " << signal;
    }
}

TEST_F(StemsProcess, MissingFolderIsMadeWhenItsParentExists)
{
    const fs::path out = dir / "new";
    // The folder "new" does not exist yet; the tool has to make it.
    ASSERT_EQ(waitForExit(start({"--seconds", "0.05", "-o", out.string(), "2,4"})), 0) << err();
    EXPECT_EQ(names(out), (std::vector<std::string>{"stem-02.wav", "stem-04.wav"}));
    // 0.05 s rounds up to whole blocks, each counted in the header.
    const std::uintmax_t blocks =
        static_cast<std::uintmax_t>(0.05 * sampleRateHz / blockFrames) + 1;
    EXPECT_EQ(fs::file_size(out / "stem-04.wav"), wavHeaderBytes + blocks * blockBytes);

    const fs::path orphan = dir / "no-parent" / "new";
    // When the parent is missing the tool fails with 73, and the next check shows it makes only
    // the last folder, never the parents.
    EXPECT_EQ(waitForExit(start({"--seconds", "0.05", "-o", orphan.string(), "4"})), 73);
    EXPECT_EQ(err(),
              "stems: cannot make the folder " + orphan.string() + ": No such file or directory\n");
    EXPECT_FALSE(fs::exists(dir / "no-parent"));
}

TEST_F(StemsProcess, FolderThatRefusesFilesGivesTheReasonAndExit73)
{
    const fs::path out = dir / "locked";
    fs::create_directory(out);
    // Others keep read and search rights on the fixture folder so the unprivileged child can reach
    // `locked`, which nobody may write to.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // Running as nobody makes the folder permissions apply, which they would not for root.
    const int code = waitForExit(start({"--seconds", "0.05", "-o", out.string(), "4"}, true));
    EXPECT_EQ(code, 73);
    const std::string path = (out / "stem-04.wav").string();
    EXPECT_EQ(err(), "stems: cannot create " + path + ": its folder " + out.string() +
                         " is not writable (Permission denied)\n");
    EXPECT_EQ(names(out), std::vector<std::string>{});
}

TEST_F(StemsProcess, UsageEndsWithANewline)
{
    // An unknown option exits with 2, and its message is the first line of the usage text.
    EXPECT_EQ(waitForExit(start({"--no-such-option"})), 2);
    const std::string text = err();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("stems: unknown option '--no-such-option'\n", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
} // namespace synth
