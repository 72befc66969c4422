// A tiny configurable module and Voice stand-in that record what the framework asks of them.
#pragma once

#include <optional>

#include "framework/module.h"
#include "framework/voice_state.h"

namespace synth::test {

// Only isSounding is overridden; other voice state, such as the rendered flag, is set directly on
// the VoiceState fields.
class FakeVoice : public VoiceState {
public:
    bool isSounding() const override { return sounding; }
    bool sounding = false;
};

class ProbeModule : public Module {
public:
    // Fixed answers with fixedActive, FirstInput asks only the first input, and AnyInput asks the
    // first anyInputPorts ports.
    enum class Activity { Fixed, FirstInput, AnyInput };

    explicit ProbeModule(int index, int outputs = 1, int inputPorts = 1, int parameterCount = 0,
                         VoiceState* owner = nullptr, int type = probeType)
        : Module(owner, outputs, nullptr, index, type, inputPorts, parameterCount)
    {
    }
    // A static count shared by all probes, so a test reads it before and after to count deletions.
    ~ProbeModule() override { ++destroyed; }

    void render(int32_t) override { ++renders; }
    void setParameter(int32_t parameter, float value) override
    {
        lastParameter = parameter;
        lastValue = value;
    }
    void noteOn(float pitch, int32_t velocity) override
    {
        // The base noteOn runs first, so Module's own note handling still happens before the count
        // goes up.
        Module::noteOn(pitch, velocity);
        ++noteOns;
    }
    void noteOff() override { ++noteOffs; }
    bool isActive(bool commit) override
    {
        // Counts every query, whatever the commit flag and whichever Activity answers.
        ++activityQueries;
        switch (activity) {
        case Activity::FirstInput:
            return firstInputActive(commit);
        case Activity::AnyInput:
            return anyInputActive(commit, anyInputPorts);
        case Activity::Fixed:
            break;
        }
        return fixedActive;
    }
    // Left unset, this defers to Module's default answer; set, it overrides that answer.
    bool endsByItself() override { return endsAnswer ? *endsAnswer : Module::endsByItself(); }
    float ownTailTime() override
    {
        ++ownTailQueries;
        return ownTail;
    }
    void patchComplete() override { ++patchCompletes; }

    static constexpr int probeType = 99;
    static inline int destroyed = 0;

    Activity activity = Activity::Fixed;
    bool fixedActive = true;
    // By default every input port counts toward AnyInput.
    int anyInputPorts = maxInputPorts;
    std::optional<bool> endsAnswer;
    float ownTail = 0.0f;

    int renders = 0;
    int noteOns = 0;
    int noteOffs = 0;
    int activityQueries = 0;
    int ownTailQueries = 0;
    int patchCompletes = 0;
    int lastParameter = -1;
    float lastValue = 0.0f;
};

// Wires port `port` of destination to output `output` of source, as a connect command would.
inline void wire(Module& source, int output, Module& destination, int port)
{
    destination.inputs[port] = InputPort{&source, output};
    // Each call adds one consumer to the source output, so wiring the same connection twice counts
    // two consumers.
    source.consumerCount[output] += 1;
}

} // namespace synth::test
