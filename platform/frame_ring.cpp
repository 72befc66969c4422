// A single-producer, single-consumer ring of stereo frames.
#include "platform/frame_ring.h"

#include <algorithm>
#include <cstring>

namespace synth {

// capacityFrames must be above 0, since write and readable reduce positions modulo it; storage
// holds two samples per frame.
FrameRing::FrameRing(uint32_t capacityFrames)
    : storage(static_cast<std::size_t>(capacityFrames) * channels), capacity(capacityFrames)
{
}

uint32_t FrameRing::space() const
{
    // written and read only grow, so their difference is the number of frames waiting. The acquire
    // on read makes the consumer's finished reads visible before their slots are overwritten.
    const uint64_t used =
        written.load(std::memory_order_relaxed) - read.load(std::memory_order_acquire);
    return capacity - static_cast<uint32_t>(used);
}

void FrameRing::write(const int16_t* frames, uint32_t count)
{
    uint64_t at = written.load(std::memory_order_relaxed);
    while (count > 0) {
        // At most two copies happen. For example, with capacity 8, offset 6 and count 5, two
        // frames go to slots 6 and 7, then three go from slot 0.
        const uint32_t offset = static_cast<uint32_t>(at % capacity);
        const uint32_t part = std::min(count, capacity - offset);
        std::memcpy(storage.data() + static_cast<std::size_t>(offset) * channels, frames,
                    sizeof(int16_t) * channels * part);
        frames += static_cast<std::size_t>(part) * channels;
        count -= part;
        at += part;
    }
    // This is published only after every copy, so the consumer never counts a frame that is not
    // stored yet.
    written.store(at, std::memory_order_release);
}

void FrameRing::close()
{
    isClosed.store(true, std::memory_order_release);
}

uint32_t FrameRing::readable(const int16_t*& frames) const
{
    const uint64_t at = read.load(std::memory_order_relaxed);
    const uint32_t waiting = static_cast<uint32_t>(written.load(std::memory_order_acquire) - at);
    const uint32_t offset = static_cast<uint32_t>(at % capacity);
    frames = storage.data() + static_cast<std::size_t>(offset) * channels;
    // The count stops at the end of storage; frames past the wrap become readable after consume.
    return std::min(waiting, capacity - offset);
}

void FrameRing::consume(uint32_t count)
{
    read.store(read.load(std::memory_order_relaxed) + count, std::memory_order_release);
}

} // namespace synth
