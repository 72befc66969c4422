// Work that may run on a thread of its own, with a cooperative stop on destruction.
#pragma once

#include <atomic>

namespace synth {

class BackgroundTask {
public:
    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Asks a running task to stop and waits, yielding the processor, until it has.
    virtual ~BackgroundTask();

    // The task's work; returns when done or when a stop is requested.
    virtual void run() {}

    // Set by whoever runs `run` on a thread, for as long as it runs.
    std::atomic<bool> running{false};
    std::atomic<bool> stopRequested{false};
};

} // namespace synth
