// One synthesizer playing one song channel: event queues, graphs, 32 voices and the shared buffer
// pool.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/event_queue.h"
#include "engine/module_factory.h"
#include "framework/audio_buffer.h"
#include "framework/buffer_pool.h"
#include "framework/instrument_context.h"
#include "framework/module_graph.h"

namespace synth {

class Voice;

constexpr int voicesPerInstrument = 32;
constexpr int noteCount = 128;
constexpr float silenceThreshold = 5e-05f;
// Sounding Voices render their audio graphs side by side, slot by slot, in groups of up to
// lockStepVoices, in voice order; any width gives the same samples.
constexpr int maxLockStepVoices = 8;
constexpr int defaultLockStepVoices = 4;

class Instrument : public InstrumentContext {
public:
    Instrument();
    // Frees the Voices, every module of every graph, the queues and the buffer pool.
    ~Instrument();
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // Sample rate 44100 for the Instrument, its Voices and every module.
    void prepare();

    // Sets the block size of the Instrument and of its Voices and their graphs.
    void setBlockSize(int32_t frames);

    // Carries out the due events of `incoming` and carries the others over (frames 0 at patch
    // load).
    void processEvents(int32_t frames);

    void pushParameter(int32_t paramId, float value) { incoming->pushParameter(paramId, value); }

    // Renders one block when active and adds it into bus.
    void render(AudioBuffer& bus);

    // Keeps the first refusal only: the one the player reports.
    void refusePatch(const PatchRefusal& refusal)
    {
        if (!patchRefusal)
            patchRefusal = refusal;
    }

    // The patch-complete notice to every graph, instrument control graph first, audio graph last.
    void finishPatch();

    float tempo = 0.0f;
    bool active = false;
    int32_t voiceMode = 0;
    float glideTime = 0.0f;
    float glideCurve = 0.0f;
    int32_t retriggerVelocity = 0;
    int32_t velocityMode = 0;
    BufferPool* pool;
    float pitchTable[noteCount];
    EventQueue* incoming;
    EventQueue* carryOver;
    ModuleGraph audioGraph;
    ModuleGraph controlGraph;
    Voice* voices[voicesPerInstrument];
    Voice* currentVoice = nullptr;
    float sampleRate = 0.0f;
    int32_t blockSize = 0;
    int32_t heldNotes[noteCount] = {};
    int32_t heldCount = 0;
    float controllerTarget[2] = {0.0f, 0.0f};
    float outputLevel = 0.0f;
    // 1 renders the Voices one after the other; at most maxLockStepVoices.
    int32_t lockStepVoices = defaultLockStepVoices;
    float quietTime = 0.0f;
    // The first module the patch asked for that could not be created; that module is missing.
    std::optional<PatchRefusal> patchRefusal;

private:
    void dispatch(const Event& event);
    void noteOn(int32_t note, int32_t velocity);
    void noteOff(int32_t note);
    void allNotesOff();
    void setParameter(int32_t paramId, float value);
    void setInstrumentSetting(int32_t parameter, float value);
    void applyPatchCommand(const PatchCommand& command);
    void applyRouting(RoutingCommand command);
    void clearModules();
    void releaseNote(int32_t note);
    int chooseVoice(int32_t note) const;
    void removeHeld(int32_t note);
    void pushHeld(int32_t note);
    void wakeUp();
    void smoothControllers(int32_t frames);
    void followOutputLevel(const AudioBuffer& out, int32_t frames);
    void renderInLockStep(Voice* const* group, int count, AudioBuffer& voiceBus, int32_t frames);
};

} // namespace synth
