// Note source: the Voice's pitch signal, shifted and scaled to a control value.
#include "modules/control/note_source_module.h"

#include "framework/audio_buffer.h"
#include "framework/voice_state.h"

namespace synth {

namespace {

// Scale of one note step: (note - offset) * 1/127, so note 127 at offset 0 gives 1.0 and note 60
// gives about 0.472.
constexpr float perNote = 0.007874016f; // 1/127
// Control rate 0 asks setControlResolution for the coarsest layout; render then fills only the
// first point and the end value.
constexpr double onePointPerBlock = 0.0;

} // namespace

// The 1 and the two zeros agree with the descriptor's one output, no inputs and no parameter
// inputs.
NoteSourceModule::NoteSourceModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 0, 0)
{
}

void NoteSourceModule::setParameter(int32_t index, float value)
{
    // Other indices are ignored; the cast truncates toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (index == 1)
        noteOffset = static_cast<int32_t>(value);
}

void NoteSourceModule::render(int32_t frames)
{
    // Zero here goes with the one-point layout below; the block is described by its start and end
    // pitch alone.
    controlRate = 0.0f;
    AudioBuffer& out = *outputs[0];
    out.setControlResolution(onePointPerBlock, static_cast<double>(sampleRate), frames);
    const AudioBuffer& pitch = ownerVoice->pitchSignal;
    const double offset = noteOffset;
    // The start point uses the pitch signal's first point and the end value its end value, so a
    // glide from 60 to 62 with offset 12 ramps from 48/127 ≈ 0.378 to 50/127 ≈ 0.394.
    out.channelData[0][0] = static_cast<float>(
        (static_cast<double>(pitch.channelData[0][0]) - offset) * static_cast<double>(perNote));
    out.endValue = static_cast<float>((static_cast<double>(pitch.endValue) - offset) *
                                      static_cast<double>(perNote));
}

namespace {

// Its index 1 is the one setParameter reads.
constexpr ParameterDescriptor noteSourceParameters[] = {
    {"noteOffset", 1, "semitones subtracted before scaling by 1/127", 0}};

} // namespace

constinit const ModuleDescriptor NoteSourceModule::descriptor = {
    .type = type,
    .name = "noteSource",
    .description = "note source",
    .outputCount = 1,
    .inputCount = 0,
    .parameterInputCount = 0,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceControl},
    .parameters = noteSourceParameters,
    .routeInputs = {},
    .create = createWithOwner<NoteSourceModule>,
};

} // namespace synth
