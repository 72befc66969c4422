// Every registered module type: its descriptor, what the factory makes of it at each level and
// what the song compiler accepts, held against one row of known facts per type.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engine/instrument.h"
#include "engine/module_factory.h"
#include "engine/test_modules.h"
#include "engine/voice.h"
#include "framework/module.h"
#include "framework/module_graph.h"
#include "modules/module_registry.h"
#include "song_fixture.h"

namespace synth {
namespace {

// Short aliases keep the rows of typeRows on one line each.
constexpr ModuleLevel voiceAudio = ModuleLevel::voiceAudio;
constexpr ModuleLevel instrumentAudio = ModuleLevel::instrumentAudio;
constexpr ModuleLevel instrumentControl = ModuleLevel::instrumentControl;
constexpr ModuleLevel voiceControl = ModuleLevel::voiceControl;
// Type number of the voice bus, as listed in typeRows. slotFor and channelWith treat it specially.
constexpr int voiceBusType = 4;

// One row of expected facts per registered type: port counts, parameterInputs (checked against the
// descriptor's parameterInputCount), release order and the levels at which the factory may build
// it.
struct TypeRow {
    int type;
    const char* name;
    int outputs;
    int inputs;
    int parameterInputs;
    bool inputsReleasedFirst;
    std::initializer_list<ModuleLevel> levels;
};

// The shapes and levels the player has always given these types.
const TypeRow typeRows[] = {
    {1, "filter", 1, 1, 4, true, {voiceAudio, instrumentAudio}},
    {2, "ampEnvelope", 1, 1, 0, true, {voiceAudio}},
    {3, "gainMixer", 1, 4, 4, false, {voiceAudio, instrumentAudio}},
    {4, "voiceBus", 1, 0, 0, true, {instrumentAudio}},
    {5, "gain", 1, 1, 4, false, {voiceAudio, instrumentAudio}},
    {6, "panner", 1, 1, 1, true, {voiceAudio, instrumentAudio}},
    {7, "channelSplitter", 2, 1, 1, false, {voiceAudio, instrumentAudio}},
    {8, "stereoWidth", 1, 1, 1, true, {voiceAudio, instrumentAudio}},
    {9, "crossfader", 1, 2, 1, false, {voiceAudio, instrumentAudio}},
    {10, "stereoDelay", 1, 1, 4, true, {voiceAudio, instrumentAudio}},
    {11, "chorus", 1, 1, 9, true, {instrumentAudio}},
    {12, "reverb", 1, 1, 1, true, {instrumentAudio}},
    {13, "shelvingEq", 1, 1, 4, true, {voiceAudio, instrumentAudio}},
    {15, "waveshaper", 1, 1, 3, true, {voiceAudio, instrumentAudio}},
    {16, "spectralOscillator", 1, 0, 1, true, {voiceAudio}},
    {17, "lfo", 1, 3, 0, true, {instrumentControl, voiceControl}},
    {18, "controlEnvelope", 1, 0, 0, true, {voiceControl}},
    {19, "sampleAndHold", 1, 1, 0, true, {instrumentControl, voiceControl}},
    {20, "controllerSource", 1, 0, 0, true, {instrumentControl}},
    {22, "noteSource", 1, 0, 0, true, {voiceControl}},
};

// Where a module of each level goes, in patch commands and in the song source.
struct Placement {
    ModuleLevel level;
    // Patch target index. It is used both as the command's target and as the index into channel
    // 0's patchRecordCounts.
    int32_t target;
    // Default slot for the test module. slotFor moves the voice bus to 0 at instrument level.
    int32_t slot;
    // Key of the song-source section the module is written under.
    const char* graphKey;
};

// Both control levels share targetControl. Slot 3 versus slot 20 selects instrument or voice
// control, matching the compiler's voice control range of slots 16..31.
const Placement placements[] = {
    {voiceAudio, targetVoiceAudio, 3, "voice"},
    {instrumentAudio, targetInstrumentAudio, 3, "instrument"},
    {instrumentControl, targetControl, 3, "control"},
    {voiceControl, targetControl, 20, "control"},
};

// Linear search over the row's allowed levels. An empty list allows nothing.
bool listed(std::initializer_list<ModuleLevel> levels, ModuleLevel level)
{
    for (ModuleLevel l : levels)
        if (l == level)
            return true;
    return false;
}

// The song compiler keeps the voice bus in slot 0.
int32_t slotFor(int type, const Placement& placement)
{
    // Example: type 4 at instrumentAudio gives slot 0, while type 4 at voiceAudio or any other
    // type gives placement.slot, which is 3 or 20.
    return type == voiceBusType && placement.level == instrumentAudio ? 0 : placement.slot;
}

Module* moduleAt(const Instrument& instrument, const Placement& placement, int32_t slot)
{
    // Voice-level modules are read from the last voice only.
    const Voice& lastVoice = *instrument.voices[voicesPerInstrument - 1];
    switch (placement.level) {
    case ModuleLevel::voiceAudio:
        return lastVoice.audioGraph.moduleAt(slot);
    case ModuleLevel::instrumentAudio:
        return instrument.audioGraph.moduleAt(slot);
    case ModuleLevel::instrumentControl:
        return instrument.controlGraph.moduleAt(slot);
    case ModuleLevel::voiceControl:
        return lastVoice.controlGraph.moduleAt(slot);
    }
    // Reached only for a level value outside the four listed cases.
    return nullptr;
}

int expectedExitCode(ModuleLevel level, int type)
{
    // Refused control-level types map to fixed codes whatever the type. Refused audio-level types
    // exit with their own type number; for example, an ampEnvelope refused in the instrument audio
    // graph gives 2.
    if (level == instrumentControl)
        return -10;
    if (level == voiceControl)
        return -11;
    return type;
}

// Channel 0 with just the voice bus and the module under test, every parameter given by name.
std::string channelWith(const ModuleDescriptor& descriptor, const Placement& placement,
                        int32_t slot)
{
    // Builds "name: value" pairs joined by ", " from every parameter's fillValue. This gives every
    // parameter explicitly, so the compiled record's parameterCount equals the descriptor's full
    // parameter list.
    std::string params;
    for (const ParameterDescriptor& parameter : descriptor.parameters)
        params += (params.empty() ? "" : ", ") + std::string(parameter.name) + ": " +
                  std::to_string(parameter.fillValue);
    // The params key is left out entirely when the type has no parameters, yielding a line like "
    // - {slot: 3, type: X}".
    const std::string module = "  - {slot: " + std::to_string(slot) +
                               ", type: " + std::string(descriptor.name) +
                               (params.empty() ? "" : ", params: {" + params + "}") + "}\n";
    // All five settings are required; the compiler reports any that is missing.
    std::string text = "settings: {voiceMode: 0, glideTime: 0, glideCurve: 0.5, "
                       "retriggerVelocity: 128, velocityMode: 1}\n";
    const bool isBus = descriptor.type == voiceBusType;
    // At instrument level the module shares the instrument list with the bus. When the module is
    // the bus itself, it already fills slot 0, so no second bus line is written.
    if (placement.level == instrumentAudio)
        return text + "instrument:\n" + (isBus ? "" : "  - {slot: 0, type: voiceBus}\n") + module;
    // Every other level still needs the bus in the instrument graph, followed by the module under
    // its own section key.
    return text + "instrument:\n  - {slot: 0, type: voiceBus}\n" + placement.graphKey + ":\n" +
           module;
}

// The registry must list descriptors in exactly typeRows' order, and both lookups must return the
// same pointers. Gaps in the numbering (14, 21), 0, negatives and types past the last must all
// give nullptr.
TEST(ModuleRegistry, ListsExactlyTheKnownTypesInTypeOrder)
{
    const auto descriptors = moduleDescriptors();
    ASSERT_EQ(descriptors.size(), std::size(typeRows));
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        EXPECT_EQ(descriptors[i]->type, typeRows[i].type) << i;
        EXPECT_EQ(moduleDescriptorByType(typeRows[i].type), descriptors[i]);
        EXPECT_EQ(moduleDescriptorByName(typeRows[i].name), descriptors[i]);
    }
    for (int unknown : {0, 14, 21, 23, -1})
        EXPECT_EQ(moduleDescriptorByType(unknown), nullptr) << unknown;
    EXPECT_EQ(moduleDescriptorByName("flanger"), nullptr);
}

// For each type and each of the four placements, checks that the descriptor's levels, the
// factory's create-or-refuse behaviour and the compiled patch record all agree with the type's
// row.
TEST(ModuleRegistry, DescriptorFactoryAndSongCompilerAgreeForEveryType)
{
    for (const TypeRow& row : typeRows) {
        SCOPED_TRACE(row.name);
        const ModuleDescriptor* descriptor = moduleDescriptorByType(row.type);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->name, row.name);
        EXPECT_EQ(descriptor->outputCount, row.outputs);
        EXPECT_EQ(descriptor->inputCount, row.inputs);
        EXPECT_EQ(descriptor->parameterInputCount, row.parameterInputs);
        EXPECT_EQ(descriptor->inputsReleasedFirst, row.inputsReleasedFirst);

        for (const Placement& placement : placements) {
            SCOPED_TRACE(placement.graphKey + std::string(" slot ") +
                         std::to_string(placement.slot));
            const bool allowed = listed(row.levels, placement.level);
            // A disagreement here makes the rest of this placement meaningless, so it stops the
            // test.
            ASSERT_EQ(descriptor->levels.contains(placement.level), allowed);
            const int32_t slot = slotFor(row.type, placement);

            // A fresh instrument per placement keeps an earlier module or refusal from leaking
            // into this check.
            Instrument instrument;
            instrument.prepare();
            instrument.setBlockSize(systemBlockFrames);
            instrument.incoming->pushPatchCommand(
                test::createCommand(placement.target, row.type, slot));
            // The create command only takes effect once the queued events are processed.
            instrument.processEvents(0);
            const Module* module = moduleAt(instrument, placement, slot);

            // For a disallowed level, no module may appear, and the refusal must record this type
            // and level with notBuilt false.
            if (!allowed) {
                EXPECT_EQ(module, nullptr);
                ASSERT_TRUE(instrument.patchRefusal.has_value());
                EXPECT_EQ(instrument.patchRefusal->type, row.type);
                EXPECT_EQ(instrument.patchRefusal->level, placement.level);
                EXPECT_FALSE(instrument.patchRefusal->notBuilt);
                EXPECT_EQ(refusedTypeExitCode(placement.level, row.type),
                          expectedExitCode(placement.level, row.type));
                continue;
            }
            EXPECT_FALSE(instrument.patchRefusal.has_value());
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(module->typeId, descriptor->type);
            EXPECT_EQ(module->outputCount, descriptor->outputCount);
            EXPECT_EQ(module->inputCount, descriptor->inputCount);
            // The module's parameter count is compared with the descriptor's parameterInputCount,
            // not with the length of its parameter list.
            EXPECT_EQ(module->parameterCount, descriptor->parameterInputCount);
            EXPECT_EQ(module->inputsReleasedFirst, descriptor->inputsReleasedFirst);

            // Compiles a channel holding the same module at the same slot, with every parameter
            // named, to confirm the compiler accepts exactly what the factory builds.
            const CompileResult result =
                compileFirst(channelWith(*descriptor, placement, slot), firstPositionOrder("--"));
            ASSERT_TRUE(result.ok()) << result.error->text();
            const CompiledSong& song = result.song;
            // Records are stored target after target. The first record of a target is the sum of
            // the counts of the targets before it; for example, counts 2, 2 put target 2 at index
            // 2 + 2 = 4. Only channel 0's counts are summed, since k stays below patchTargets.
            std::size_t first = 0;
            for (int k = 0; k < placement.target; ++k)
                first += song.patchRecordCounts[k];
            const PatchRecord* record = nullptr;
            // If several records share the slot, the last one found is kept.
            for (std::size_t r = first; r < first + song.patchRecordCounts[placement.target]; ++r)
                if (song.patchRecords[r].slot == slot)
                    record = &song.patchRecords[r];
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->type, row.type);
            // parameterCount is the length of the parameter list, which channelWith filled
            // completely.
            EXPECT_EQ(record->parameterCount, descriptor->parameters.size());
        }
    }
}

} // namespace
} // namespace synth
