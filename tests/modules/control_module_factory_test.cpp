// Every control module type and the amplitude envelope come from the factory at the levels
// they are allowed at, and render inside a real Instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "constant_source_module.h"
#include "modules/audio/amp_envelope_module.h"
#include "modules/control/control_envelope_module.h"
#include "modules/control/controller_source_module.h"
#include "modules/control/lfo_module.h"
#include "modules/control/note_source_module.h"
#include "modules/control/sample_hold_module.h"
#include "patched_instrument.h"

namespace synth {
namespace {

template <typename T> bool holds(const ModuleGraph& graph, int slot)
{
    return dynamic_cast<const T*>(graph.moduleAt(slot)) != nullptr;
}

TEST(ControlModuleFactory, EveryTypeIsCreatedAtItsLevelAndRendersInAnInstrument)
{
    test::PatchedInstrument rig;
    rig.placeInVoices(0,
                      [](Voice* voice) { return new test::ConstantSourceModule(voice, 0, 0.5f); });
    // Instrument control graph.
    rig.create(targetControl, 0, LfoModule::type);
    rig.create(targetControl, 1, SampleHoldModule::type);
    rig.create(targetControl, 2, ControllerSourceModule::type);
    // Voice control graphs.
    rig.create(targetControl, 16, ControlEnvelopeModule::type);
    rig.create(targetControl, 17, LfoModule::type);
    rig.create(targetControl, 18, SampleHoldModule::type);
    rig.create(targetControl, 19, NoteSourceModule::type);
    // Audio graphs.
    rig.create(targetVoiceAudio, 1, AmpEnvelopeModule::type);
    rig.create(targetVoiceAudio, 32, 3);
    rig.create(targetInstrumentAudio, 0, 4);
    rig.create(targetInstrumentAudio, 29, 5);
    rig.connect(targetVoiceAudio, 0, 1, 0);
    rig.connect(targetVoiceAudio, 1, 32, 0);
    rig.connect(targetInstrumentAudio, 0, 29, 0);
    // The instrument LFO feeds the voice LFO's amplitude input across the two control graphs.
    rig.connect(targetControl, 0, 17, LfoModule::amplitudeInput);
    rig.parameter(targetControl, 0, 3, 4.0f); // rate 4 Hz
    rig.parameter(targetControl, 0, 4, 1.0f); // amplitude
    rig.parameter(targetControl, 17, 3, 1.0f);
    rig.parameter(targetControl, 17, 4, 1.0f);
    rig.parameter(targetControl, 17, 7, 1.0f);  // full amplitude modulation
    rig.parameter(targetControl, 16, 5, 0.05f); // control envelope attack
    rig.parameter(targetControl, 16, 7, 0.8f);  // linear sustain level
    rig.parameter(targetVoiceAudio, 1, 5, 0.01f);
    rig.parameter(targetVoiceAudio, 1, 7, 0.0f);
    // The control envelope modulates the voice output gain.
    rig.route(targetVoiceAudio, 32, 1, 16, -6.0f);
    rig.finishPatch();

    Instrument& instrument = rig.instrument;
    EXPECT_TRUE(holds<LfoModule>(instrument.controlGraph, 0));
    EXPECT_TRUE(holds<SampleHoldModule>(instrument.controlGraph, 1));
    EXPECT_TRUE(holds<ControllerSourceModule>(instrument.controlGraph, 2));
    for (Voice* voice : instrument.voices) {
        EXPECT_TRUE(holds<ControlEnvelopeModule>(voice->controlGraph, 16));
        EXPECT_TRUE(holds<LfoModule>(voice->controlGraph, 17));
        EXPECT_TRUE(holds<SampleHoldModule>(voice->controlGraph, 18));
        EXPECT_TRUE(holds<NoteSourceModule>(voice->controlGraph, 19));
        EXPECT_TRUE(holds<AmpEnvelopeModule>(voice->audioGraph, 1));
        EXPECT_EQ(voice->controlGraph.moduleAt(17)->inputs[LfoModule::amplitudeInput].source,
                  instrument.controlGraph.moduleAt(0));
        ASSERT_EQ(voice->controlGraph.moduleAt(16)->ownerVoice, voice);
    }
    EXPECT_EQ(instrument.controlGraph.moduleAt(0)->ownerVoice, nullptr);

    rig.noteOn(60, 100);
    float loudest = 0.0f;
    for (int block = 0; block < 40; ++block) {
        rig.renderBlock();
        for (int i = 0; i < 256; ++i)
            loudest = std::max(loudest, std::abs(rig.bus->channelData[0][i]));
    }
    EXPECT_GT(loudest, 0.1f);

    Voice& voice = rig.voice(0);
    for (int slot : {0, 1, 2})
        EXPECT_TRUE(instrument.controlGraph.moduleAt(slot)->hasRendered) << slot;
    for (int slot : {16, 17, 18, 19})
        EXPECT_TRUE(voice.controlGraph.moduleAt(slot)->hasRendered) << slot;
    EXPECT_FALSE(rig.voice(1).controlGraph.moduleAt(16)->hasRendered); // an idle voice
    const AudioBuffer& envelopeOut = *voice.controlGraph.moduleAt(16)->outputs[0];
    EXPECT_EQ(envelopeOut.endValue, 0.8f); // settled at its sustain level
    const AudioBuffer& noteOut = *voice.controlGraph.moduleAt(19)->outputs[0];
    EXPECT_NEAR(noteOut.endValue, 60.0 / 127.0, 1e-6);
    const AudioBuffer& voiceLfo = *voice.controlGraph.moduleAt(17)->outputs[0];
    // 4 Hz raised cosine upstream: the voice LFO adopts its finer control rate.
    EXPECT_EQ(voice.controlGraph.moduleAt(17)->controlRate,
              instrument.controlGraph.moduleAt(0)->controlRate);
    EXPECT_EQ(voiceLfo.controlStep, 256);
}

} // namespace
} // namespace synth
