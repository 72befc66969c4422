// Monotonic clock in nanoseconds.
#include "platform/clock.h"

#include <time.h>

namespace synth {

namespace {

constexpr uint64_t nanosecondsPerSecond = 1000000000u;

} // namespace

uint64_t counterFrequency()
{
    return nanosecondsPerSecond;
}

uint64_t counterNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Nanoseconds from the monotonic clock's unspecified start.
    return static_cast<uint64_t>(now.tv_sec) * nanosecondsPerSecond +
           static_cast<uint64_t>(now.tv_nsec);
}

void sleepMilliseconds(int milliseconds)
{
    // Split into seconds and nanoseconds: 1500 ms becomes 1 s plus 500000000 ns.
    timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // On interruption nanosleep stores the remaining time in pause, so each retry sleeps only the
    // rest.
    while (nanosleep(&pause, &pause) != 0) {
    }
}

} // namespace synth
