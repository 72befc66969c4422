// The registry: one line per module type; its class's own file pair says the rest.
#include "modules/module_registry.h"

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

namespace synth {

namespace {

// Each entry points at a descriptor defined in its module's own file; GainMixerModule contributes
// two, one per input count, giving 20 entries.
constexpr const ModuleDescriptor* registry[] = {
    &FilterModule::descriptor,
    &AmpEnvelopeModule::descriptor,
    &GainMixerModule::fourInputDescriptor,
    &VoiceBusModule::descriptor,
    &GainMixerModule::oneInputDescriptor,
    &PannerModule::descriptor,
    &ChannelSplitterModule::descriptor,
    &StereoWidthModule::descriptor,
    &CrossfaderModule::descriptor,
    &StereoDelayModule::descriptor,
    &ChorusModule::descriptor,
    &ReverbModule::descriptor,
    &ShelvingEqModule::descriptor,
    &WaveshaperModule::descriptor,
    &SpectralOscillatorModule::descriptor,
    &LfoModule::descriptor,
    &ControlEnvelopeModule::descriptor,
    &SampleHoldModule::descriptor,
    &ControllerSourceModule::descriptor,
    &NoteSourceModule::descriptor,
};

} // namespace

// The span views the static array directly, so it stays valid for the whole program and nothing is
// copied.
std::span<const ModuleDescriptor* const> moduleDescriptors()
{
    return registry;
}

const ModuleDescriptor* moduleDescriptorByType(int type)
{
    // A linear scan from the start, so with a repeated type the earlier entry wins; type 19 yields
    // SampleHoldModule's descriptor and type 22 NoteSourceModule's.
    for (const ModuleDescriptor* descriptor : registry)
        if (descriptor->type == type)
            return descriptor;
    return nullptr;
}

const ModuleDescriptor* moduleDescriptorByName(std::string_view name)
{
    // An exact, case-sensitive comparison: "sampleAndHold" matches, "SampleAndHold" does not.
    for (const ModuleDescriptor* descriptor : registry)
        if (descriptor->name == name)
            return descriptor;
    return nullptr;
}

} // namespace synth
