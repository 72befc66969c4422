// What a module may know of the Voice that holds it, without depending on the engine.
#pragma once

namespace synth {

class ModuleGraph;

// The engine's Voice derives from this; modules see their owner only through it.
class VoiceState {
public:
    virtual bool isSounding() const = 0;

    // Set once the Voice has rendered a block since its last start.
    bool rendered = false;

    // Audio graph of the Instrument's Voice 0, where the primary copy of every
    // voice-level module lives; the Instrument sets it on each of its Voices.
    ModuleGraph* primaryAudioGraph = nullptr;

protected:
    ~VoiceState() = default;
};

} // namespace synth
