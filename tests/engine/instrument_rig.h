// An Instrument built as the player builds one, with a small patch applied through real events.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/instrument.h"
#include "engine/test_modules.h"
#include "engine/voice.h"
#include "modules/audio/gain_mixer_module.h"

namespace synth::test {

constexpr int32_t voiceModeId = 3000010;
constexpr int32_t glideTimeId = 3000020;
constexpr int32_t glideCurveId = 3000030;
constexpr int32_t retriggerVelocityId = 3000040;
constexpr int32_t velocityModeId = 3000050;

constexpr int voiceOutputSlot = 32;
constexpr int instrumentOutputSlot = 29;
constexpr int stageSlot = 1;

struct RigOptions {
    // Every Voice: a test source in slot 0 feeding a one-input gain mixer in slot 32.
    float left = 0.5f;
    float right = 0.5f;
    bool velocityScaled = false;
    int lingerBlocks = -1; // -1: free-running (no envelope)

    // Instrument: voice bus in slot 0 and a one-input gain mixer in slot 29, optionally with
    // a test module in slot 1 between them (pass-through with a tail) or instead of the bus
    // (a source of its own).
    enum class Stage { none, passThrough, source };
    Stage stage = Stage::none;
    float stageTail = 0.0f;
    float stageLeft = 0.0f;
    float stageRight = 0.0f;

    std::vector<std::pair<int32_t, float>> settings;
};

class InstrumentRig {
public:
    explicit InstrumentRig(const RigOptions& options = {})
    {
        instrument = std::make_unique<Instrument>();
        instrument->prepare();
        instrument->setBlockSize(systemBlockFrames);
        bus.reset(AudioBuffer::create(stereoChannels, systemBlockFrames));

        for (int v = 0; v < voicesPerInstrument; ++v) {
            Voice* voice = instrument->voices[v];
            auto* source = new TestSource(voice, 0, options.left, options.right);
            source->velocityScaled = options.velocityScaled;
            source->lingerBlocks = options.lingerBlocks;
            sources[v] = install(voice->audioGraph, 0, source);
        }
        const bool passThrough = options.stage == RigOptions::Stage::passThrough;
        if (options.stage != RigOptions::Stage::none) {
            auto* module = new TestSource(nullptr, stageSlot, options.stageLeft, options.stageRight,
                                          passThrough ? 1 : 0);
            module->ownTail = options.stageTail;
            stage = install(instrument->audioGraph, stageSlot, module);
        }

        EventQueue& queue = *instrument->incoming;
        queue.pushPatchCommand(createCommand(targetVoiceAudio, 5, voiceOutputSlot));
        queue.pushPatchCommand(createCommand(targetInstrumentAudio, 4, 0));
        queue.pushPatchCommand(createCommand(targetInstrumentAudio, 5, instrumentOutputSlot));
        queue.pushPatchCommand(connectCommand(targetVoiceAudio, 0, 0, voiceOutputSlot, 0));
        if (options.stage == RigOptions::Stage::none) {
            queue.pushPatchCommand(
                connectCommand(targetInstrumentAudio, 0, 0, instrumentOutputSlot, 0));
        } else {
            if (passThrough)
                queue.pushPatchCommand(connectCommand(targetInstrumentAudio, 0, 0, stageSlot, 0));
            queue.pushPatchCommand(
                connectCommand(targetInstrumentAudio, stageSlot, 0, instrumentOutputSlot, 0));
        }
        for (const auto& [id, value] : options.settings)
            instrument->pushParameter(id, value);
        instrument->processEvents(0);
        instrument->finishPatch();
    }

    void noteOn(int32_t note, int32_t velocity)
    {
        instrument->incoming->pushNoteOn(note, velocity);
    }
    void noteOff(int32_t note) { instrument->incoming->pushNoteOff(note); }

    // One block into a cleared bus.
    void render()
    {
        bus->clear();
        instrument->render(*bus);
    }

    Voice& voice(int v) const { return *instrument->voices[v]; }
    GainMixerModule& voiceMixer(int v) const
    {
        return *static_cast<GainMixerModule*>(voice(v).audioGraph.moduleAt(voiceOutputSlot));
    }
    GainMixerModule& instrumentMixer() const
    {
        return *static_cast<GainMixerModule*>(
            instrument->audioGraph.moduleAt(instrumentOutputSlot));
    }
    // Index of the Voice playing `note` with its gate on, or -1.
    int gatedVoiceOf(int32_t note) const
    {
        for (int v = 0; v < voicesPerInstrument; ++v)
            if (voice(v).gate && voice(v).note == note)
                return v;
        return -1;
    }

    std::unique_ptr<Instrument> instrument;
    std::unique_ptr<AudioBuffer> bus;
    TestSource* sources[voicesPerInstrument];
    TestSource* stage = nullptr;
};

} // namespace synth::test
