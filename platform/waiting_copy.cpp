// Waiting copies over fork and Unix-domain sockets; the parent-death signal is Linux's.
#include "platform/waiting_copy.h"

#include "platform/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace synth {

namespace {

// This is the backlog passed to listen.
constexpr int pendingConnections = 8;

// The struct is zeroed first. The path fails when it and its terminating null would not fit in
// sun_path.
bool addressOf(const std::string& path, sockaddr_un& address)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A copy must not keep its parent's pipes open: the tool reads their end as the parent's.
void detachStandardStreams()
{
    // Standard error is left in place, so a copy can still report problems.
    const int nothing = ::open("/dev/null", O_RDWR);
    if (nothing < 0)
        return;
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(nothing, STDOUT_FILENO);
    ::close(nothing);
}

} // namespace

// The waiting copy never returns; only the per-connection copies forked inside the loop return
// true.
bool forkWaitingCopy(const std::string& path)
{
    sockaddr_un address;
    if (!addressOf(path, address))
        return false;
    // The caller gets a pid, or -1 when fork fails, and returns false either way; only the child
    // goes on.
    const pid_t waiting = ::fork();
    if (waiting != 0)
        return false;

    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    detachStandardStreams();
    // Copies that have finished are reaped by the system.
    std::signal(SIGCHLD, SIG_IGN);
    // SOCK_CLOEXEC keeps the listener from passing into programs that a copy starts with exec.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bound under a temporary name and renamed, so that a connection never meets a socket
    // that does not listen yet.
    const std::string binding = path + ".binding";
    // Any failure here ends the waiting copy with status 0 before it accepts anything.
    sockaddr_un bound;
    if (listener < 0 || !addressOf(binding, bound) ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
        ::listen(listener, pendingConnections) != 0 || ::rename(binding.c_str(), path.c_str()) != 0)
        ::_exit(0);
    while (true) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // An interrupted accept or a peer that gave up is retried; any other error ends the
            // waiting copy.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            ::_exit(0);
        }
        // If this fork fails, the connection is just closed and the loop accepts the next one.
        const pid_t copy = ::fork();
        if (copy == 0) {
            ::close(listener);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Ignoring SIGCHLD is inherited and would keep this copy's own waits from collecting a
            // child's status, so the default is restored.
            std::signal(SIGCHLD, SIG_DFL);
            ::dup2(connection, STDIN_FILENO);
            ::dup2(connection, STDOUT_FILENO);
            ::close(connection);
            return true;
        }
        ::close(connection);
    }
}

WaitingCopyLink::~WaitingCopyLink()
{
    close();
}

// The earlier connection is closed first, so connecting again does not leak a descriptor.
bool WaitingCopyLink::connect(const std::string& path, std::string& reason)
{
    close();
    sockaddr_un address;
    if (!addressOf(path, address)) {
        reason = "the path is too long for a socket";
        return false;
    }
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is read before close() can change it; it may come from socket() or connect().
        reason = std::strerror(errno);
        close();
        return false;
    }
    return true;
}

// After the last byte, the write side is shut down so the copy reads the end of its input. The
// descriptor is then made non-blocking for readAvailable.
bool WaitingCopyLink::sendAll(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // With MSG_NOSIGNAL, a copy that has gone gives an error instead of SIGPIPE ending this
        // process.
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    ::shutdown(fd, SHUT_WR);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return true;
}

long WaitingCopyLink::readAvailable(void* data, std::size_t size)
{
    return readWithoutWaiting(fd, data, size);
}

void WaitingCopyLink::close()
{
    // Resetting fd to -1 makes a second close, as from the destructor, do nothing.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

std::string makePrivateFolder(const char* prefix, std::string& reason)
{
    // TMPDIR is used only when it is set and non-empty; otherwise /tmp.
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp fills in the six X characters in place and creates the folder with mode 0700, so
    // pattern then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        reason = std::strerror(errno);
        return {};
    }
    return pattern;
}

void removeFolder(const std::string& folder)
{
    // unlink cannot remove a subfolder, so a folder that holds one stays, because rmdir then
    // fails.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlink((folder + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

} // namespace synth
