// Zero-filled guarded allocation and the out-of-memory policy.
#include "framework/memory.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace synth {

namespace {

constexpr int exitOutOfMemory = 71; // EX_OSERR

[[noreturn]] void outOfMemory()
{
    std::fputs("player: out of memory\n", stderr);
    std::_Exit(exitOutOfMemory);
}

} // namespace

void* allocateZeroed(std::size_t bytes)
{
    void* block = std::calloc(1, bytes + 2 * allocationGuardBytes);
    if (block == nullptr)
        outOfMemory();
    return static_cast<char*>(block) + allocationGuardBytes;
}

void freeZeroed(void* block)
{
    if (block != nullptr)
        std::free(static_cast<char*>(block) - allocationGuardBytes);
}

void installOutOfMemoryHandler()
{
    std::set_new_handler([] { outOfMemory(); });
}

} // namespace synth
