// Interrupt requests (SIGINT, SIGTERM, SIGHUP; on Windows the console's control events): a file
// to remove when one ends the process, or a request the program answers itself at the next
// convenient point.
#pragma once

#include <csignal>

namespace synth {

// From now on an interrupt removes the registered file, if any, and ends the process with
// the signal's own status.
void endOnInterrupt();

// From now on an interrupt only removes the registered file and is remembered, for the
// program to stop tidily and then call endWithInterrupt().
void deferInterrupts();

// The signal of the first deferred interrupt, or 0.
int pendingInterrupt();

// Ends the process as the signal's default action would, so the shell sees 128 + signal (on
// Windows, the status of a console program ended by Ctrl-C).
[[noreturn]] void endWithInterrupt(int signal);

// The file an interrupt removes, copied; one at a time. Null forgets it.
void removeOnInterrupt(const char* path);

// Holds interrupts back from the calling thread while it lives. Threads started meanwhile
// inherit that, which leaves interrupts to the thread that creates and registers files. On
// Windows, where interrupts arrive on a thread of their own, it holds them back altogether.
class InterruptBlock {
public:
    InterruptBlock();
    InterruptBlock(const InterruptBlock&) = delete;
    InterruptBlock& operator=(const InterruptBlock&) = delete;
    ~InterruptBlock();

private:
#ifndef _WIN32
    sigset_t saved;
#endif
};

} // namespace synth
