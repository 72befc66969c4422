// Console text on Windows: WriteConsoleA on a console, WriteFile when the stream is redirected.
#include "platform/console.h"

#include <cstring>
#include <windows.h>

namespace synth {

namespace {

// A console write of more than this may fail for lack of the console's own buffer.
constexpr DWORD largestConsoleWrite = 16384;

bool isConsole(HANDLE stream)
{
    DWORD mode = 0;
    return stream != nullptr && stream != INVALID_HANDLE_VALUE && GetConsoleMode(stream, &mode);
}

void writeAll(DWORD which, const char* text)
{
    const HANDLE stream = GetStdHandle(which);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return;
    const bool console = isConsole(stream);
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const DWORD chunk =
            left < largestConsoleWrite ? static_cast<DWORD>(left) : largestConsoleWrite;
        DWORD written = 0;
        const BOOL ok = console ? WriteConsoleA(stream, text, chunk, &written, nullptr)
                                : WriteFile(stream, text, chunk, &written, nullptr);
        if (!ok || written == 0)
            return;
        text += written;
        left -= written;
    }
}

} // namespace

void writeConsole(const char* text)
{
    writeAll(STD_OUTPUT_HANDLE, text);
}

void writeError(const char* text)
{
    writeAll(STD_ERROR_HANDLE, text);
}

bool outputStreamIsTerminal()
{
    return isConsole(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool errorStreamIsTerminal()
{
    return isConsole(GetStdHandle(STD_ERROR_HANDLE));
}

} // namespace synth
