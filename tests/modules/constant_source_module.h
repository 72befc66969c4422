// Test sources: steady stereo audio, and a control signal set point by point by the test.
#pragma once

#include <cstdint>

#include "framework/audio_buffer.h"
#include "framework/module.h"

namespace synth::test {

// Writes `level` into both channels every block. Free-running (endsByItself false) unless
// told otherwise, always active.
class ConstantSourceModule : public Module {
public:
    static constexpr int type = 98;

    ConstantSourceModule(VoiceState* owner, int slot, float level)
        : Module(owner, 1, nullptr, slot, type, 0, 0), level(level)
    {
    }

    void render(int32_t frames) override
    {
        renders += 1;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                outputs[0]->channelData[c][i] = level;
    }
    bool endsByItself() override { return false; }

    float level;
    int renders = 0;
};

// A one-point control signal ramping from `start` to `end` over each block; the test moves it.
class ControlRampModule : public Module {
public:
    static constexpr int type = 97;

    explicit ControlRampModule(int slot, float rateHz = 0.0f)
        : Module(nullptr, 1, nullptr, slot, type, 0, 0)
    {
        controlRate = rateHz;
        outputs[0] = AudioBuffer::create(2, blockFrames);
        ownsOutputs = true;
        set(0.0f, 0.0f);
    }

    void set(float start, float end)
    {
        outputs[0]->setControlResolution(0.0, 44100.0, blockFrames);
        outputs[0]->channelData[0][0] = start;
        outputs[0]->endValue = end;
    }

    static constexpr int blockFrames = 256;
};

// Gives a module created outside a graph its sample rate, block size and private outputs, as
// an unpooled graph would.
inline void prepareStandalone(Module& module)
{
    module.setSampleRate(44100.0f);
    module.setBlockSize(256);
    for (int j = 0; j < module.outputCount; ++j)
        module.outputs[j] = AudioBuffer::create(2, 256);
    module.ownsOutputs = true;
}

// Wires port `port` of destination to output 0 of source.
inline void wire(Module& source, Module& destination, int port)
{
    destination.inputs[port] = InputPort{&source, 0};
    source.consumerCount[0] += 1;
}

} // namespace synth::test
