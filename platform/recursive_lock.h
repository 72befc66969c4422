// The lock taken around event queues and wavetable lists; the owning thread may re-enter it.
#pragma once

#include <mutex>

namespace synth {

using RecursiveLock = std::recursive_mutex;
using LockHolder = std::lock_guard<std::recursive_mutex>;

} // namespace synth
