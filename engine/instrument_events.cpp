// What an Instrument does with each due event: notes and voice allocation, parameters, patching,
// routes.
#include <cmath>

#include "engine/instrument.h"
#include "engine/module_factory.h"
#include "engine/voice.h"
#include "framework/exponential.h"
#include "framework/module.h"
#include "framework/parameter_input.h"
#include "framework/song_format.h"

namespace synth {

namespace {

constexpr int32_t polyphonic = 0;
constexpr int32_t monophonic = 1;
constexpr int32_t firstInstrumentSettingParameter = 1;
constexpr int scoreReleased = 400;
constexpr int scoreSameNote = 400;
constexpr double scoreQuietness = 500.0;

} // namespace

// Types not listed here are ignored. The controller events only set a target, which
// smoothControllers moves toward during render.
void Instrument::dispatch(const Event& event)
{
    switch (event.type) {
    case NoteOn:
        noteOn(event.note, event.velocity);
        break;
    case NoteOff:
        noteOff(event.note);
        break;
    case AllNotesOff:
        allNotesOff();
        break;
    case SetParameter:
        setParameter(event.paramId, event.value);
        break;
    case PatchCommandEvent:
        applyPatchCommand(event.patch);
        break;
    case ModulationRouting:
        applyRouting(event.routing);
        break;
    case ClearModules:
        clearModules();
        break;
    case SetController1:
        controllerTarget[0] = event.value;
        break;
    case SetController2:
        controllerTarget[1] = event.value;
        break;
    default:
        break;
    }
}

// Removes the first match only and shifts later notes down, so the list stays in press order: [60,
// 64, 67] without 64 becomes [60, 67]. An absent note changes nothing.
void Instrument::removeHeld(int32_t note)
{
    for (int32_t i = 0; i < heldCount; ++i) {
        if (heldNotes[i] != note)
            continue;
        for (int32_t j = i; j + 1 < heldCount; ++j)
            heldNotes[j] = heldNotes[j + 1];
        heldCount -= 1;
        return;
    }
}

// The newest note goes last, so heldNotes[heldCount - 1] is always the most recent press still
// held.
void Instrument::pushHeld(int32_t note)
{
    // Every push follows a removal of the same note, so at most 128 distinct notes are held.
    if (heldCount < noteCount)
        heldNotes[heldCount++] = note;
}

void Instrument::releaseNote(int32_t note)
{
    for (Voice* voice : voices)
        if (voice->note == note && voice->gate)
            voice->release();
}

// Takes the first non-sounding Voice in index order. Only when all 32 are sounding does it score
// them: 500 times expOf of −0.5 × the summed levels, truncated, plus 400 for a released Voice and
// 400 for one on the same note. The highest score wins, and ties go to the lower index because
// only a strictly greater score replaces the best.
int Instrument::chooseVoice(int32_t note) const
{
    for (int v = 0; v < voicesPerInstrument; ++v)
        if (!voices[v]->isSounding())
            return v;
    int best = 0;
    int bestScore = -1;
    for (int v = 0; v < voicesPerInstrument; ++v) {
        const Voice& voice = *voices[v];
        const float loudness =
            static_cast<float>(static_cast<double>(voice.level[1]) + voice.level[0]);
        int score = static_cast<int>(scoreQuietness * expOf(-0.5 * static_cast<double>(loudness)));
        if (!voice.gate)
            score += scoreReleased;
        if (voice.note == note)
            score += scoreSameNote;
        if (score > bestScore) {
            bestScore = score;
            best = v;
        }
    }
    return best;
}

// Clearing outputLevel and quietTime keeps a leftover quiet time from switching the Instrument
// straight back off.
void Instrument::wakeUp()
{
    active = true;
    outputLevel = 0.0f;
    quietTime = 0.0f;
}

// The note moves to the end of the held list in every mode. A voiceMode other than 0 or 1 does
// nothing else.
void Instrument::noteOn(int32_t note, int32_t velocity)
{
    removeHeld(note);
    pushHeld(note);
    if (voiceMode == polyphonic) {
        wakeUp();
        // Any Voice still gated on this note is released first, so one note never has two gated
        // Voices.
        releaseNote(note);
        Voice* voice = voices[chooseVoice(note)];
        voice->start(velocity, pitchTable[note], note, false);
        currentVoice = voice;
    } else if (voiceMode == monophonic) {
        // A velocity at or above retriggerVelocity starts a Voice. With retriggerVelocity 100,
        // velocity 80 glides the current Voice and 120 starts one; with 0, any velocity of 0 or
        // more retriggers.
        const bool retrigger = velocity >= retriggerVelocity;
        if (currentVoice != nullptr && !retrigger) {
            currentVoice->glideTo(note, pitchTable[note], glideTime, glideCurve);
            return;
        }
        if (currentVoice == nullptr)
            wakeUp();
        Voice* voice = voices[chooseVoice(note)];
        if (retrigger) {
            if (currentVoice != nullptr && currentVoice != voice)
                currentVoice->release();
            // A retrigger forgets the earlier held notes, so releasing this note later lets the
            // Voice go rather than glide back.
            heldCount = 0;
            pushHeld(note);
        }
        currentVoice = voice;
        voice->start(velocity, pitchTable[note], note, true);
    }
}

void Instrument::noteOff(int32_t note)
{
    removeHeld(note);
    // In polyphonic mode, currentVoice passes to a sounding Voice playing the newest still-held
    // note; with several such Voices the last in voice order wins. Otherwise currentVoice stays
    // null.
    if (voiceMode == polyphonic) {
        releaseNote(note);
        currentVoice = nullptr;
        if (heldCount == 0)
            return;
        const int32_t top = heldNotes[heldCount - 1];
        for (Voice* voice : voices)
            if (voice->note == top && voice->isSounding())
                currentVoice = voice;
        return;
    }
    // In any mode other than polyphonic, the Voice is released only when no note is held;
    // otherwise it glides back to the newest held note.
    if (heldCount == 0) {
        if (currentVoice != nullptr)
            currentVoice->release();
        currentVoice = nullptr;
    } else if (currentVoice != nullptr) {
        // With notes still held but no current voice (after a mode change) there is nothing to
        // glide.
        const int32_t top = heldNotes[heldCount - 1];
        currentVoice->glideTo(top, pitchTable[top], glideTime, glideCurve);
    }
}

void Instrument::allNotesOff()
{
    heldCount = 0;
    currentVoice = nullptr;
    for (Voice* voice : voices)
        if (voice->gate)
            voice->release();
}

void Instrument::setInstrumentSetting(int32_t parameter, float value)
{
    // Setting numbers start at 1: parameter 1 is voiceMode, so parameter 3 reaches case 2 and sets
    // glideCurve.
    switch (parameter - firstInstrumentSettingParameter) {
    case 0:
        voiceMode = static_cast<int32_t>(value);
        // Switching to exactly 1 leaves at most currentVoice gated. Every other gated Voice is
        // released and its note dropped from the held list; with no current Voice, all of them are
        // released.
        if (value == 1.0f) {
            for (Voice* voice : voices) {
                if (voice != currentVoice && voice->gate) {
                    removeHeld(voice->note);
                    voice->release();
                }
            }
        }
        break;
    case 1:
        glideTime = value;
        break;
    case 2:
        glideCurve = value;
        break;
    case 3:
        retriggerVelocity = static_cast<int32_t>(value);
        break;
    case 4:
        velocityMode = static_cast<int32_t>(value);
        break;
    default:
        break;
    }
}

void Instrument::setParameter(int32_t paramId, float value)
{
    const int32_t target = paramIdTarget(paramId);
    const int32_t local = paramIdLocal(paramId);
    const int32_t slot = localIdSlot(local);
    // Voice audio parameters, and control parameters at voice control slots, go to the same local
    // id in every Voice. The target chooses which of the Voice's graphs receives it.
    if (target == targetVoiceAudio || (target == targetControl && slot >= firstVoiceControlSlot)) {
        for (Voice* voice : voices)
            (target == targetVoiceAudio ? voice->audioGraph : voice->controlGraph)
                .setParameter(local, value);
    } else if (target == targetInstrumentAudio) {
        audioGraph.setParameter(local, value);
    } else if (target == targetControl) {
        controlGraph.setParameter(local, value);
    } else if (target == targetInstrumentSettings && slot == 0) {
        setInstrumentSetting(localIdNumber(local), value);
    }
}

void Instrument::applyPatchCommand(const PatchCommand& command)
{
    // A connect from an instrument control slot to a voice control slot is applied in every Voice,
    // with the instrument control graph as the source.
    const bool control = command.target == targetControl;
    if (control && command.operation == connectOperation &&
        command.moduleIndex < firstVoiceControlSlot &&
        command.destModule >= firstVoiceControlSlot) {
        for (Voice* voice : voices)
            voice->applyPatchCommand(command, &controlGraph);
        return;
    }
    // Other voice-level commands go to every Voice with no source graph. What remains is for the
    // Instrument's own graphs, and any other target is dropped.
    if (command.target == targetVoiceAudio ||
        (control && command.moduleIndex >= firstVoiceControlSlot)) {
        for (Voice* voice : voices)
            voice->applyPatchCommand(command, nullptr);
        return;
    }
    if (command.target != targetInstrumentAudio && !control)
        return;

    ModuleGraph& graph = control ? controlGraph : audioGraph;
    if (command.operation == createModuleOperation) {
        const ModuleLevel moduleLevel =
            control ? ModuleLevel::instrumentControl : ModuleLevel::instrumentAudio;
        Module* module = createModule(moduleLevel, command, nullptr, this);
        // A refused module leaves the slot as it was and is recorded through refusePatch, which
        // keeps only the first refusal.
        if (module == nullptr) {
            refusePatch(*refusalOf(moduleLevel, command.moduleType));
            return;
        }
        graph.modules[command.moduleIndex] = module;
        // A new module takes the current rate and block size, and then reachability and buffer
        // plans are redone. Other operations keep the existing plan.
        module->setSampleRate(sampleRate);
        module->setBlockSize(blockSize);
        graph.applyCommand(command, nullptr);
        graph.markReachable();
        graph.planBuffers();
    } else {
        graph.applyCommand(command, nullptr);
    }
}

void Instrument::applyRouting(RoutingCommand command)
{
    const int32_t target = paramIdTarget(command.targetParam);
    const int32_t local = paramIdLocal(command.targetParam);
    const int32_t slot = localIdSlot(local);
    // A localIdDigits of 0 gives index -1, which the route below rejects.
    const int32_t parameterIndex = localIdDigits(local) - 1;
    const int32_t sourceSlot = sourceKeySlot(command.sourceKey);
    // The parameter receives the local id, not the full one. command is a copy, so the queued
    // event is unchanged.
    command.targetParam = local;

    auto route = [&](ModuleGraph& graph, const ModuleGraph& sourceGraph) {
        Module* module = graph.moduleAt(slot);
        // A route naming a missing module or parameter is ignored rather than followed into
        // nothing.
        if (module == nullptr || parameterIndex < 0 || parameterIndex >= module->parameterCount)
            return;
        module->parameters[parameterIndex]->applyRouteCommand(command, &sourceGraph);
    };
    if (target == targetVoiceAudio) {
        // Each Voice takes its source from the instrument control graph for source slots below the
        // voice control slots, and from its own control graph otherwise. Other targets are
        // ignored.
        for (Voice* voice : voices)
            route(voice->audioGraph,
                  sourceSlot < firstVoiceControlSlot ? controlGraph : voice->controlGraph);
    } else if (target == targetInstrumentAudio) {
        route(audioGraph, controlGraph);
    }
}

void Instrument::clearModules()
{
    audioGraph.clear();
    controlGraph.clear();
    for (Voice* voice : voices) {
        voice->audioGraph.clear();
        voice->controlGraph.clear();
    }
}

} // namespace synth
