// Tiny stand-in sources for engine and module tests, and the helpers that place them in graphs.
#pragma once

#include "framework/audio_buffer.h"
#include "framework/audio_format.h"
#include "framework/module.h"
#include "framework/module_graph.h"
#include "framework/patch_command.h"

namespace synth::test {

// A source of constant audio (or, with an input connected, a pass-through) that records what
// the engine asks of it. Free-running by default; `lingerBlocks` >= 0 makes it end by itself,
// staying active for that many rendered blocks after its note-off.
class TestSource : public Module {
public:
    static constexpr int testType = 98;
    static constexpr float velocityScale = 1.0f / 100.0f;

    TestSource(VoiceState* owner, int slot, float left, float right, int inputPorts = 0)
        : Module(owner, 1, nullptr, slot, testType, inputPorts, 1), left(left), right(right)
    {
    }

    void render(int32_t frames) override
    {
        ++renders;
        if (!gateOpen && blocksLeft > 0)
            --blocksLeft;
        AudioBuffer& out = *outputs[0];
        const AudioBuffer* in = inputPorts() > 0 ? inputBuffer(0) : nullptr;
        const float gain = velocityScaled ? static_cast<float>(velocity) * velocityScale : 1.0f;
        for (int i = 0; i < frames; ++i) {
            out.channelData[0][i] = in != nullptr ? in->channelData[0][i] : left * gain;
            out.channelData[1][i] = in != nullptr ? in->channelData[1][i] : right * gain;
        }
    }
    void setParameter(int32_t parameter, float value) override
    {
        lastParameter = parameter;
        lastValue = value;
    }
    void noteOn(float pitch, int32_t newVelocity) override
    {
        Module::noteOn(pitch, newVelocity);
        ++noteOns;
        velocity = newVelocity;
        gateOpen = true;
        blocksLeft = lingerBlocks;
    }
    void noteOff() override
    {
        ++noteOffs;
        gateOpen = false;
    }
    bool isActive(bool) override { return lingerBlocks < 0 || gateOpen || blocksLeft > 0; }
    bool endsByItself() override { return lingerBlocks >= 0; }
    float ownTailTime() override { return ownTail; }
    void patchComplete() override { ++patchCompletes; }

    int inputPorts() const { return inputCount; }

    float left;
    float right;
    bool velocityScaled = false; // output times velocity / 100
    int lingerBlocks = -1;
    float ownTail = 0.0f;

    bool gateOpen = false;
    int blocksLeft = 0;
    int32_t velocity = 0;
    int renders = 0;
    int noteOns = 0;
    int noteOffs = 0;
    int patchCompletes = 0;
    int32_t lastParameter = -1;
    float lastValue = 0.0f;
};

// A control module holding fixed control points: `points` points of `step` frames each, and
// an end value. Records parameter changes.
class TestControl : public Module {
public:
    static constexpr int testType = 97;

    TestControl(VoiceState* owner, int slot) : Module(owner, 1, nullptr, slot, testType, 0, 4) {}

    // Call after the module has its output buffer.
    void setPoints(int points, int step, const float* values, float end)
    {
        AudioBuffer& out = *outputs[0];
        out.frameCount = points;
        out.controlStep = step;
        for (int i = 0; i < points; ++i)
            out.channelData[0][i] = values[i];
        out.endValue = end;
    }
    void setParameter(int32_t parameter, float value) override
    {
        lastParameter = parameter;
        lastValue = value;
    }

    int32_t lastParameter = -1;
    float lastValue = 0.0f;
};

inline PatchCommand createCommand(int32_t target, int32_t type, int32_t slot)
{
    PatchCommand command;
    command.target = target;
    command.operation = createModuleOperation;
    command.moduleType = type;
    command.moduleIndex = slot;
    return command;
}

inline PatchCommand connectCommand(int32_t target, int32_t sourceSlot, int32_t sourceOutput,
                                   int32_t destSlot, int32_t destPort)
{
    PatchCommand command;
    command.target = target;
    command.operation = connectOperation;
    command.moduleIndex = sourceSlot;
    command.sourceOutput = sourceOutput;
    command.destModule = destSlot;
    command.destInput = destPort;
    return command;
}

// Places a module in a slot exactly as the engine does after creating one.
template <typename M> M* install(ModuleGraph& graph, int slot, M* module)
{
    graph.modules[slot] = module;
    module->setSampleRate(systemSampleRate);
    module->setBlockSize(systemBlockFrames);
    graph.applyCommand(createCommand(0, module->typeId, slot), nullptr);
    graph.markReachable();
    graph.planBuffers();
    return module;
}

} // namespace synth::test
