// A real Instrument prepared as the player prepares it, fed patch events and rendered block by
// block with the song position kept as the block renderer keeps it.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/instrument.h"
#include "engine/voice.h"
#include "framework/audio_buffer.h"
#include "framework/module.h"
#include "framework/patch_command.h"
#include "framework/song_format.h"

namespace synth::test {

class PatchedInstrument {
public:
    static constexpr int32_t blockFrames = 256;
    static constexpr float tempo = songTempoBpm;

    PatchedInstrument()
    {
        instrument.prepare();
        instrument.setBlockSize(blockFrames);
        instrument.tempo = tempo;
        instrument.beatsPerSecond =
            static_cast<float>(static_cast<double>(tempo) * static_cast<double>(perMinute));
        instrument.songPosition = 0.0f;
        bus->allocate(2, blockFrames);
    }

    void create(int32_t target, int32_t slot, int32_t type)
    {
        PatchCommand command{};
        command.target = target;
        command.operation = createModuleOperation;
        command.moduleType = type;
        command.moduleIndex = slot;
        instrument.incoming->pushPatchCommand(command);
    }

    void connect(int32_t target, int32_t sourceSlot, int32_t destSlot, int32_t destPort)
    {
        PatchCommand command{};
        command.target = target;
        command.operation = connectOperation;
        command.moduleIndex = sourceSlot;
        command.destModule = destSlot;
        command.destInput = destPort;
        instrument.incoming->pushPatchCommand(command);
    }

    void parameter(int32_t target, int32_t slot, int32_t number, float value)
    {
        instrument.pushParameter(parameterId(target, slot, number), value);
    }

    // Routes output 0 of control slot sourceSlot into a parameter (number from 1).
    void route(int32_t target, int32_t slot, int32_t number, int32_t sourceSlot, float amount)
    {
        RoutingCommand command{};
        command.operation = addRouteOperation;
        command.targetParam = routeParameterId(target, slot, number);
        command.sourceKey = controlSourceKey(sourceSlot);
        command.amount = amount;
        instrument.incoming->pushRouting(command);
    }

    // Applies everything pushed so far and sends the patch-complete notice.
    void finishPatch()
    {
        instrument.processEvents(0);
        instrument.finishPatch();
    }

    // Puts a test module into slot `slot` of every Voice's audio graph, as a create would.
    template <typename Make> void placeInVoices(int32_t slot, Make make)
    {
        for (Voice* voice : instrument.voices) {
            Module* module = make(voice);
            voice->audioGraph.modules[slot] = module;
            module->setSampleRate(voice->sampleRate);
            module->setBlockSize(voice->blockSize);
        }
    }

    void noteOn(int32_t note, int32_t velocity) { instrument.incoming->pushNoteOn(note, velocity); }
    void noteOff(int32_t note) { instrument.incoming->pushNoteOff(note); }

    void renderBlock()
    {
        bus->clear();
        instrument.render(*bus);
        framesRendered += blockFrames;
        instrument.songPosition = static_cast<float>(
            framesRendered * secondsPerFrame * static_cast<double>(instrument.beatsPerSecond));
    }

    Voice& voice(int v) { return *instrument.voices[v]; }

    Instrument instrument;
    std::unique_ptr<AudioBuffer> bus = std::make_unique<AudioBuffer>();
    int32_t framesRendered = 0;

private:
    static constexpr float perMinute = 0.016666668f;
    static constexpr double secondsPerFrame = 1.0 / 44100.0;
};

} // namespace synth::test
