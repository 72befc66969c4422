// A stack of free, equally sized buffers shared by the audio graphs of one Instrument.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace synth {

class AudioBuffer;

class BufferPool {
public:
    BufferPool(int channels, int frames) : channelCount(channels), frameCount(frames) {}
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // Adds exactly one new buffer, at slot 0, below the free ones.
    void grow();

    // The most recently returned buffer, or a new one when none is free.
    AudioBuffer* take();

    AudioBuffer** buffers = nullptr; // createdCount slots; the first freeCount hold free buffers
    int32_t createdCount = 0;
    int32_t freeCount = 0;
    int32_t channelCount;
    int32_t frameCount;

private:
    // Every buffer the pool made, free or taken: taken ones leave the free stack.
    std::vector<std::unique_ptr<AudioBuffer>> owned;
};

} // namespace synth
