// Base class of every signal and control unit: ports, outputs, parameters, eleven operations.
#pragma once

#include <cstdint>

#include "framework/parameter_input.h"

namespace synth {

class AudioBuffer;
class InstrumentContext;
class Module;
class VoiceState;

constexpr int maxInputPorts = 4;

// Where an input port reads from; (null, -1) when unconnected.
struct InputPort {
    Module* source = nullptr;
    int32_t outputIndex = -1;
};

class Module {
public:
    // ownerVoice is null for instrument-level modules. Sample rate and block size stay 0
    // until the creator sets them.
    Module(VoiceState* ownerVoice, int outputCount, InstrumentContext* instrument, int index,
           int typeId, int inputCount, int parameterCount);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The eleven operations, in this order.
    virtual void render(int32_t frames);
    // index counts from 1.
    virtual void setParameter(int32_t index, float value);
    // Clears every parameter's smoothing so a new note does not glide from the last one.
    virtual void noteOn(float pitch, int32_t velocity);
    virtual void noteOff();
    virtual void setSampleRate(float rate);
    virtual void setBlockSize(int32_t frames);
    // False once the module has finished for good; true answers latch in activeCache
    // when commit is set.
    virtual bool isActive(bool commit);
    // Whether isActive can tell the end: every connected path ends in something that stops.
    virtual bool endsByItself();
    // Seconds the output may ring after the inputs fall silent, along the longest input chain.
    virtual float tailTime();
    // This module's own contribution to tailTime, in seconds.
    virtual float ownTailTime();
    // Once, after the whole patch has been applied.
    virtual void patchComplete();

    virtual ~Module();

    // A port counts only when its source sits in a lower slot.
    bool isInputConnected(int port) const;
    Module* inputModule(int port) const;
    AudioBuffer* inputBuffer(int port) const;

    // Marks this module and, depth first in port order, everything feeding it.
    void markReachable();

    // The copy of this module in Voice 0's audio graph; the module itself when it has no
    // owner Voice or the owner names no primary graph.
    Module* primaryInstance();

    // Running: the owner Voice sounds and has rendered since its start; without an owner
    // Voice, the module has rendered at least once.
    bool isRunning() const;

    // One smoothing step on every parameter; module classes call it first in render.
    void advanceSmoothing(int32_t frames);

    // Called from setParameter before the class stores newValue; inputIndex counts from 0.
    void smoothParameterChange(int inputIndex, float newValue, float oldValue);

    // The finest plan over all parameters; a later parameter wins only with more segments.
    SegmentPlan segmentPlan(int blockFrames) const;

    float controlRate = 0.0f;
    bool hasRendered = false;
    ParameterInput** parameters = nullptr;
    VoiceState* ownerVoice;
    InstrumentContext* instrument;
    int32_t blockSize = 0;
    float sampleRate = 0.0f;
    int32_t outputCount;
    int32_t parameterCount;
    int32_t index;
    AudioBuffer** outputs = nullptr;
    // Set by whoever gives the module private output buffers (an unpooled graph, a module that
    // makes its own): the module then frees them. Pooled buffers belong to their pool.
    bool ownsOutputs = false;
    int32_t consumerCount[maxInputPorts] = {0, 0, 0, 0};
    bool reachable = false;
    bool activeCache = false;
    bool inputsReleasedFirst = true;
    float tailCache = -1.0f;
    // Passes of the denormal guard this module makes, every block, over the buffer its input
    // port 0 reads (while connected); each pass draws one seed step per sample of every channel
    // of that buffer. Graphs that render side by side start their seeds from it.
    int32_t guardPasses = 0;
    int32_t typeId;
    int32_t inputCount;
    InputPort inputs[maxInputPorts];

protected:
    // Activity follows port 0's source.
    bool firstInputActive(bool commit);
    // Activity of any source among the first portCount ports; every one of them is asked.
    bool anyInputActive(bool commit, int portCount);
};

} // namespace synth
