// Voice bus: a base module with a private stereo buffer.
#include "modules/audio/voice_bus_module.h"

#include "framework/audio_buffer.h"
#include "framework/audio_format.h"

namespace synth {

// The module has no owner voice and no audio or parameter inputs, matching its descriptor's counts
// of zero.
VoiceBusModule::VoiceBusModule(InstrumentContext* instrument, int slot)
    : Module(nullptr, 1, instrument, slot, type, 0, 0)
{
    // The stereo output buffer is allocated here at the system block size. ownsOutputs marks it as
    // the module's own, so it is not swapped for a planned buffer.
    outputs[0] = AudioBuffer::create(stereoChannels, systemBlockFrames);
    ownsOutputs = true;
}

constinit const ModuleDescriptor VoiceBusModule::descriptor = {
    .type = type,
    .name = "voiceBus",
    .description = "voice bus (instrument audio slot 0)",
    .outputCount = 1,
    .inputCount = 0,
    .parameterInputCount = 0,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::instrumentAudio},
    .parameters = {},
    .routeInputs = {},
    .create = createWithoutOwner<VoiceBusModule>,
};

} // namespace synth
