// Sample-and-hold: the shared random sequence, the block resolution around a new value, input
// sampling, note-on behaviour and song-aligned instrument-level instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "constant_source_module.h"
#include "modules/control/sample_hold_module.h"
#include "patched_instrument.h"

namespace synth {
namespace {

constexpr int32_t frames = 256;

enum Parameter { syncIndex = 1, rate, amplitude };

struct HoldRig {
    // A voice-level instance at rateHz with amplitude 1, started by a note-on.
    SampleHoldModule& make(float rateHz, bool voiceLevel = true)
    {
        modules.push_back(std::make_unique<SampleHoldModule>(voiceLevel ? &rig.voice(0) : nullptr,
                                                             &rig.instrument, 16));
        SampleHoldModule& module = *modules.back();
        test::prepareStandalone(module);
        module.setParameter(rate, rateHz);
        module.setParameter(amplitude, 1.0f);
        module.noteOn(60.0f, 100);
        return module;
    }

    test::PatchedInstrument rig;
    std::vector<std::unique_ptr<SampleHoldModule>> modules;
};

TEST(SampleHoldModule, EveryInstanceDrawsTheSameRandomSequence)
{
    HoldRig rig;
    SampleHoldModule& a = rig.make(40.0f);
    SampleHoldModule& b = rig.make(40.0f);
    RandomGenerator expected(3458866378u);
    std::vector<float> values;
    for (int block = 0; block < 100; ++block) {
        a.render(frames);
        b.render(frames);
        ASSERT_EQ(a.heldValue, b.heldValue);
        ASSERT_EQ(a.outputs[0]->endValue, b.outputs[0]->endValue);
        if (values.empty() || values.back() != a.heldValue)
            values.push_back(a.heldValue);
    }
    ASSERT_GT(values.size(), 20u); // 40 Hz over 0.58 s, starting from the initial 0
    EXPECT_EQ(values[0], 0.0f);
    for (std::size_t k = 1; k < values.size(); ++k) {
        const float draw = static_cast<float>((static_cast<double>(expected.next()) + 1.0) * 0.5);
        EXPECT_EQ(values[k], draw) << k;
        EXPECT_GE(values[k], 0.0f);
        EXPECT_LT(values[k], 1.0f);
    }
}

TEST(SampleHoldModule, TakesANewValueEveryHalfSecondAt2HzIn64PointBlocks)
{
    HoldRig rig;
    SampleHoldModule& module = rig.make(2.0f);
    std::vector<int> changeBlocks;
    float held = module.heldValue;
    for (int block = 0; block < 260; ++block) {
        module.render(frames);
        const AudioBuffer& out = *module.outputs[0];
        const bool changed = module.heldValue != held;
        if (changed)
            changeBlocks.push_back(block);
        ASSERT_EQ(out.frameCount, changed ? 64 : 1) << "block " << block;
        // The new value shows from the point after the wrap and at the block end.
        ASSERT_EQ(out.channelData[0][0], held);
        ASSERT_EQ(out.endValue, module.heldValue);
        held = module.heldValue;
    }
    // Every 22050 frames: frames 22050, 44100 and 66150 lie in blocks 86, 172 and 258.
    EXPECT_EQ(changeBlocks, (std::vector<int>{86, 172, 258}));
}

TEST(SampleHoldModule, SamplesTheInputAtTheStartOfTheWrappingBlock)
{
    HoldRig rig;
    test::ControlRampModule input(0);
    SampleHoldModule& module = rig.make(10.0f);
    test::wire(input, module, 0);
    int changes = 0;
    for (int block = 0; block < 100; ++block) {
        // The input ramps from block / 100 to (block + 1) / 100 across each block.
        input.set(block / 100.0f, (block + 1) / 100.0f);
        const float before = module.heldValue;
        module.render(frames);
        if (module.heldValue != before) {
            ++changes;
            EXPECT_EQ(module.heldValue, block / 100.0f);
        }
    }
    EXPECT_GE(changes, 5); // 10 Hz over 0.58 s
}

TEST(SampleHoldModule, NoteOnRestartsTheCycleButKeepsTheHeldValue)
{
    HoldRig rig;
    SampleHoldModule& module = rig.make(40.0f);
    module.setParameter(amplitude, 2.0f);
    for (int block = 0; block < 10; ++block)
        module.render(frames);
    const float held = module.heldValue;
    ASSERT_NE(held, 0.0f);
    const uint32_t generatorState = module.random.state;
    module.noteOn(64.0f, 90);
    EXPECT_EQ(module.phase, 0.0f);
    EXPECT_EQ(module.heldValue, held);
    EXPECT_EQ(module.random.state, generatorState);
    module.render(frames);
    EXPECT_EQ(module.outputs[0]->channelData[0][0], 2.0f * held);
}

TEST(SampleHoldModule, InstrumentLevelInstanceChangesAtTheSameSongPositions)
{
    // Synced to division 7 (one cycle per bar): a new value at each bar line.
    HoldRig first;
    HoldRig second;
    SampleHoldModule& a = first.make(0.0f, false);
    SampleHoldModule& b = second.make(0.0f, false);
    a.setParameter(syncIndex, 7.0f);
    b.setParameter(syncIndex, 7.0f);
    std::vector<int> changesA;
    std::vector<int> changesB;
    for (int block = 0; block < 2000; ++block) {
        float before = a.heldValue;
        a.render(frames);
        if (a.heldValue != before)
            changesA.push_back(block);
        // The second instance renders only every other block; a note-on now and then.
        if (block % 2 == 0) {
            if (block % 50 == 0)
                b.noteOn(60.0f, 100);
            before = b.heldValue;
            b.render(frames);
            if (b.heldValue != before)
                changesB.push_back(block);
        }
        first.rig.renderBlock();
        second.rig.renderBlock();
    }
    // A bar of 4 beats at 331 BPM is 31975.8 frames, about 124.9 blocks.
    ASSERT_GE(changesA.size(), 15u);
    for (std::size_t k = 1; k < changesA.size(); ++k)
        EXPECT_NEAR(changesA[k] - changesA[k - 1], 124.9, 1.0);
    EXPECT_FALSE(changesB.empty());
    for (int block : changesB) // b sees each bar line in the same block, or the next it renders
        EXPECT_TRUE(std::count(changesA.begin(), changesA.end(), block) == 1 ||
                    std::count(changesA.begin(), changesA.end(), block - 1) == 1)
            << block;
}

} // namespace
} // namespace synth
