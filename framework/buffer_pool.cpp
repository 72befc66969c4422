// Pool growth and the free-buffer stack.
#include "framework/buffer_pool.h"

#include "framework/audio_buffer.h"
#include "framework/memory.h"

namespace synth {

BufferPool::~BufferPool()
{
    // Frees only the pointer array; the owned list deletes the buffers themselves.
    freeZeroed(buffers);
}

void BufferPool::grow()
{
    // Free buffers shift up one slot and the new buffer takes slot 0, so the free ones stay
    // contiguous with the most recently returned one on top.
    auto** grown = allocateArray<AudioBuffer*>(static_cast<std::size_t>(createdCount) + 1);
    AudioBuffer* fresh = AudioBuffer::create(channelCount, frameCount);
    fresh->pool = this;
    owned.emplace_back(fresh);
    grown[0] = fresh;
    for (int i = 0; i < createdCount; ++i)
        grown[i + 1] = buffers[i];
    freeZeroed(buffers);
    buffers = grown;
    createdCount += 1;
    freeCount += 1;
}

AudioBuffer* BufferPool::take()
{
    if (freeCount == 0)
        grow();
    freeCount -= 1;
    // Pops the top free slot and nulls it; taken buffers come back through AudioBuffer::release.
    AudioBuffer* buffer = buffers[freeCount];
    buffers[freeCount] = nullptr;
    return buffer;
}

} // namespace synth
