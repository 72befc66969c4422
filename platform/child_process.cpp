// POSIX process start-up with pipes; the parent-death signal is Linux's.
#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace synth {

namespace {

// Setting fd to -1 makes a second call a no-op, which lets stop and wait both run after
// closeInput.
void closeIfOpen(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Interrupted writes are retried and partial writes continued; a zero-byte write counts as failure
// so the loop cannot spin.
bool writeAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Shell-style status: a child killed by SIGKILL (9) gives 137; a status that is neither exit nor
// signal gives -1.
int statusOf(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

} // namespace

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const std::vector<std::string>& arguments, std::string& reason)
{
    // Close-on-exec everywhere, so that a later child never holds an earlier child's pipes
    // open and every child sees end-of-file when this process closes its end.
    int toChild[2];
    int fromChild[2];
    // If the second pipe fails, the first pair is closed so nothing leaks.
    if (::pipe2(toChild, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        reason = std::strerror(errno);
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, dup2 puts the pipe ends on descriptors 0 and 1 and clears close-on-exec there,
    // so only those copies survive exec; standard error is inherited.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals, and the listed ones return to their default
    // action, so a SIGPIPE ignored here by ignoreBrokenPipes is not ignored in the child.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Group 0 makes the child lead a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);

    // The pointers refer into arguments' strings, needed only during posix_spawn; argv[0] is used
    // as a path, as posix_spawn does not search PATH.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends were already closed above, so on failure only this process's ends remain to
    // close.
    if (error != 0) {
        pid = -1;
        reason = std::strerror(error);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        return false;
    }
    // Kept: the write end feeding the child's stdin and the read end of its stdout, the latter
    // made non-blocking next.
    input = toChild[1];
    output = fromChild[0];
    ::fcntl(output, F_SETFL, ::fcntl(output, F_GETFL) | O_NONBLOCK);
    return true;
}

bool ChildProcess::send(const void* data, std::size_t size)
{
    return writeAll(input, data, size);
}

void ChildProcess::closeInput()
{
    closeIfOpen(input);
}

long readWithoutWaiting(int fd, void* data, std::size_t size)
{
    // A read of 0 is end-of-file and maps to -1; EAGAIN or EWOULDBLOCK means no data yet and maps
    // to 0.
    while (true) {
        const ssize_t got = ::read(fd, data, size);
        if (got > 0)
            return static_cast<long>(got);
        if (got == 0)
            return -1;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

long ChildProcess::readAvailable(void* data, std::size_t size)
{
    return readWithoutWaiting(output, data, size);
}

void ChildProcess::stop()
{
    // The child is reaped after the kill so no zombie remains; pid -1 makes a repeat call skip it.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
    closeIfOpen(input);
    closeIfOpen(output);
}

int ChildProcess::wait()
{
    int status = 0;
    // With no child the status stays 0, which statusOf reads as a normal exit with code 0.
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
    closeIfOpen(input);
    closeIfOpen(output);
    return statusOf(status);
}

std::string ownProgramPath()
{
    char path[4096];
    // readlink does not add a terminating NUL, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    return std::string(path, static_cast<std::size_t>(length));
}

void ignoreBrokenPipes()
{
    // Writes to a closed pipe then fail with EPIPE, which writeAll reports as false.
    std::signal(SIGPIPE, SIG_IGN);
}

void endWithParent()
{
    // A parent that ended before this call leaves closed pipes behind, which end the child too.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

bool readWholeInput(std::string& bytes)
{
    char chunk[65536];
    // Reads until read returns 0, appending each chunk in order; interrupted reads are retried.
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got == 0)
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

bool writeOutput(const void* data, std::size_t size)
{
    return writeAll(STDOUT_FILENO, data, size);
}

void waitForReadable(const std::vector<int>& descriptors, int milliseconds)
{
    // Negative descriptors are skipped; the poll result is not checked, so readiness, timeout or a
    // signal all simply return.
    std::vector<pollfd> watched;
    for (int fd : descriptors)
        if (fd >= 0)
            watched.push_back(pollfd{fd, POLLIN, 0});
    ::poll(watched.data(), watched.size(), milliseconds);
}

} // namespace synth
