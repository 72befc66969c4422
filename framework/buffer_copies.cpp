// Copies of pooled buffers bound in place of them, and the hand-over of the guard's seeds.
#include "framework/buffer_copies.h"

#include "framework/audio_buffer.h"
#include "framework/module.h"
#include "framework/module_graph.h"

namespace synth {

BufferCopies::~BufferCopies()
{
    for (const Pair& pair : made)
        delete pair.copy;
}

AudioBuffer* BufferCopies::copyOf(AudioBuffer* pooled)
{
    for (const Pair& pair : made) {
        if (pair.pooled == pooled)
            return pair.copy;
    }
    // The copy must not draw a seed of its own: buffers made later would get other seeds.
    AudioBuffer* copy =
        AudioBuffer::createWithSeed(pooled->channelCount, pooled->frameCount, pooled->noiseSeed);
    made.push_back({pooled, copy});
    return copy;
}

void BufferCopies::bind(ModuleGraph& graph)
{
    inUse.clear();
    for (int slot = 0; slot < graph.capacity; ++slot) {
        Module* module = graph.modules[slot];
        if (module == nullptr || !module->reachable)
            continue;
        for (int j = 0; j < module->outputCount; ++j) {
            AudioBuffer* pooled = module->outputs[j];
            if (pooled == nullptr || pooled->pool != graph.pool)
                continue;
            AudioBuffer* copy = copyOf(pooled);
            module->outputs[j] = copy;
            bool listed = false;
            for (const Pair& pair : inUse)
                listed = listed || pair.copy == copy;
            if (!listed)
                inUse.push_back({pooled, copy});
        }
    }
}

void BufferCopies::unbind(ModuleGraph& graph)
{
    for (int slot = 0; slot < graph.capacity; ++slot) {
        Module* module = graph.modules[slot];
        if (module == nullptr)
            continue;
        for (int j = 0; j < module->outputCount; ++j) {
            for (const Pair& pair : inUse) {
                if (module->outputs[j] == pair.copy)
                    module->outputs[j] = pair.pooled;
            }
        }
    }
    inUse.clear();
}

void BufferCopies::takeSeeds()
{
    for (const Pair& pair : inUse)
        pair.copy->noiseSeed = pair.pooled->noiseSeed;
}

void BufferCopies::returnSeeds()
{
    for (const Pair& pair : inUse)
        pair.pooled->noiseSeed = pair.copy->noiseSeed;
}

} // namespace synth
