// Copies of pooled buffers bound in place of them, and the hand-over of the guard's seeds.
#include "framework/buffer_copies.h"

#include "framework/audio_buffer.h"
#include "framework/module.h"
#include "framework/module_graph.h"

namespace synth {

BufferCopies::~BufferCopies()
{
    // Deletes every copy ever made, including those the current plan no longer uses; the pooled
    // buffers belong to their pool.
    for (const Pair& pair : made)
        delete pair.copy;
}

AudioBuffer* BufferCopies::copyOf(AudioBuffer* pooled)
{
    // Each pooled buffer keeps one copy across binds, so the same pooled buffer always maps to the
    // same copy.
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
    // The in-use list is rebuilt on every bind from the current plan.
    inUse.clear();
    for (int slot = 0; slot < graph.capacity; ++slot) {
        Module* module = graph.modules[slot];
        if (module == nullptr || !module->reachable)
            continue;
        for (int j = 0; j < module->outputCount; ++j) {
            AudioBuffer* pooled = module->outputs[j];
            // Only buffers from this graph's own pool are replaced; stand-alone outputs stay
            // bound.
            if (pooled == nullptr || pooled->pool != graph.pool)
                continue;
            AudioBuffer* copy = copyOf(pooled);
            module->outputs[j] = copy;
            // A plan can reuse one pooled buffer for several outputs; the check lists each pair
            // only once, in order of first use.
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
    // Checks unreachable modules too, so no copy stays bound after unbinding.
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

namespace {

// Every pass of the guard draws one step per sample of every channel of the buffer.
uint32_t passesOver(const ModuleGraph& graph, const AudioBuffer* buffer)
{
    // Counts only reachable modules whose connected input 0 reads this buffer.
    uint32_t passes = 0;
    for (int slot = 0; slot < graph.capacity; ++slot) {
        const Module* module = graph.modules[slot];
        if (module != nullptr && module->guardPasses != 0 && module->reachable &&
            module->isInputConnected(0) && module->inputBuffer(0) == buffer)
            passes += static_cast<uint32_t>(module->guardPasses);
    }
    return passes;
}

} // namespace

void BufferCopies::reserveSeeds(const ModuleGraph& graph, const AudioBuffer* ownerGuarded)
{
    for (const Pair& pair : inUse) {
        AudioBuffer& copy = *pair.copy;
        const uint32_t passes = passesOver(graph, &copy) + (&copy == ownerGuarded ? 1u : 0u);
        // For example, two passes over a stereo buffer of 256 frames give 2 × 2 × 256 = 1024
        // draws.
        const uint32_t draws = passes * static_cast<uint32_t>(copy.channelCount) *
                               static_cast<uint32_t>(copy.frameCount);
        copy.noiseSeed = pair.pooled->noiseSeed;
        // The next graph's copy starts exactly where this graph's guard noise will end, which is
        // why graphs must reserve in serial render order.
        pair.pooled->noiseSeed = lcgJumpStep(copy.noiseSeed, lcgJump(draws));
    }
}

} // namespace synth
