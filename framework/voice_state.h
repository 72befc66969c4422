// What a module may know of the Voice that holds it, without depending on the engine.
#pragma once

#include "framework/audio_buffer.h"

namespace synth {

class ModuleGraph;

// The engine's Voice derives from this; modules see their owner only through it.
class VoiceState {
public:
    explicit VoiceState(bool isFirst = false) : isFirst(isFirst) {}

    virtual bool isSounding() const = 0;

    // The Voice's pitch over the block as a control signal, in note numbers.
    AudioBuffer pitchSignal;

    // Voice 0 holds the primary copy of every voice-level module; the others share its tables.
    const bool isFirst;

    // Set once the Voice has rendered a block since its last start.
    bool rendered = false;

    // Audio graph of the Instrument's Voice 0, where the primary copy of every
    // voice-level module lives; the Instrument sets it on each of its Voices.
    ModuleGraph* primaryAudioGraph = nullptr;

protected:
    ~VoiceState() = default;
};

} // namespace synth
