// POSIX console output.
#include "platform/console.h"

#include <cstring>
#include <unistd.h>

namespace synth {

namespace {

// The first failed or zero-byte write ends output silently, dropping the rest of the text.
void writeAll(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written <= 0)
            return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

void writeConsole(const char* text)
{
    writeAll(STDOUT_FILENO, text);
}

void writeError(const char* text)
{
    writeAll(STDERR_FILENO, text);
}

bool outputStreamIsTerminal()
{
    // isatty returns 1 only for a terminal; any other result counts as not one.
    return ::isatty(STDOUT_FILENO) == 1;
}

bool errorStreamIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace synth
