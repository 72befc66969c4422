// Zero-filled allocation with 16 zero guard bytes on both sides of every block.
#pragma once

#include <cstddef>

namespace synth {

constexpr std::size_t allocationGuardBytes = 16;

// Returns `bytes` zero bytes with 16 readable zero bytes before and after them.
// Ends the process with a message (exit code 71) when memory is exhausted.
void* allocateZeroed(std::size_t bytes);

// Frees a block from allocateZeroed; null is ignored.
void freeZeroed(void* block);

// Typed form for arrays of plain values (floats, ints, pointers).
template <typename T> T* allocateArray(std::size_t count)
{
    return static_cast<T*>(allocateZeroed(count * sizeof(T)));
}

// Makes operator new end the process the same way when memory runs out; the message, for this
// and for allocateZeroed, names `program` (a string that lives as long as the process).
void installOutOfMemoryHandler(const char* program = "player");

} // namespace synth
