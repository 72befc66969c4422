// Whole-file replacement through a temporary file and rename.
#include "platform/file_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/interrupts.h"

namespace synth {

namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

ReplacingFile::~ReplacingFile()
{
    discard();
}

void ReplacingFile::discard()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (temporaryPath.empty())
        return;
    InterruptBlock block;
    removeOnInterrupt(nullptr);
    ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

bool ReplacingFile::create(const char* path, std::string& reason)
{
    // A file size limit must fail the write, not kill the process.
    std::signal(SIGXFSZ, SIG_IGN);

    finalPath = path;
    std::string pattern = finalPath + ".XXXXXX";
    // An interrupt between creating the file and registering it would leave it behind.
    InterruptBlock block;
    fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    temporaryPath = pattern;
    removeOnInterrupt(temporaryPath.c_str());
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return true;
}

bool ReplacingFile::append(const void* data, std::size_t size, std::string& reason)
{
    if (writeAll(fd, static_cast<const char*>(data), size))
        return true;
    reason = std::strerror(errno);
    return false;
}

bool ReplacingFile::commit(const void* data, std::size_t size, std::string& reason)
{
    const bool complete = writeAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    fd = -1;
    if (!complete || !closed) {
        reason = std::strerror(complete ? errno : writeError);
        discard();
        return false;
    }
    int renameError;
    {
        InterruptBlock block;
        if (::rename(temporaryPath.c_str(), finalPath.c_str()) == 0) {
            removeOnInterrupt(nullptr);
            temporaryPath.clear();
            return true;
        }
        renameError = errno;
    }
    reason = std::strerror(renameError);
    discard();
    return false;
}

} // namespace synth
