// Module base behaviour: construction, port rules, activity, tail time and parameter upkeep.
#include "framework/module.h"

#include <cstddef>

#include "framework/memory.h"
#include "framework/module_graph.h"
#include "framework/voice_state.h"

namespace synth {

Module::Module(VoiceState* ownerVoice, int outputCount, InstrumentContext* instrument, int index,
               int typeId, int inputCount, int parameterCount)
    : ownerVoice(ownerVoice), instrument(instrument), outputCount(outputCount),
      parameterCount(parameterCount), index(index), typeId(typeId), inputCount(inputCount)
{
    // allocateArray zero-fills, so every output pointer starts null until the creator assigns
    // buffers.
    outputs = allocateArray<AudioBuffer*>(static_cast<std::size_t>(outputCount));
    parameters = allocateArray<ParameterInput*>(static_cast<std::size_t>(parameterCount));
    for (int p = 0; p < parameterCount; ++p)
        parameters[p] = new ParameterInput;
}

Module::~Module()
{
    // Output buffers are deleted only when ownsOutputs is set; parameter inputs are always deleted
    // here, since the constructor created each one.
    if (ownsOutputs)
        for (int j = 0; j < outputCount; ++j)
            delete outputs[j];
    for (int p = 0; p < parameterCount; ++p)
        delete parameters[p];
    freeZeroed(parameters);
    freeZeroed(outputs);
}

void Module::render(int32_t) {}

void Module::setParameter(int32_t, float) {}

void Module::noteOn(float, int32_t)
{
    for (int p = 0; p < parameterCount; ++p)
        parameters[p]->resetSmoothing();
}

void Module::noteOff() {}

void Module::setSampleRate(float rate)
{
    sampleRate = rate;
    for (int p = 0; p < parameterCount; ++p)
        parameters[p]->sampleRate = rate;
}

void Module::setBlockSize(int32_t frames)
{
    blockSize = frames;
}

// The default never reports an end, so a module that does not override it keeps its voice active.
bool Module::isActive(bool)
{
    return true;
}

bool Module::endsByItself()
{
    bool result = true;
    // Ports are scanned up to maxInputPorts, not inputCount. The source's call comes before `&&
    // result`, so every connected source is asked even after one has answered false. A module with
    // no connected inputs answers true.
    for (int k = 0; k < maxInputPorts; ++k) {
        if (isInputConnected(k))
            result = inputs[k].source->endsByItself() && result;
    }
    return result;
}

float Module::tailTime()
{
    // The starting value -1 marks the cache as empty. Once it is filled, later changes to inputs
    // are not seen.
    if (tailCache >= 0.0f) // a NaN cache fails this too and is recomputed
        return tailCache;
    float longest = 0.0f;
    for (int k = 0; k < maxInputPorts; ++k) {
        if (!isInputConnected(k))
            continue;
        // Sources always sit in lower slots, so this recursion moves strictly downward and ends.
        const float t = inputs[k].source->tailTime();
        if (t > longest)
            longest = t;
    }
    // The sum is taken in double and rounded once to float; for example, own 0.5 and longest 2.0
    // give 2.5.
    tailCache =
        static_cast<float>(static_cast<double>(ownTailTime()) + static_cast<double>(longest));
    return tailCache;
}

float Module::ownTailTime()
{
    return 0.0f;
}

void Module::patchComplete() {}

bool Module::isInputConnected(int port) const
{
    const Module* source = inputs[port].source;
    // Requiring a lower slot means a link to the same or a higher slot reads as unconnected, which
    // rules out cycles in every walk over inputs.
    return source != nullptr && source->index < index;
}

Module* Module::inputModule(int port) const
{
    return isInputConnected(port) ? inputs[port].source : nullptr;
}

AudioBuffer* Module::inputBuffer(int port) const
{
    if (!isInputConnected(port))
        return nullptr;
    return inputs[port].source->outputs[inputs[port].outputIndex];
}

void Module::markReachable()
{
    reachable = true;
    // Modules reached along several paths are walked again each time, with no visited check.
    for (int k = 0; k < inputCount; ++k) {
        if (isInputConnected(k))
            inputs[k].source->markReachable();
    }
}

Module* Module::primaryInstance()
{
    if (ownerVoice == nullptr || ownerVoice->primaryAudioGraph == nullptr)
        return this;
    // Looks up the same slot in the primary graph and falls back to this module when that slot is
    // empty.
    Module* primary = ownerVoice->primaryAudioGraph->moduleAt(index);
    return primary != nullptr ? primary : this;
}

bool Module::isRunning() const
{
    if (ownerVoice != nullptr)
        return ownerVoice->isSounding() && ownerVoice->rendered;
    return hasRendered;
}

void Module::advanceSmoothing(int32_t frames)
{
    for (int p = 0; p < parameterCount; ++p)
        parameters[p]->advanceSmoothing(frames);
}

void Module::smoothParameterChange(int inputIndex, float newValue, float oldValue)
{
    parameters[inputIndex]->smoothChange(isRunning(), newValue, oldValue);
}

SegmentPlan Module::segmentPlan(int blockFrames) const
{
    // The default plan is one segment over the whole block. Because the test is strictly greater,
    // ties keep the earlier parameter: plans of 1, 4 and 4 segments pick the first 4.
    SegmentPlan plan{1, blockFrames};
    for (int p = 0; p < parameterCount; ++p) {
        const SegmentPlan candidate = parameters[p]->segmentPlan(blockFrames);
        if (candidate.segmentCount > plan.segmentCount)
            plan = candidate;
    }
    return plan;
}

bool Module::firstInputActive(bool commit)
{
    if (activeCache)
        return true;
    // A missing port-0 source, or one in a higher slot, leaves the answer false.
    if (isInputConnected(0) && inputs[0].source->isActive(commit) && commit)
        activeCache = true;
    return activeCache;
}

bool Module::anyInputActive(bool commit, int portCount)
{
    if (activeCache)
        return true;
    bool any = false;
    for (int k = 0; k < portCount; ++k) {
        // Every source is asked, even after one has answered, so each latches its own answer.
        if (isInputConnected(k) && inputs[k].source->isActive(commit))
            any = true;
    }
    // With portCount 0, or no connected source answering true, the result stays false unless it
    // was already latched.
    if (any)
        activeCache = true;
    return activeCache;
}

} // namespace synth
