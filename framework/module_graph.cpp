// Graph rendering, note and broadcast fan-out, connections, reachability, activity, buffer plans.
#include "framework/module_graph.h"

#include <cstddef>

#include "framework/audio_buffer.h"
#include "framework/audio_format.h"
#include "framework/buffer_copies.h"
#include "framework/buffer_pool.h"
#include "framework/memory.h"
#include "framework/module.h"
#include "framework/patch_command.h"
#include "framework/song_format.h"

namespace synth {

namespace {

// The voice bus keeps the buffer it made itself and is never given a pooled one.
constexpr int32_t voiceBusType = 4;

} // namespace

// clear runs first, while capacity, pooled and modules still describe the previous setup, so
// modules left from an earlier init are deleted and their pooled buffers given back before any of
// those fields are overwritten.
void ModuleGraph::init(bool pooledGraph, int slotCount, BufferPool* bufferPool)
{
    clear();
    freeZeroed(modules);
    outputIndex = noOutputModule;
    pooled = pooledGraph;
    pool = bufferPool;
    acceptsNotes = false;
    tracksReachability = false;
    tracksEnding = false;
    capacity = slotCount;
    renderReachableOnly = true;
    modules = allocateArray<Module*>(static_cast<std::size_t>(slotCount));
    outputEndsByItself = true;
    outputActive = false;
}

void ModuleGraph::init(const GraphSettings& settings, BufferPool* bufferPool)
{
    init(settings.pooled, settings.capacity, bufferPool);
    outputIndex = settings.outputIndex;
    acceptsNotes = settings.acceptsNotes;
    tracksReachability = settings.tracksReachability;
    tracksEnding = settings.tracksEnding;
    renderReachableOnly = settings.renderReachableOnly;
}

Module* ModuleGraph::moduleAt(int slot) const
{
    if (slot < 0 || slot >= capacity)
        return nullptr;
    return modules[slot];
}

Module* ModuleGraph::outputModule() const
{
    return moduleAt(outputIndex);
}

void ModuleGraph::render(int32_t frames)
{
    for (int slot = 0; slot < capacity; ++slot)
        renderSlot(slot, frames);
    // Does nothing unless tracksReachability is set. Otherwise it recomputes outputActive from the
    // state the modules reached in this block.
    updateActivity();
}

void ModuleGraph::renderSlot(int slot, int32_t frames)
{
    Module* module = modules[slot];
    // Skips an empty slot. Skips an unreachable module only when renderReachableOnly is set; with
    // it cleared, every present module renders.
    if (module == nullptr || !(module->reachable || !renderReachableOnly))
        return;
    module->render(frames);
    module->hasRendered = true;
}

void ModuleGraph::noteOn(float pitch, int32_t velocity)
{
    if (!acceptsNotes)
        return;
    for (int slot = 0; slot < capacity; ++slot) {
        if (modules[slot] != nullptr)
            modules[slot]->noteOn(pitch, velocity);
    }
    // The note may change which modules count as active, so outputActive is recomputed right away
    // rather than after the next render.
    updateActivity();
}

// Unlike noteOn, this is not gated by acceptsNotes and leaves activity alone.
void ModuleGraph::noteOff()
{
    for (int slot = 0; slot < capacity; ++slot) {
        if (modules[slot] != nullptr)
            modules[slot]->noteOff();
    }
}

void ModuleGraph::broadcastSampleRate()
{
    for (int slot = 0; slot < capacity; ++slot) {
        if (modules[slot] != nullptr)
            modules[slot]->setSampleRate(systemSampleRate);
    }
}

void ModuleGraph::broadcastBlockSize()
{
    for (int slot = 0; slot < capacity; ++slot) {
        if (modules[slot] != nullptr)
            modules[slot]->setBlockSize(systemBlockFrames);
    }
}

void ModuleGraph::broadcastPatchComplete()
{
    for (int slot = 0; slot < capacity; ++slot) {
        if (modules[slot] != nullptr)
            modules[slot]->patchComplete();
    }
}

void ModuleGraph::setParameter(int32_t localId, float value)
{
    // localIdSlot picks the slot and localIdNumber the parameter within the module. A slot outside
    // the graph also yields null through moduleAt, so the change is dropped.
    Module* module = moduleAt(localIdSlot(localId));
    if (module != nullptr)
        module->setParameter(localIdNumber(localId), value);
}

void ModuleGraph::applyCommand(const PatchCommand& command, const ModuleGraph* sourceGraph)
{
    if (command.operation == createModuleOperation) {
        Module* created = moduleAt(command.moduleIndex);
        // Pooled graphs get their output buffers from planBuffers instead. Here each output gets
        // its own stereo buffer of systemBlockFrames, and ownsOutputs marks the buffers as the
        // module's own.
        if (pooled || created == nullptr)
            return;
        for (int j = 0; j < created->outputCount; ++j)
            created->outputs[j] = AudioBuffer::create(stereoChannels, systemBlockFrames);
        created->ownsOutputs = true;
        return;
    }
    if (command.operation != connectOperation)
        return;

    // With a sourceGraph, the source slot is looked up in that graph and the destination in this
    // one, so a port can cross between graphs.
    const ModuleGraph& from = sourceGraph != nullptr ? *sourceGraph : *this;
    Module* source = from.moduleAt(command.moduleIndex);
    Module* destination = moduleAt(command.destModule);
    // A command naming an empty slot connects nothing instead of writing through null.
    if (source != nullptr && destination != nullptr) {
        destination->inputs[command.destInput] = InputPort{source, command.sourceOutput};
        // This count of readers per output becomes the buffer's useCount in planBuffers.
        source->consumerCount[command.sourceOutput] += 1;
    }
    if (tracksEnding) {
        Module* output = outputModule();
        outputEndsByItself = output != nullptr ? output->endsByItself() : true;
    }
    // planBuffers skips unreachable modules, so reachability must be refreshed before the buffers
    // are planned.
    markReachable();
    planBuffers();
}

void ModuleGraph::markReachable()
{
    if (!tracksReachability)
        return;
    // Every flag is cleared first, so a module cut off by this change stays unreachable. Without
    // an output module, all of them stay unreachable.
    for (int slot = 0; slot < capacity; ++slot) {
        if (modules[slot] != nullptr)
            modules[slot]->reachable = false;
    }
    if (Module* output = outputModule())
        output->markReachable();
    updateActivity();
}

void ModuleGraph::updateActivity()
{
    if (!tracksReachability)
        return;
    for (int slot = 0; slot < capacity; ++slot) {
        // activeCache is cleared so that isActive(true) works the answer out afresh instead of
        // reusing last block's result.
        if (modules[slot] != nullptr)
            modules[slot]->activeCache = false;
    }
    outputActive = false;
    if (Module* output = outputModule())
        outputActive = output->isActive(true);
}

void ModuleGraph::returnHeldBuffers()
{
    for (int slot = 0; slot < capacity; ++slot) {
        Module* module = modules[slot];
        if (module == nullptr)
            continue;
        for (int j = 0; j < module->outputCount; ++j) {
            AudioBuffer* buffer = module->outputs[j];
            // Uses are dropped until none remain, whatever readers are still pending. A buffer
            // shared by two outputs is already at zero when the second output is reached.
            while (buffer != nullptr && buffer->useCount > 0)
                buffer->release();
        }
    }
}

namespace {

// One release per connected input. During planning this marks one reader of that buffer as done.
void releaseInputs(const Module& module)
{
    for (int k = 0; k < module.inputCount; ++k) {
        if (AudioBuffer* input = module.inputBuffer(k))
            input->release();
    }
}

} // namespace

// Worked case: an output read by two modules takes a pool buffer with useCount 2. Each reader
// drops it by one as it is planned, and once it reaches 0 a module in a later slot can receive the
// same buffer.
void ModuleGraph::planBuffers()
{
    if (!pooled)
        return;
    // The copies are unbound from the old plan here and bound again at the end, so they follow the
    // new buffers.
    if (copies != nullptr)
        copies->unbind(*this);
    returnHeldBuffers();
    for (int slot = 0; slot < capacity; ++slot) {
        Module* module = modules[slot];
        if (module == nullptr || !module->reachable)
            continue;
        // Releasing first lets an in-place module take its own input's buffer.
        if (module->inputsReleasedFirst)
            releaseInputs(*module);
        // The voice bus keeps the buffer it made itself and is never given a pooled one.
        if (module->typeId != voiceBusType) {
            for (int j = 0; j < module->outputCount; ++j) {
                AudioBuffer* buffer = pool->take();
                module->outputs[j] = buffer;
                buffer->useCount = module->consumerCount[j];
            }
        }
        // Releasing after the outputs are taken keeps every output off its inputs' buffers.
        if (!module->inputsReleasedFirst)
            releaseInputs(*module);
    }
    // The graph's owner reads the output right after rendering, before any other graph
    // of the Instrument runs, so its buffers can go straight back.
    if (Module* output = outputModule()) {
        for (int j = 0; j < output->outputCount; ++j) {
            if (output->outputs[j] != nullptr)
                output->outputs[j]->release();
        }
    }
    if (copies != nullptr)
        copies->bind(*this);
}

float ModuleGraph::tailTime()
{
    // A tailCache of -1 clears each module's cached value, so the output's tailTime is recomputed
    // from scratch.
    for (int slot = 0; slot < capacity; ++slot) {
        if (modules[slot] != nullptr)
            modules[slot]->tailCache = -1.0f;
    }
    Module* output = outputModule();
    return output != nullptr ? output->tailTime() : 0.0f;
}

ModuleGraph::~ModuleGraph()
{
    // clear walks the slot array, so it must run before the array is freed.
    clear();
    freeZeroed(modules);
    delete copies;
}

void ModuleGraph::useBufferCopies()
{
    // A second call keeps the existing BufferCopies.
    if (copies == nullptr)
        copies = new BufferCopies;
}

void ModuleGraph::clear()
{
    if (copies != nullptr)
        copies->unbind(*this);
    // Buffers are given back before the modules are deleted, because returnHeldBuffers reads each
    // module's outputs. Unpooled graphs skip this step, since their output buffers were made for
    // the module itself.
    if (pooled)
        returnHeldBuffers();
    for (int slot = 0; slot < capacity; ++slot) {
        Module* module = modules[slot];
        if (module == nullptr)
            continue;
        delete module;
        // The slot is nulled so that a later clear, render or broadcast sees it as empty.
        modules[slot] = nullptr;
    }
}

} // namespace synth
