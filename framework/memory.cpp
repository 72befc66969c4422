// Zero-filled guarded allocation and the out-of-memory policy.
#include "framework/memory.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace synth {

namespace {

constexpr int exitOutOfMemory = 71; // EX_OSERR

const char* programName = "player";

[[noreturn]] void outOfMemory()
{
    std::fprintf(stderr, "%s: out of memory\n", programName);
    std::_Exit(exitOutOfMemory);
}

} // namespace

// The block returned is calloc's pointer moved past the front guard, so the caller's bytes and
// both 16-byte guards start zeroed; a request of 0 bytes still gets both guards.
void* allocateZeroed(std::size_t bytes)
{
    void* block = std::calloc(1, bytes + 2 * allocationGuardBytes);
    if (block == nullptr)
        outOfMemory();
    return static_cast<char*>(block) + allocationGuardBytes;
}

void freeZeroed(void* block)
{
    // Steps back over the front guard to recover calloc's own pointer, so only pointers from
    // allocateZeroed may be passed here.
    if (block != nullptr)
        std::free(static_cast<char*>(block) - allocationGuardBytes);
}

void installOutOfMemoryHandler(const char* program)
{
    programName = program;
    // Because outOfMemory never returns, a failing operator new ends the process here rather than
    // throwing std::bad_alloc.
    std::set_new_handler([] { outOfMemory(); });
}

} // namespace synth
