// Single key presses from a terminal on standard input, without waiting for Enter.
#pragma once

#include <termios.h>

namespace synth {

class TerminalKeys {
public:
    // Switches a terminal on standard input to unbuffered, silent key input; does nothing
    // when standard input is not a terminal or this process runs in the background.
    TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;
    // Gives the terminal back as it was.
    ~TerminalKeys();

    // The next key pressed, or -1 when none is waiting (or there is no terminal).
    int nextKey();

    // The descriptor to poll for key presses, -1 without a terminal.
    int descriptor() const { return active ? 0 : -1; }

private:
    bool active = false;
    struct termios saved {};
};

// Columns of the terminal on standard output, or 0 when it is none or does not say.
int outputTerminalColumns();

} // namespace synth
