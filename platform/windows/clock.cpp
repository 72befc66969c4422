// The performance counter and sleeping, on Windows.
#include "platform/clock.h"

#include <windows.h>

namespace synth {

uint64_t counterFrequency()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<uint64_t>(frequency.QuadPart);
}

// A difference of two readings divided by counterFrequency() gives seconds; for example, 30000
// ticks at 10000000 per second are 3 ms.
uint64_t counterNow()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return static_cast<uint64_t>(count.QuadPart);
}

void sleepMilliseconds(int milliseconds)
{
    // Zero or a negative value becomes Sleep(0), which only gives up the rest of the time slice.
    Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

} // namespace synth
