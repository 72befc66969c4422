// Whole-file replacement through a temporary file and rename.
#include "platform/file_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace synth {

namespace {

std::string temporarySibling(const char* path)
{
    return std::string(path) + ".XXXXXX";
}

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

FileWriteResult writeFileReplacing(const char* path, const void* data, std::size_t size,
                                   std::string& reason)
{
    // A file size limit must fail the write, not kill the process.
    std::signal(SIGXFSZ, SIG_IGN);

    std::string temporary = temporarySibling(path);
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return FileWriteResult::cannotCreate;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);

    const bool complete = writeAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !complete) {
        reason = std::strerror(complete ? errno : writeError);
        ::unlink(temporary.c_str());
        return FileWriteResult::writeFailed;
    }
    if (::rename(temporary.c_str(), path) != 0) {
        reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return FileWriteResult::cannotCreate;
    }
    return FileWriteResult::written;
}

} // namespace synth
