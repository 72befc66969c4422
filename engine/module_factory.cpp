// The one place that knows which module class each type number is and where it may live.
#include "engine/module_factory.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "modules/audio/amp_envelope_module.h"
#include "modules/audio/channel_splitter_module.h"
#include "modules/audio/chorus_module.h"
#include "modules/audio/crossfader_module.h"
#include "modules/audio/filter_module.h"
#include "modules/audio/gain_mixer_module.h"
#include "modules/audio/panner_module.h"
#include "modules/audio/reverb_module.h"
#include "modules/audio/shelving_eq_module.h"
#include "modules/audio/spectral_oscillator_module.h"
#include "modules/audio/stereo_delay_module.h"
#include "modules/audio/stereo_width_module.h"
#include "modules/audio/voice_bus_module.h"
#include "modules/audio/waveshaper_module.h"
#include "modules/control/control_envelope_module.h"
#include "modules/control/controller_source_module.h"
#include "modules/control/lfo_module.h"
#include "modules/control/note_source_module.h"
#include "modules/control/sample_hold_module.h"
#include "platform/console.h"

namespace synth {

namespace {

bool contains(std::initializer_list<int> types, int type)
{
    for (int t : types)
        if (t == type)
            return true;
    return false;
}

[[noreturn]] void refuse(ModuleLevel level, int type, const char* why)
{
    char line[128];
    std::snprintf(line, sizeof line, "player: the patch asks for module type %d, which %s\n", type,
                  why);
    writeError(line);
    std::exit(refusedTypeExitCode(level, type));
}

} // namespace

bool isModuleTypeAllowed(ModuleLevel level, int type)
{
    switch (level) {
    case ModuleLevel::voiceAudio:
        return contains({1, 2, 3, 5, 6, 7, 8, 9, 10, 13, 15, 16}, type);
    case ModuleLevel::instrumentAudio:
        return contains({1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15}, type);
    case ModuleLevel::instrumentControl:
        return contains({17, 19, 20}, type);
    case ModuleLevel::voiceControl:
        return contains({17, 18, 19, 22}, type);
    }
    return false;
}

int refusedTypeExitCode(ModuleLevel level, int type)
{
    switch (level) {
    case ModuleLevel::instrumentControl:
        return exitBadInstrumentControlType;
    case ModuleLevel::voiceControl:
        return exitBadVoiceControlType;
    default:
        return type;
    }
}

Module* createModule(ModuleLevel level, const PatchCommand& command, VoiceState* owner,
                     InstrumentContext* instrument)
{
    const int type = command.moduleType;
    if (!isModuleTypeAllowed(level, type))
        refuse(level, type, "is not allowed at this level");
    const int slot = command.moduleIndex;
    switch (type) {
    case 1:
        return new FilterModule(owner, instrument, slot, command.target);
    case 3:
    case 5:
        return new GainMixerModule(owner, instrument, slot, type);
    case 4:
        return new VoiceBusModule(instrument, slot);
    case 7:
        return new ChannelSplitterModule(owner, instrument, slot);
    case PannerModule::type:
        return new PannerModule(owner, instrument, slot);
    case StereoWidthModule::type:
        return new StereoWidthModule(owner, instrument, slot);
    case CrossfaderModule::type:
        return new CrossfaderModule(owner, instrument, slot);
    case StereoDelayModule::type:
        return new StereoDelayModule(owner, instrument, slot);
    case ChorusModule::type:
        return new ChorusModule(instrument, slot);
    case ReverbModule::type:
        return new ReverbModule(instrument, slot);
    case ShelvingEqModule::type:
        return new ShelvingEqModule(owner, instrument, slot);
    case WaveshaperModule::type:
        return new WaveshaperModule(owner, instrument, slot);
    case AmpEnvelopeModule::type:
        return new AmpEnvelopeModule(owner, instrument, slot);
    case SpectralOscillatorModule::type:
        return new SpectralOscillatorModule(owner, instrument, slot);
    case LfoModule::type:
        return new LfoModule(owner, instrument, slot);
    case ControlEnvelopeModule::type:
        return new ControlEnvelopeModule(owner, instrument, slot);
    case SampleHoldModule::type:
        return new SampleHoldModule(owner, instrument, slot);
    case ControllerSourceModule::type:
        return new ControllerSourceModule(instrument, slot);
    case NoteSourceModule::type:
        return new NoteSourceModule(owner, instrument, slot);
    default:
        refuse(level, type, "this build cannot make yet");
    }
}

} // namespace synth
