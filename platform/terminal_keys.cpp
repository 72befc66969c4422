// POSIX terminal modes.
#include "platform/terminal_keys.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace synth {

TerminalKeys::TerminalKeys()
{
    // A job in the background would be stopped for changing the terminal's modes.
    if (::isatty(STDIN_FILENO) != 1 || ::tcgetpgrp(STDIN_FILENO) != ::getpgrp() ||
        ::tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    struct termios keys = saved;
    // Ctrl-C keeps its signal: ISIG stays on.
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    active = ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

TerminalKeys::~TerminalKeys()
{
    if (active)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

int TerminalKeys::nextKey()
{
    if (!active)
        return -1;
    unsigned char key = 0;
    return ::read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

int outputTerminalColumns()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

} // namespace synth
