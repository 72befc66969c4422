// Helper programs started with their standard input and output on pipes to this process.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace synth {

// Reads at most `size` bytes from a non-blocking descriptor without waiting: the count, 0 when
// nothing is there yet, -1 at end-of-file or on an error.
long readWithoutWaiting(int fd, void* data, std::size_t size);

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Ends the child at once if it still runs.
    ~ChildProcess();

    // Runs `arguments[0]` with `arguments` in a process group of its own, so that a terminal's
    // Ctrl-C reaches only this process, which decides what becomes of its children. False with
    // `reason` when it cannot be started.
    bool start(const std::vector<std::string>& arguments, std::string& reason);

    // Writes all of `data` to the child's standard input; false when the child has gone.
    bool send(const void* data, std::size_t size);
    // Closes the child's standard input, so that it reads end-of-file.
    void closeInput();

    // The read end of the child's standard output, non-blocking, for poll().
    int outputDescriptor() const { return output; }

    // Reads what the child has written so far, at most `size` bytes, without waiting: the
    // count, 0 when nothing is there yet, -1 at end-of-file (the child closed or ended).
    long readAvailable(void* data, std::size_t size);

    // Kills the child (SIGKILL) if it runs and waits for it; safe to call twice.
    void stop();

    // Waits for the child to end by itself: its exit status, or 128 + the signal that ended it.
    int wait();

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
};

// The path of this process's own program file, for starting a copy of it.
std::string ownProgramPath();

// A write to a pipe whose reader has gone fails with an error instead of ending the process.
void ignoreBrokenPipes();

// Called in a child: it is killed when the process that started it ends, however that ends.
void endWithParent();

// Called in a child: all of standard input up to end-of-file; false when reading fails.
bool readWholeInput(std::string& bytes);

// Called in a child: writes all of `data` to standard output; false once the reader has gone.
bool writeOutput(const void* data, std::size_t size);

// Returns once one of `descriptors` (entries below 0 are skipped) has something to read, or
// after `milliseconds`.
void waitForReadable(const std::vector<int>& descriptors, int milliseconds);

} // namespace synth
