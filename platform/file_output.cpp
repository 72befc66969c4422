// Whole-file replacement through a temporary file and rename.
#include "platform/file_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/interrupts.h"

namespace synth {

namespace {

// A zero-byte write sets errno to EIO so a caller's strerror(errno) describes the failure.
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

// The mode 0777 is further reduced by the umask; an existing directory counts as success.
bool makeFolder(const char* path, std::string& reason)
{
    if (::mkdir(path, 0777) == 0)
        return true;
    const int error = errno;
    struct stat existing {};
    if (error == EEXIST && ::stat(path, &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            return true;
        reason = "it exists and is not a folder";
        return false;
    }
    reason = std::strerror(error);
    return false;
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

// An unnamed file vanishes on close; a named temporary is dropped from interrupt cleanup and
// unlinked inside an InterruptBlock, so a signal never sees a stale path.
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
    const std::size_t slash = finalPath.rfind('/');
    // The folder of the final path: "out.wav" gives ".", "/out.wav" gives "/", "a/b/c.wav" gives
    // "a/b".
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : finalPath.substr(0, slash);
    // Found out now rather than after the whole render.
    struct stat existing {};
    if (::stat(finalPath.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        reason = "it is a directory";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        reason =
            std::string("its folder ") + folder + " is not writable (" + std::strerror(errno) + ")";
        return false;
    }

    // umask can only be read by setting it, so it is set and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // An unnamed file in the target folder, so the later link and rename stay on one file system.
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666 & ~mask);
    if (fd >= 0)
        return true;

    // A file system without unnamed files: a named one, removed by an interrupt.
    std::string pattern = finalPath + ".XXXXXX";
    // An interrupt between creating the file and registering it would leave it behind.
    InterruptBlock block;
    // mkstemp replaces the six X characters with a unique suffix.
    fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    temporaryPath = pattern;
    removeOnInterrupt(temporaryPath.c_str());
    ::fchmod(fd, 0666 & ~mask);
    return true;
}

bool ReplacingFile::linkUnnamed(std::string& reason)
{
    // Names the unnamed file finalPath.pid-attempt, such as "song.wav.4312-0", trying up to 100
    // suffixes while the name exists.
    const std::string descriptorPath = "/proc/self/fd/" + std::to_string(fd);
    // Names taken by other runs (or left by one that died in the moment between link and
    // rename) are skipped.
    constexpr int attempts = 100;
    int error = EEXIST;
    for (int attempt = 0; attempt < attempts && error == EEXIST; ++attempt) {
        const std::string name =
            finalPath + "." + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        InterruptBlock block;
        int linked =
            ::linkat(AT_FDCWD, descriptorPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc, the descriptor itself (needs a privilege most processes lack).
        if (linked != 0 && errno == ENOENT)
            linked = ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        // Once named, the file is registered so an interrupt before rename removes it.
        if (linked == 0) {
            temporaryPath = name;
            removeOnInterrupt(temporaryPath.c_str());
            return true;
        }
        error = errno;
    }
    reason = std::strerror(error);
    return false;
}

bool ReplacingFile::append(const void* data, std::size_t size, std::string& reason)
{
    // On failure errno is still the one set by writeAll, so strerror describes it.
    if (writeAll(fd, static_cast<const char*>(data), size))
        return true;
    reason = std::strerror(errno);
    return false;
}

bool ReplacingFile::commit(const void* data, std::size_t size, std::string& reason)
{
    // The final data is written and flushed to disk before the file gets its final name.
    const bool complete = writeAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    // Saved now, as linking and closing may overwrite errno.
    const int writeError = errno;
    // An unnamed file needs a name before it can be renamed over finalPath.
    if (complete && temporaryPath.empty() && !linkUnnamed(reason)) {
        discard();
        return false;
    }
    const bool closed = ::close(fd) == 0;
    fd = -1;
    if (!complete || !closed) {
        // A write failure reports the saved error; a failed close reports its own.
        reason = std::strerror(complete ? errno : writeError);
        discard();
        return false;
    }
    int renameError;
    {
        // The rename and the clearing of temporaryPath happen together under the block, so an
        // interrupt cannot unlink the finished file by its old name, and discard leaves it alone
        // afterwards.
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
