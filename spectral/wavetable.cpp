// Sample storage and guard zones of a wavetable.
#include "spectral/wavetable.h"

#include "framework/memory.h"

namespace synth {

Wavetable::Wavetable(int32_t index, int32_t length) : tableIndex(index)
{
    allocate(length);
}

Wavetable::~Wavetable()
{
    if (samples != nullptr)
        freeZeroed(samples - guard);
}

void Wavetable::allocate(int32_t newLength)
{
    if (samples != nullptr)
        freeZeroed(samples - guard);
    // The block holds guard samples on each side and samples points guard entries in, so this
    // method and the destructor free from samples - guard.
    samples = allocateArray<int16_t>(static_cast<std::size_t>(newLength + 2 * guard)) + guard;
    length = newLength;
    lengthAsDouble = static_cast<double>(newLength);
}

void Wavetable::fillGuards()
{
    for (int32_t i = 0; i < guard; ++i) {
        samples[length + i] = samples[i % length];
        // Adding guard * length keeps the left operand non-negative, since % on a negative value
        // gives a negative result. With length 4, samples[-24] and samples[4] both take
        // samples[0].
        samples[i - guard] = samples[(i - guard + guard * length) % length];
    }
}

} // namespace synth
