// Whole-file replacement on Windows: a temporary file beside the final one, moved over it with
// MoveFileExA once complete.
#include "platform/file_output.h"

#include <windows.h>

#include "platform/interrupts.h"

namespace synth {

namespace {

// WriteFile takes a 32-bit count; larger writes go in pieces of this size.
constexpr std::size_t largestWrite = std::size_t{1} << 30;
// Temporary names tried before giving up, should others of this process's number exist.
constexpr int temporaryNameAttempts = 100;

HANDLE handleOf(void* handle)
{
    return static_cast<HANDLE>(handle);
}

// Drops trailing newlines, carriage returns, spaces and periods, so "Access is denied.\r\n"
// becomes "Access is denied"; when FormatMessageA gives no text, the error number is reported
// instead.
std::string systemMessage(DWORD error)
{
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        --length;
    if (length == 0)
        return "system error " + std::to_string(error);
    return std::string(text, length);
}

// Writes in pieces of at most largestWrite bytes until everything is written. A write that reports
// zero bytes counts as a failure with ERROR_WRITE_FAULT, so the loop cannot spin forever and the
// caller still has a last error to describe.
bool writeAll(HANDLE file, const char* data, std::size_t size)
{
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(size < largestWrite ? size : largestWrite);
        DWORD written = 0;
        if (!WriteFile(file, data, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

// Succeeds when the folder is created or already exists as a folder. The error code is read before
// GetFileAttributesA, which may replace the last error.
bool makeFolder(const char* path, std::string& reason)
{
    if (CreateDirectoryA(path, nullptr))
        return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesA(path);
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return true;
        reason = "it exists and is not a folder";
        return false;
    }
    reason = systemMessage(error);
    return false;
}

ReplacingFile::~ReplacingFile()
{
    discard();
}

// Closes the handle first, so the delete is not held up by its own open handle. Under the
// interrupt lock, the handler is disarmed before the file goes, so it never deletes a path that is
// being reused. A second call returns early because the path is cleared.
void ReplacingFile::discard()
{
    if (handle != nullptr)
        CloseHandle(handleOf(handle));
    handle = nullptr;
    if (temporaryPath.empty())
        return;
    InterruptBlock block;
    removeOnInterrupt(nullptr);
    DeleteFileA(temporaryPath.c_str());
    temporaryPath.clear();
}

// Tries names such as "song.wav.1234-0.tmp", then "-1", and so on. CREATE_NEW refuses a name that
// already exists, so each one found is skipped. Any other error ends the search at once.
bool ReplacingFile::create(const char* path, std::string& reason)
{
    finalPath = path;
    const std::string stem = finalPath + "." + std::to_string(GetCurrentProcessId()) + "-";
    // An interrupt between creating the file and registering it would leave it behind.
    InterruptBlock block;
    for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
        const std::string candidate = stem + std::to_string(attempt) + ".tmp";
        // Shared for deletion, so that an interrupt can remove it while it is still open.
        const HANDLE file =
            CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle = file;
            temporaryPath = candidate;
            removeOnInterrupt(temporaryPath.c_str());
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            reason = systemMessage(error);
            return false;
        }
    }
    // All temporaryNameAttempts names were taken.
    reason = systemMessage(ERROR_FILE_EXISTS);
    return false;
}

// Needs the handle from a successful create that has not yet been committed or discarded.
bool ReplacingFile::append(const void* data, std::size_t size, std::string& reason)
{
    if (writeAll(handleOf(handle), static_cast<const char*>(data), size))
        return true;
    reason = systemMessage(GetLastError());
    return false;
}

// Writes the last data, flushes it to disk and closes the handle before the move. Each error code
// is read straight after its call because later calls can overwrite it. writeError is only used
// when the write or the flush failed.
bool ReplacingFile::commit(const void* data, std::size_t size, std::string& reason)
{
    const bool complete = writeAll(handleOf(handle), static_cast<const char*>(data), size) &&
                          FlushFileBuffers(handleOf(handle));
    const DWORD writeError = GetLastError();
    const bool closed = CloseHandle(handleOf(handle));
    const DWORD closeError = GetLastError();
    handle = nullptr;
    if (!complete || !closed) {
        reason = systemMessage(complete ? closeError : writeError);
        discard();
        return false;
    }
    DWORD moveError;
    {
        // With the lock held, the handler cannot delete the temporary file during the move.
        // Disarming it before the lock is released means a later interrupt does not act on the
        // moved file's old name.
        InterruptBlock block;
        if (MoveFileExA(temporaryPath.c_str(), finalPath.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            removeOnInterrupt(nullptr);
            temporaryPath.clear();
            return true;
        }
        moveError = GetLastError();
    }
    reason = systemMessage(moveError);
    discard();
    return false;
}

} // namespace synth
