// One effect module fed from a buffer the test writes, both prepared as an unpooled graph would.
#pragma once

#include <cstdint>
#include <utility>

#include "constant_source_module.h"
#include "framework/audio_buffer.h"
#include "framework/module.h"

namespace synth::test {

// A source whose output buffer the test fills directly before each block.
class FeedModule : public Module {
public:
    static constexpr int type = 96;
    FeedModule() : Module(nullptr, 1, nullptr, 0, type, 0, 0) {}
};

constexpr int effectSlot = 1;
constexpr int32_t rigFrames = 256;

template <typename M> struct EffectRig {
    template <typename... Args>
    explicit EffectRig(Args&&... args) : effect(std::forward<Args>(args)...)
    {
        prepareStandalone(feed);
        prepareStandalone(effect);
        wire(feed, effect, 0);
    }

    // Writes signal(frame, channel) into the input; frame counts from the first block.
    template <typename Signal> void feedWith(Signal signal)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < rigFrames; ++i)
                in(ch)[i] = signal(blocks * rigFrames + i, ch);
    }

    // One block, marked rendered as the graph marks it.
    void render()
    {
        effect.render(rigFrames);
        effect.hasRendered = true;
        ++blocks;
    }

    template <typename Signal> void renderWith(Signal signal)
    {
        feedWith(signal);
        render();
    }

    float* in(int ch) { return feed.outputs[0]->channelData[ch]; }
    const float* out(int ch) const { return effect.outputs[0]->channelData[ch]; }

    FeedModule feed;
    M effect;
    int blocks = 0;
};

} // namespace synth::test
