// Allocation and copying of paired float arrays.
#include "framework/float_array_pair.h"

#include <cstring>

#include "framework/memory.h"

namespace synth {

FloatArrayPair::~FloatArrayPair()
{
    freeZeroed(first);
    freeZeroed(second);
}

// The source ends with count zero and null arrays, so its destructor releases nothing this object
// now owns.
FloatArrayPair::FloatArrayPair(FloatArrayPair&& other) noexcept
    : count(other.count), first(other.first), second(other.second)
{
    other.count = 0;
    other.first = nullptr;
    other.second = nullptr;
}

void FloatArrayPair::allocate(int32_t size)
{
    // Any earlier arrays are released first, so calling allocate again replaces them; their values
    // are not carried over.
    freeZeroed(first);
    freeZeroed(second);
    count = size;
    first = allocateArray<float>(static_cast<std::size_t>(size));
    second = allocateArray<float>(static_cast<std::size_t>(size));
}

void FloatArrayPair::clear()
{
    // Zeroes the values in place, keeping both allocations and the count.
    std::memset(first, 0, sizeof(float) * static_cast<std::size_t>(count));
    std::memset(second, 0, sizeof(float) * static_cast<std::size_t>(count));
}

void FloatArrayPair::copyTo(FloatArrayPair& other) const
{
    // Copies this object's count floats into each of other's arrays, so other must hold at least
    // that many in both.
    std::memcpy(other.first, first, sizeof(float) * static_cast<std::size_t>(count));
    std::memcpy(other.second, second, sizeof(float) * static_cast<std::size_t>(count));
}

} // namespace synth
