// Every effect and stereo module type comes from the factory at the levels it is allowed at and
// renders inside a real Instrument, in voice graphs and in the instrument graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "constant_source_module.h"
#include "modules/audio/chorus_module.h"
#include "modules/audio/crossfader_module.h"
#include "modules/audio/panner_module.h"
#include "modules/audio/reverb_module.h"
#include "modules/audio/shelving_eq_module.h"
#include "modules/audio/stereo_delay_module.h"
#include "modules/audio/stereo_width_module.h"
#include "modules/audio/waveshaper_module.h"
#include "patched_instrument.h"

namespace synth {
namespace {

template <typename T> bool holds(const ModuleGraph& graph, int slot)
{
    return dynamic_cast<const T*>(graph.moduleAt(slot)) != nullptr;
}

constexpr int voiceOutput = 32;
constexpr int instrumentOutput = 29;

TEST(EffectModuleFactory, EveryTypeIsCreatedAtItsLevelsAndRendersInAnInstrument)
{
    test::PatchedInstrument rig;
    rig.placeInVoices(0,
                      [](Voice* voice) { return new test::ConstantSourceModule(voice, 0, 0.25f); });
    // Voice chain: source, panner, width, crossfader (both ports), delay, equaliser, shaper.
    const int voiceTypes[] = {6, 8, 9, 10, 13, 15};
    for (int k = 0; k < 6; ++k)
        rig.create(targetVoiceAudio, k + 1, voiceTypes[k]);
    rig.create(targetVoiceAudio, voiceOutput, 5);
    for (int k = 0; k < 6; ++k)
        rig.connect(targetVoiceAudio, k, k + 1, 0);
    rig.connect(targetVoiceAudio, 0, 3, 1);
    rig.connect(targetVoiceAudio, 6, voiceOutput, 0);
    // Instrument chain: bus, chorus, reverb, then the six that may live at either level.
    const int instrumentTypes[] = {11, 12, 6, 8, 9, 10, 13, 15};
    rig.create(targetInstrumentAudio, 0, 4);
    for (int k = 0; k < 8; ++k)
        rig.create(targetInstrumentAudio, k + 1, instrumentTypes[k]);
    rig.create(targetInstrumentAudio, instrumentOutput, 5);
    for (int k = 0; k < 8; ++k)
        rig.connect(targetInstrumentAudio, k, k + 1, 0);
    rig.connect(targetInstrumentAudio, 8, instrumentOutput, 0);

    for (int target : {targetVoiceAudio, targetInstrumentAudio}) {
        const int offset = target == targetVoiceAudio ? 0 : 2;
        rig.parameter(target, 1 + offset, 2, 2.0f);    // panner: -3 dB law
        rig.parameter(target, 1 + offset, 1, 0.3f);    // panner position
        rig.parameter(target, 2 + offset, 1, 0.8f);    // width
        rig.parameter(target, 3 + offset, 1, 0.5f);    // crossfader position
        rig.parameter(target, 4 + offset, 2, 0.05f);   // delay time
        rig.parameter(target, 4 + offset, 3, -20.0f);  // feedback
        rig.parameter(target, 4 + offset, 10, 90.0f);  // low-pass cutoff note
        rig.parameter(target, 4 + offset, 9, 2.0f);    // low-pass on
        rig.parameter(target, 5 + offset, 1, 6.0f);    // low shelf
        rig.parameter(target, 5 + offset, 3, 200.0f);  // low corner
        rig.parameter(target, 5 + offset, 4, 4000.0f); // high corner
        rig.parameter(target, 6 + offset, 2, 3.0f);    // shaper drive (tanh)
    }
    rig.parameter(targetInstrumentAudio, 1, 1, 3.0f);   // chorus taps
    rig.parameter(targetInstrumentAudio, 1, 2, 0.01f);  // chorus base delay
    rig.parameter(targetInstrumentAudio, 1, 3, 0.002f); // chorus depth
    rig.parameter(targetInstrumentAudio, 1, 4, 0.7f);   // chorus rate
    rig.parameter(targetInstrumentAudio, 2, 3, 12.0f);  // reverb room size
    rig.parameter(targetInstrumentAudio, 2, 4, -30.0f); // reverb low decay
    rig.parameter(targetInstrumentAudio, 2, 5, -50.0f); // reverb high decay
    rig.parameter(targetInstrumentAudio, 2, 7, 0.001f); // reverb modulation depth
    rig.parameter(targetInstrumentAudio, 2, 11, -6.0f); // reverb wet
    rig.finishPatch();

    Instrument& instrument = rig.instrument;
    for (Voice* voice : instrument.voices) {
        EXPECT_TRUE(holds<PannerModule>(voice->audioGraph, 1));
        EXPECT_TRUE(holds<StereoWidthModule>(voice->audioGraph, 2));
        EXPECT_TRUE(holds<CrossfaderModule>(voice->audioGraph, 3));
        EXPECT_TRUE(holds<StereoDelayModule>(voice->audioGraph, 4));
        EXPECT_TRUE(holds<ShelvingEqModule>(voice->audioGraph, 5));
        EXPECT_TRUE(holds<WaveshaperModule>(voice->audioGraph, 6));
        ASSERT_EQ(voice->audioGraph.moduleAt(4)->ownerVoice, voice);
    }
    const ModuleGraph& graph = instrument.audioGraph;
    EXPECT_TRUE(holds<ChorusModule>(graph, 1));
    EXPECT_TRUE(holds<ReverbModule>(graph, 2));
    EXPECT_TRUE(holds<PannerModule>(graph, 3));
    EXPECT_TRUE(holds<StereoWidthModule>(graph, 4));
    EXPECT_TRUE(holds<CrossfaderModule>(graph, 5));
    EXPECT_TRUE(holds<StereoDelayModule>(graph, 6));
    EXPECT_TRUE(holds<ShelvingEqModule>(graph, 7));
    EXPECT_TRUE(holds<WaveshaperModule>(graph, 8));
    for (int slot = 1; slot <= 8; ++slot) {
        EXPECT_EQ(graph.moduleAt(slot)->ownerVoice, nullptr) << slot;
        EXPECT_TRUE(graph.moduleAt(slot)->reachable) << slot;
    }

    rig.noteOn(60, 100);
    float loudest = 0.0f;
    bool finite = true;
    for (int block = 0; block < 40; ++block) {
        rig.renderBlock();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i) {
                const float s = rig.bus->channelData[ch][i];
                finite = finite && std::isfinite(s);
                loudest = std::max(loudest, std::abs(s));
            }
    }
    EXPECT_TRUE(finite);
    EXPECT_GT(loudest, 0.1f);
    for (int slot = 1; slot <= 6; ++slot)
        EXPECT_TRUE(rig.voice(0).audioGraph.moduleAt(slot)->hasRendered) << slot;
    for (int slot = 1; slot <= 8; ++slot)
        EXPECT_TRUE(graph.moduleAt(slot)->hasRendered) << slot;
    // The patch's tail: chorus 0.2 s, reverb about 0.1 s, delay 0.05 s (voice and instrument).
    EXPECT_NEAR(instrument.audioGraph.tailTime(), 0.2 + 12 * 0.0030303 * 2.7207 + 0.05, 1e-3);
}

} // namespace
} // namespace synth
