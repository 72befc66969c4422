// Stopping a background task before it is destroyed.
#include "spectral/background_task.h"

#include <thread>

namespace synth {

BackgroundTask::~BackgroundTask()
{
    if (!running)
        return;
    stopRequested = true;
    while (running)
        std::this_thread::yield();
    stopRequested = false;
}

} // namespace synth
