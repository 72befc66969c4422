// Instrument construction, preparation, block rendering and the event queue cycle.
#include "engine/instrument.h"

#include <cmath>
#include <functional>
#include <utility>

#include "dsp/table_interpolator.h"
#include "engine/voice.h"
#include "framework/audio_format.h"
#include "framework/module.h"
#include "framework/noise_tables.h"
#include "framework/numeric.h"

namespace synth {

namespace {

// Events this close to due are carried out in the coming block rather than waiting another.
constexpr int32_t dueCountdown = 4;
// Used only by smoothControllers: 441 frames at 44100 Hz give t = 0.01 × 9 = 0.09, the most a
// controller may move in that block.
constexpr double controllerRatePerSecond = 9.0;
constexpr double controllerGain = 2.5;
constexpr float levelFollowerGain = 0.707106f;
constexpr double levelFollowerCoefficient = 0.025;

} // namespace

Instrument::Instrument()
{
    // The pool is sized for stereo blocks of systemBlockFrames and grown once, before the audio
    // graphs of the Instrument and of every Voice draw from it.
    pool = new BufferPool(stereoChannels, systemBlockFrames);
    pool->grow();
    for (int n = 0; n < noteCount; ++n)
        pitchTable[n] = static_cast<float>(n);
    incoming = new EventQueue();
    carryOver = new EventQueue();
    audioGraph.init(instrumentAudioGraphSettings, pool);
    controlGraph.init(instrumentControlGraphSettings, nullptr);
    // Only voice 0 is built as first; afterwards every Voice, voice 0 included, uses voice 0's
    // audio graph as its primary one.
    for (int v = 0; v < voicesPerInstrument; ++v)
        voices[v] = new Voice(this, v == 0);
    for (Voice* voice : voices)
        voice->primaryAudioGraph = &voices[0]->audioGraph;
    designTableInterpolator(); // builds on the first Instrument only
    buildNoiseTables();
}

// Modules hand their pooled buffers back as they go, so the pool goes last.
Instrument::~Instrument()
{
    for (Voice* voice : voices)
        delete voice;
    audioGraph.clear();
    controlGraph.clear();
    delete incoming;
    delete carryOver;
    delete pool;
}

void Instrument::prepare()
{
    sampleRate = systemSampleRate;
    for (Voice* voice : voices) {
        voice->sampleRate = systemSampleRate;
        voice->audioGraph.broadcastSampleRate();
        voice->controlGraph.broadcastSampleRate();
        voice->updateFilterCoefficients();
    }
    audioGraph.broadcastSampleRate();
    controlGraph.broadcastSampleRate();
}

void Instrument::setBlockSize(int32_t frames)
{
    blockSize = frames;
    for (Voice* voice : voices) {
        voice->blockSize = frames;
        voice->controlGraph.broadcastBlockSize();
        voice->audioGraph.broadcastBlockSize();
    }
}

// Events with countdown 4 or more lose this block's frames and move to carryOver; the rest are
// dispatched now, in queue order. With 256-frame blocks, a countdown of 600 is carried as 344,
// then 88, then -168, and is dispatched in the fourth block.
void Instrument::processEvents(int32_t frames)
{
    // The queues swap roles every block, so they are locked in one fixed order, not by role:
    // anything else taking both can never wait on this in the opposite order.
    const bool incomingFirst = std::less<const EventQueue*>()(incoming, carryOver);
    LockHolder holdFirst(incomingFirst ? incoming->lock : carryOver->lock);
    LockHolder holdSecond(incomingFirst ? carryOver->lock : incoming->lock);
    for (int32_t i = 0; i < incoming->count; ++i) {
        Event& event = incoming->events[i];
        if (event.countdown >= dueCountdown) {
            event.countdown -= frames;
            // append locks carryOver again, which the recursive lock allows for the thread that
            // already holds it.
            carryOver->append(event);
        } else {
            dispatch(event);
        }
    }
    // Dispatched events are discarded. The swap makes the carried events next block's incoming and
    // the emptied queue the new carry-over.
    incoming->count = 0;
    std::swap(incoming, carryOver);
}

void Instrument::smoothControllers(int32_t frames)
{
    // Each step is the gap times t times 2.5, clamped to ±t. With t = 0.09, a gap of 1 gives
    // 0.225, which is cut to 0.09, while a gap of 0.2 gives 0.045.
    const double t = frames / static_cast<double>(sampleRate) * controllerRatePerSecond;
    for (int k = 0; k < 2; ++k) {
        double step =
            (static_cast<double>(controllerTarget[k]) - static_cast<double>(controllerValue[k])) *
            t * controllerGain;
        step = step < -t ? -t : lesserOfDouble(step, t);
        controllerValue[k] = static_cast<float>(static_cast<double>(controllerValue[k]) + step);
    }
}

void Instrument::followOutputLevel(const AudioBuffer& out, int32_t frames)
{
    const float* left = out.channelData[0];
    float followed = outputLevel;
    // Only the left channel is followed. A constant sample of 0.5 gives a magnitude of about
    // 0.707, and the level closes 2.5% of the remaining gap each frame.
    for (int i = 0; i < frames; ++i) {
        const double doubled = static_cast<double>(left[i]) + static_cast<double>(left[i]);
        const double magnitude = std::fabs(doubled * static_cast<double>(levelFollowerGain));
        followed = static_cast<float>(static_cast<double>(followed) +
                                      (magnitude - static_cast<double>(followed)) *
                                          levelFollowerCoefficient);
    }
    outputLevel = followed;
}

void Instrument::render(AudioBuffer& bus)
{
    const int32_t frames = bus.frameCount;
    // Events are handled before the active check, so a note-on that wakes the Instrument is heard
    // in this very block.
    processEvents(frames);
    if (!active)
        return;

    smoothControllers(frames);
    controlGraph.render(frames);

    AudioBuffer* voiceBus = nullptr;
    // The module in slot 0 of the audio graph is the bus the Voices add into. It is cleared each
    // block, and without it no Voice renders.
    if (Module* busModule = audioGraph.moduleAt(0)) {
        voiceBus = busModule->outputs[0];
        voiceBus->clear();
    }
    int rendered = 0;
    if (voiceBus != nullptr) {
        Voice* group[maxLockStepVoices];
        int grouped = 0;
        for (Voice* voice : voices) {
            if (!voice->isSounding())
                continue;
            group[grouped++] = voice;
            rendered += 1;
            if (grouped == lockStepVoices) {
                renderInLockStep(group, grouped, *voiceBus, frames);
                grouped = 0;
            }
        }
        renderInLockStep(group, grouped, *voiceBus, frames);
    }
    audioGraph.render(frames);

    if (Module* output = audioGraph.outputModule()) {
        const AudioBuffer& out = *output->outputs[0];
        bus.addFrom(out);
        followOutputLevel(out, out.frameCount);
    }
    // quietTime counts seconds of output at or below 5e-05 and restarts on any louder block.
    if (outputLevel > silenceThreshold)
        quietTime = 0.0f;
    else
        quietTime = static_cast<float>(static_cast<double>(quietTime) +
                                       frames / static_cast<double>(sampleRate));

    // Two statements: the sum must not depend on which graph is asked first.
    const float voiceTail = voices[0]->audioGraph.tailTime();
    const float instrumentTail = audioGraph.tailTime();
    const double tail = static_cast<double>(voiceTail) + static_cast<double>(instrumentTail);
    // Switches off only after a block with no sounding Voice, once quiet time exceeds the two
    // tails. Tails of 0.5 s and 1.0 s need 130 quiet blocks of 512 frames at 44100 Hz.
    if (rendered == 0 && tail < quietTime)
        active = false;
}

// Every Voice in the group begins before any audio slot runs. Each slot runs across the whole
// group before the next slot. The Voices then finish in group order, so they add into the bus in
// voice order.
void Instrument::renderInLockStep(Voice* const* group, int count, AudioBuffer& voiceBus,
                                  int32_t frames)
{
    for (int v = 0; v < count; ++v)
        group[v]->beginRender(frames);
    for (int slot = 0; slot < voiceAudioGraphSettings.capacity; ++slot) {
        for (int v = 0; v < count; ++v)
            group[v]->audioGraph.renderSlot(slot, frames);
    }
    for (int v = 0; v < count; ++v) {
        group[v]->audioGraph.updateActivity();
        group[v]->finishRender(voiceBus, frames);
    }
}

void Instrument::finishPatch()
{
    controlGraph.broadcastPatchComplete();
    for (Voice* voice : voices) {
        voice->controlGraph.broadcastPatchComplete();
        voice->audioGraph.broadcastPatchComplete();
    }
    audioGraph.broadcastPatchComplete();
}

} // namespace synth
