// Voice bus: a base module with a private stereo buffer.
#include "modules/audio/voice_bus_module.h"

#include "framework/audio_buffer.h"
#include "framework/audio_format.h"

namespace synth {

VoiceBusModule::VoiceBusModule(InstrumentContext* instrument, int slot)
    : Module(nullptr, 1, instrument, slot, type, 0, 0)
{
    outputs[0] = AudioBuffer::create(stereoChannels, systemBlockFrames);
}

VoiceBusModule::~VoiceBusModule()
{
    delete outputs[0];
}

} // namespace synth
