// Channel splitter: left to output 0, right to output 1.
#include "modules/audio/channel_splitter_module.h"

#include <cstring>

#include "framework/audio_buffer.h"

namespace synth {

ChannelSplitterModule::ChannelSplitterModule(VoiceState* owner, InstrumentContext* instrument,
                                             int slot)
    : Module(owner, 2, instrument, slot, type, 1, 1)
{
    // Kept in step with the descriptor, which also gives false.
    inputsReleasedFirst = false;
}

void ChannelSplitterModule::render(int32_t frames)
{
    AudioBuffer& left = *outputs[0];
    AudioBuffer& right = *outputs[1];
    const AudioBuffer* in = inputBuffer(0);
    // With nothing connected both outputs are cleared rather than keeping whatever they held.
    if (in == nullptr) {
        left.clear();
        right.clear();
        return;
    }
    // Copies exactly frames samples per channel, so the input and both outputs must each hold at
    // least that many frames in two channels.
    const std::size_t bytes = sizeof(float) * static_cast<std::size_t>(frames);
    std::memcpy(left.channelData[0], in->channelData[0], bytes);
    std::memset(left.channelData[1], 0, bytes);
    std::memset(right.channelData[0], 0, bytes);
    std::memcpy(right.channelData[1], in->channelData[1], bytes);
}

bool ChannelSplitterModule::isActive(bool commit)
{
    // Active exactly while the first input is; the splitter keeps no state of its own that could
    // ring on.
    return firstInputActive(commit);
}

constinit const ModuleDescriptor ChannelSplitterModule::descriptor = {
    .type = type,
    .name = "channelSplitter",
    .description = "splits left to output 0 and right to output 1",
    .outputCount = 2,
    .inputCount = 1,
    .parameterInputCount = 1,
    .inputsReleasedFirst = false,
    .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
    .parameters = {},
    .routeInputs = {},
    .create = createWithOwner<ChannelSplitterModule>,
};

} // namespace synth
