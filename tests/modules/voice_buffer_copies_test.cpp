// Voices render into buffers of their own, side by side in lock-step, and the denormal guard's
// seeds still run from voice to voice through the pooled buffers, each voice drawing a count known
// before the block.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/voice.h"
#include "framework/audio_buffer.h"
#include "framework/buffer_copies.h"
#include "framework/module.h"
#include "framework/patch_command.h"
#include "modules/audio/filter_module.h"
#include "tests/modules/constant_source_module.h"
#include "tests/modules/patched_instrument.h"

namespace synth {
namespace {

using test::PatchedInstrument;

enum ModuleType : int32_t {
    filterType = 1,
    gainMixerType = 3,
    voiceBusType = 4,
    stereoDelayType = 10,
    shelvingEqType = 13,
    waveshaperType = 15
};
constexpr int32_t sourceSlot = 0;
constexpr int32_t filterSlot = 9;
constexpr int32_t shaperSlot = 10;
constexpr int32_t eqSlot = 11;
constexpr int32_t voiceOutputSlot = 32;
constexpr int32_t instrumentOutputSlot = 29;
constexpr int32_t ladderType = 12;
constexpr int32_t multimodeType = 4;
constexpr int32_t logLadderType = 23;
constexpr int32_t voiceCount = 32;

// Source -> filter -> waveshaper -> shelving equaliser -> output, every guard user a voice may
// hold, in a voice graph of each Voice; each Voice's source has its own level.
PatchedInstrument* guardedPatch()
{
    auto* rig = new PatchedInstrument();
    int made = 0;
    rig->placeInVoices(sourceSlot, [&](Voice* voice) {
        made += 1;
        return new test::ConstantSourceModule(voice, sourceSlot, 0.01f * static_cast<float>(made));
    });
    const int32_t voice = targetVoiceAudio;
    rig->create(voice, filterSlot, filterType);
    rig->create(voice, shaperSlot, waveshaperType);
    rig->create(voice, eqSlot, shelvingEqType);
    rig->create(voice, voiceOutputSlot, gainMixerType);
    rig->create(targetInstrumentAudio, 0, voiceBusType);
    rig->create(targetInstrumentAudio, instrumentOutputSlot, gainMixerType);
    rig->connect(voice, sourceSlot, filterSlot, 0);
    rig->connect(voice, filterSlot, shaperSlot, 0);
    rig->connect(voice, shaperSlot, eqSlot, 0);
    rig->connect(voice, eqSlot, voiceOutputSlot, 0);
    rig->connect(targetInstrumentAudio, 0, instrumentOutputSlot, 0);
    rig->parameter(voice, filterSlot, 1, static_cast<float>(ladderType));
    rig->finishPatch();
    return rig;
}

// How many times a module runs the guard over each buffer it reads, as the modules do it.
int guardPasses(const Module& module)
{
    switch (module.typeId) {
    case filterType:
        // The filter guards its input; the two ladders' half-band upsamplers guard it again.
        return static_cast<const FilterModule&>(module).engine == FilterModule::multimodeEngine ? 1
                                                                                                : 2;
    case stereoDelayType:
    case waveshaperType:
        return 1;
    case shelvingEqType:
        return 2; // its own guard, then its upsampler's
    default:
        return 0;
    }
}

// The guard draws one Voice makes on `buffer` in a block, known before the block: every pass
// draws once per sample of every channel of the buffer, and the output stage passes once more.
uint32_t drawsOn(const Voice& voice, const AudioBuffer* buffer)
{
    uint32_t passes = 0;
    const ModuleGraph& graph = voice.audioGraph;
    for (int slot = 0; slot < graph.capacity; ++slot) {
        const Module* module = graph.modules[slot];
        if (module == nullptr || !module->reachable)
            continue;
        // Every guard user guards what its first port reads.
        if (module->isInputConnected(0) && module->inputBuffer(0) == buffer)
            passes += static_cast<uint32_t>(guardPasses(*module));
    }
    if (graph.outputModule()->outputs[0] == buffer)
        passes += 1;
    return passes * static_cast<uint32_t>(buffer->channelCount * buffer->frameCount);
}

struct Step {
    int block;
    int noteOns;        // voices that start before the block
    int noteOffs;       // notes released before the block, oldest first
    int32_t filterType; // -1: unchanged
};
// Voices start and stop at different blocks, and the filter changes engine (and with it the draws
// it makes) between blocks.
const Step steps[] = {{0, 1, 0, -1},
                      {1, 3, 0, -1},
                      {2, 0, 0, multimodeType},
                      {3, 5, 1, -1},
                      {4, 0, 2, logLadderType},
                      {5, 26, 0, -1},
                      {6, 0, 20, ladderType},
                      {7, 0, 0, -1}};

// Pushes one step's events; the notes go up from firstNote and are released oldest first.
void pushStep(PatchedInstrument& rig, const Step& step, int& nextNote, int& oldestHeld)
{
    for (int i = 0; i < step.noteOffs; ++i)
        rig.noteOff(oldestHeld++);
    for (int i = 0; i < step.noteOns; ++i)
        rig.noteOn(nextNote++, 100);
    if (step.filterType >= 0)
        rig.parameter(targetVoiceAudio, filterSlot, 1, static_cast<float>(step.filterType));
}

constexpr int firstNote = 30;

TEST(VoiceBufferCopies, EveryVoiceWritesItsOwnBuffers)
{
    std::unique_ptr<PatchedInstrument> rig(guardedPatch());
    for (int32_t slot : {sourceSlot, filterSlot, shaperSlot, eqSlot, voiceOutputSlot}) {
        std::vector<const AudioBuffer*> seen;
        for (const Voice* voice : rig->instrument.voices) {
            const AudioBuffer* buffer = voice->audioGraph.modules[slot]->outputs[0];
            EXPECT_EQ(buffer->pool, nullptr) << "slot " << slot;
            for (const AudioBuffer* other : seen)
                EXPECT_NE(buffer, other) << "slot " << slot;
            seen.push_back(buffer);
        }
    }
}

// After each block, voice v's copy of every buffer must hold the seed
// its pooled buffer had before the block, jumped ahead by the draws of every sounding voice up to
// and including v: the seeds voices rendering side by side would start from, moved on by their
// own draws. The pooled buffer then holds the seed after the last voice.
TEST(VoiceBufferCopies, EachVoiceDrawsAKnownCountAfterTheVoicesBeforeIt)
{
    std::unique_ptr<PatchedInstrument> rig(guardedPatch());
    int nextNote = firstNote;
    int oldestHeld = firstNote;
    int checkedVoiceBlocks = 0;
    for (const Step& step : steps) {
        pushStep(*rig, step, nextNote, oldestHeld);
        std::map<const AudioBuffer*, uint32_t> before;
        for (const Voice* voice : rig->instrument.voices)
            for (const BufferCopies::Pair& pair : voice->audioGraph.copies->used())
                before[pair.pooled] = pair.pooled->noiseSeed;
        rig->renderBlock();
        std::map<const AudioBuffer*, uint32_t> running = before;
        for (const Voice* voice : rig->instrument.voices) {
            if (!voice->isSounding())
                continue;
            checkedVoiceBlocks += 1;
            for (const BufferCopies::Pair& pair : voice->audioGraph.copies->used()) {
                uint32_t& seed = running[pair.pooled];
                seed = lcgJumpStep(seed, lcgJump(drawsOn(*voice, pair.copy)));
                EXPECT_EQ(pair.copy->noiseSeed, seed) << "block " << step.block;
            }
        }
        for (const auto& [pooled, seed] : running)
            EXPECT_EQ(pooled->noiseSeed, seed) << "block " << step.block;
    }
    // 1, 4, 4, 8, 6, all 32, 12 and 12 voices sounding.
    EXPECT_EQ(checkedVoiceBlocks, 1 + 4 + 4 + 8 + 6 + voiceCount + 12 + 12);
}

// Lock-step widths from one voice at a time to eight: the same bus, bit for bit, block by block,
// and the same seeds left in the pooled buffers.
TEST(VoiceBufferCopies, EveryLockStepWidthGivesTheSameSamples)
{
    const int widths[] = {1, 2, 3, 4, maxLockStepVoices};
    std::vector<std::unique_ptr<PatchedInstrument>> rigs;
    for (int width : widths) {
        // Each rig draws its buffers' seeds from a sequence of its own, so all start alike.
        BufferSeeds seeds;
        const BufferSeeds::Scope scope(seeds);
        rigs.emplace_back(guardedPatch());
        rigs.back()->instrument.lockStepVoices = width;
    }
    std::vector<int> nextNote(rigs.size(), firstNote);
    std::vector<int> oldestHeld(rigs.size(), firstNote);
    for (const Step& step : steps) {
        for (std::size_t r = 0; r < rigs.size(); ++r) {
            pushStep(*rigs[r], step, nextNote[r], oldestHeld[r]);
            rigs[r]->renderBlock();
        }
        const AudioBuffer& one = *rigs[0]->bus;
        for (std::size_t r = 1; r < rigs.size(); ++r) {
            const AudioBuffer& wide = *rigs[r]->bus;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < PatchedInstrument::blockFrames; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(wide.channelData[c][i]),
                              std::bit_cast<uint32_t>(one.channelData[c][i]))
                        << "width " << widths[r] << " block " << step.block << " channel " << c
                        << " frame " << i;
            const auto& oneUsed = rigs[0]->voice(0).audioGraph.copies->used();
            const auto& wideUsed = rigs[r]->voice(0).audioGraph.copies->used();
            ASSERT_EQ(wideUsed.size(), oneUsed.size());
            for (std::size_t b = 0; b < oneUsed.size(); ++b)
                EXPECT_EQ(wideUsed[b].pooled->noiseSeed, oneUsed[b].pooled->noiseSeed)
                    << "width " << widths[r] << " block " << step.block;
        }
    }
}

} // namespace
} // namespace synth
