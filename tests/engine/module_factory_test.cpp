// A patch asking for a module type its level does not allow ends the process with the right code.
#include <gtest/gtest.h>

#include "engine/instrument.h"
#include "engine/module_factory.h"
#include "engine/test_modules.h"
#include "engine/voice.h"
#include "framework/module.h"
#include "framework/module_graph.h"

namespace synth {
namespace {

void createThroughEvents(int32_t target, int32_t type, int32_t slot)
{
    Instrument instrument;
    instrument.prepare();
    instrument.setBlockSize(systemBlockFrames);
    instrument.incoming->pushPatchCommand(test::createCommand(target, type, slot));
    instrument.processEvents(0);
}

TEST(ModuleFactoryDeathTest, DisallowedTypesExitWithTheirCode)
{
    struct Case {
        int32_t target;
        int32_t slot;
        int32_t type;
        int exitCode;
    };
    const Case cases[] = {
        {targetInstrumentAudio, 3, 2, 2},   // amplitude envelope only in voices
        {targetInstrumentAudio, 3, 16, 16}, // spectral oscillator only in voices
        {targetInstrumentAudio, 3, 14, 14},
        {targetInstrumentAudio, 3, 17, 17}, // control module in an audio graph
        {targetVoiceAudio, 3, 4, 4},        // voice bus only at instrument level
        {targetVoiceAudio, 3, 11, 11},      // chorus only at instrument level
        {targetVoiceAudio, 3, 12, 12},
        {targetVoiceAudio, 3, 22, 22},
        {targetVoiceAudio, 3, 200, 200},
        {targetControl, 3, 18, -10}, // control envelope only in voices
        {targetControl, 3, 22, -10},
        {targetControl, 3, 3, -10},
        {targetControl, 20, 20, -11}, // controller source only at instrument level
        {targetControl, 20, 5, -11},
    };
    for (const Case& c : cases) {
        // The process status keeps the low eight bits: -10 is 246, -11 is 245.
        EXPECT_EXIT(createThroughEvents(c.target, c.type, c.slot),
                    testing::ExitedWithCode(c.exitCode & 0xFF), "")
            << "target " << c.target << " type " << c.type;
    }
}

TEST(ModuleFactory, CreatedModulesHaveTheirTypeShape)
{
    Instrument instrument;
    instrument.prepare();
    instrument.setBlockSize(systemBlockFrames);
    EventQueue& queue = *instrument.incoming;
    queue.pushPatchCommand(test::createCommand(targetInstrumentAudio, 4, 0));
    queue.pushPatchCommand(test::createCommand(targetInstrumentAudio, 3, 5));
    queue.pushPatchCommand(test::createCommand(targetVoiceAudio, 5, 6));
    queue.pushPatchCommand(test::createCommand(targetVoiceAudio, 7, 7));
    instrument.processEvents(0);

    struct Case {
        Module* module;
        int type;
        int outputs;
        int inputs;
        int parameters;
        bool inputsReleasedFirst;
        int slot;
    };
    Voice* lastVoice = instrument.voices[voicesPerInstrument - 1];
    const Case cases[] = {
        {instrument.audioGraph.moduleAt(0), 4, 1, 0, 0, true, 0},
        {instrument.audioGraph.moduleAt(5), 3, 1, 4, 4, false, 5},
        {lastVoice->audioGraph.moduleAt(6), 5, 1, 1, 4, false, 6},
        {lastVoice->audioGraph.moduleAt(7), 7, 2, 1, 1, false, 7},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.module, nullptr) << c.type;
        EXPECT_EQ(c.module->typeId, c.type);
        EXPECT_EQ(c.module->outputCount, c.outputs) << c.type;
        EXPECT_EQ(c.module->inputCount, c.inputs) << c.type;
        EXPECT_EQ(c.module->parameterCount, c.parameters) << c.type;
        EXPECT_EQ(c.module->inputsReleasedFirst, c.inputsReleasedFirst) << c.type;
        EXPECT_EQ(c.module->index, c.slot) << c.type;
        EXPECT_EQ(c.module->sampleRate, systemSampleRate) << c.type;
        EXPECT_EQ(c.module->blockSize, systemBlockFrames) << c.type;
    }
    EXPECT_EQ(instrument.audioGraph.moduleAt(5)->ownerVoice, nullptr);
    EXPECT_EQ(lastVoice->audioGraph.moduleAt(6)->ownerVoice, lastVoice);
}

} // namespace
} // namespace synth
