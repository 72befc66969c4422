// One copy of the voice-level patch and the state of the note it plays.
#pragma once

#include <cstdint>

#include "framework/audio_buffer.h"
#include "framework/module_graph.h"
#include "framework/voice_state.h"

namespace synth {

class Instrument;
struct PatchCommand;

// About 2 pi / 44100: turns a corner frequency in Hz into a one-pole coefficient.
constexpr float onePoleHzToCoefficient = 0.00014247587f;

class Voice final : public VoiceState {
public:
    Voice(Instrument* instrument, bool isFirst);
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Begins a note: note-on to both graphs, fresh filters and glide.
    void start(int32_t velocity, float pitch, int32_t note, bool gliding);

    // Note-off to both graphs, once per note.
    void release();

    // Moves the sounding note's pitch to a new note without a new attack.
    void glideTo(int32_t note, float pitch, float time, float curve);

    // Until the output has died away when the graph can tell; otherwise while the note is held.
    bool isSounding() const override;

    // Renders one block and adds the post-processed output into target.
    void render(AudioBuffer& target, int32_t frames);

    // render in three parts, for Voices that render their audio graphs side by side, slot by
    // slot (ModuleGraph::renderSlot, then updateActivity): the pitch, the control graph and the
    // seeds of the audio graph's buffers, which the Voices must begin in voice order; then the
    // audio graph; then the output, added into target, which the Voices must finish in voice
    // order.
    void beginRender(int32_t frames);
    void finishRender(AudioBuffer& target, int32_t frames);

    // Creates or connects modules in this Voice's graphs; sourceGraph null means the Voice's own.
    void applyPatchCommand(const PatchCommand& command, const ModuleGraph* sourceGraph);

    // Sets the one-pole coefficients from their corner frequencies.
    void updateFilterCoefficients();

    // Velocity gain, denormal guard, DC removal and level following of the output, in place.
    void postProcessOutput(AudioBuffer& out, int32_t frames);
    // postProcessOutput followed by target.addFrom(out) in one pass over both channels, for a
    // stereo output of exactly `frames` frames that is not the target itself.
    void postProcessStereoInto(AudioBuffer& out, AudioBuffer& target, int32_t frames);

    float targetPitch = 0.0f;
    int32_t velocity = 0;
    int32_t note = -1;
    Instrument* instrument;
    ModuleGraph audioGraph;
    ModuleGraph controlGraph;
    float sampleRate = 0.0f;
    int32_t blockSize = 0;
    float dcOffset[2] = {0.0f, 0.0f};
    float dcCoefficient = 0.0f;
    float dcCutoff = 5.0f;
    float level[2] = {0.0f, 0.0f};
    float levelCoefficient = 0.0f;
    float levelCutoff = 10.0f;
    bool gate = false;
    bool outputEndsByItself = false;
    bool outputActive = false;
    bool gliding = false;
    float glideStart = 0.0f;
    float currentPitch = 0.0f;
    float glideProgress = 0.0f;
    float glideTime = 0.0f;
    float glideCurve = 0.0f;

private:
    void writePitchSignal(int32_t frames);
    // False when the type was refused; the refusal is left on the Instrument.
    bool placeModule(ModuleGraph& graph, const PatchCommand& command, bool controlLevel);
};

} // namespace synth
