// Modules made through the registry; a type the level does not allow is refused, not made.
#include <gtest/gtest.h>

#include "engine/instrument.h"
#include "engine/module_factory.h"
#include "engine/test_modules.h"
#include "engine/voice.h"
#include "framework/module.h"
#include "framework/module_graph.h"

namespace synth {
namespace {

TEST(ModuleFactory, RefusedModulesAreNotCreatedAndTheFirstRefusalIsKept)
{
    struct Case {
        const char* what;
        int32_t target;
        int32_t slot;
        int32_t type;
        ModuleLevel level;
    };
    // Types no module class has, in every kind of graph; each case adds a second refusal after
    // the first to show that the first one stays.
    const Case cases[] = {
        {"gap in the type numbers", targetInstrumentAudio, 3, 14, ModuleLevel::instrumentAudio},
        {"far beyond the types", targetVoiceAudio, 3, 200, ModuleLevel::voiceAudio},
        {"instrument control", targetControl, 3, 21, ModuleLevel::instrumentControl},
        {"voice control", targetControl, 20, 0, ModuleLevel::voiceControl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instrument instrument;
        instrument.prepare();
        instrument.setBlockSize(systemBlockFrames);
        EventQueue& queue = *instrument.incoming;
        queue.pushPatchCommand(test::createCommand(c.target, c.type, c.slot));
        // A second refused type follows the first: patchRefusal must still describe the first
        // case, and slot 4 of the voices stays empty.
        queue.pushPatchCommand(test::createCommand(targetVoiceAudio, 11, 4)); // chorus in a voice
        // Zero frames apply the patch commands without advancing any countdown.
        instrument.processEvents(0);

        // A refusal is recorded on the instrument instead of a module being made.
        ASSERT_TRUE(instrument.patchRefusal.has_value());
        EXPECT_EQ(instrument.patchRefusal->type, c.type);
        EXPECT_EQ(instrument.patchRefusal->level, c.level);
        EXPECT_FALSE(instrument.patchRefusal->notBuilt);
        const bool voiceLevel =
            c.level == ModuleLevel::voiceAudio || c.level == ModuleLevel::voiceControl;
        const Voice& voice = *instrument.voices[0];
        // The graph the refused create would have filled, chosen from the target and the level.
        const ModuleGraph& graph = c.target == targetControl
                                       ? (voiceLevel ? voice.controlGraph : instrument.controlGraph)
                                       : (voiceLevel ? voice.audioGraph : instrument.audioGraph);
        // Refusal leaves the slot empty rather than holding a half-made module.
        EXPECT_EQ(graph.moduleAt(c.slot), nullptr);
        EXPECT_EQ(voice.audioGraph.moduleAt(4), nullptr);
    }
}

TEST(ModuleFactory, CreatedModulesHaveTheirTypeShape)
{
    Instrument instrument;
    instrument.prepare();
    instrument.setBlockSize(systemBlockFrames);
    EventQueue& queue = *instrument.incoming;
    // Two instrument-audio modules and two voice-audio modules; the voice ones are expected in
    // every voice and are checked on the last.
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
    // The last voice shows that a voice-level create reaches beyond voice 0.
    Voice* lastVoice = instrument.voices[voicesPerInstrument - 1];
    // Each row gives the output, input and parameter counts a type must have; only type 4 releases
    // its inputs first.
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
        // index is the slot the command named, not a count of modules made.
        EXPECT_EQ(c.module->index, c.slot) << c.type;
        // Modules made after setBlockSize get that block size and the system sample rate.
        EXPECT_EQ(c.module->sampleRate, systemSampleRate) << c.type;
        EXPECT_EQ(c.module->blockSize, systemBlockFrames) << c.type;
    }
    // Instrument-level modules have no owner voice, while a voice's module points at its voice.
    EXPECT_EQ(instrument.audioGraph.moduleAt(5)->ownerVoice, nullptr);
    EXPECT_EQ(lastVoice->audioGraph.moduleAt(6)->ownerVoice, lastVoice);
}

} // namespace
} // namespace synth
