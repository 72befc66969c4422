// Running one of our programs from a test: in a directory of its own, with HOME there, so that
// ALSA reads that directory's .asoundrc.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace synth {

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The 1-based line of `text` that holds the character at `offset`, as our programs count lines
// in their messages.
inline int lineAt(const std::string& text, std::size_t offset)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// An .asoundrc whose default device writes the raw frames it is given into `device`.
inline std::string fileDeviceConfig(const std::filesystem::path& device)
{
    return "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" + device.string() +
           "\"\n format \"raw\"\n}\n";
}

// Starts `program` with `args` in `dir` with HOME=`dir`; `prepare` runs in the child just
// before the program does (environment, redirections, limits).
inline pid_t startProgram(const char* program, std::vector<std::string> args,
                          const std::filesystem::path& dir, const std::function<void()>& prepare)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(127);
        ::setenv("HOME", dir.c_str(), 1);
        prepare();
        std::vector<char*> argv{const_cast<char*>(program)};
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the program; a death by signal counts as 128 + signal, as a shell says.
inline int waitForExit(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace synth
