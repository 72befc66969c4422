// Monotonic high-resolution counter and sleeping.
#pragma once

#include <cstdint>

namespace synth {

// Counts per second of counterNow(); fixed for the life of the process.
uint64_t counterFrequency();

// Monotonic count since an arbitrary start.
uint64_t counterNow();

void sleepMilliseconds(int milliseconds);

} // namespace synth
