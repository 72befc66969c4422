// Note source: the owner Voice's pitch signal as (note - offset) / 127, glides included.
#include <gtest/gtest.h>

#include "constant_source_module.h"
#include "modules/control/note_source_module.h"
#include "patched_instrument.h"

namespace synth {
namespace {

constexpr int32_t frames = 256;

// notes / 127 as the module scales it, rounded toward zero at run time.
float perNote(double notes)
{
    return static_cast<float>(notes * static_cast<double>(0.007874016f));
}

struct NoteCase {
    float startPitch;
    float endPitch;
    float offset;
    float expectedStart;
    float expectedEnd;
};

TEST(NoteSourceModule, PublishesThePitchShiftedByTheOffsetOver127)
{
    // 60 x 0.007874016 rounds toward zero to 0x1.e3c78ep-2, about 60 / 127 = 0.4724409.
    constexpr float sixty = 0x1.e3c78ep-2f;
    const NoteCase cases[] = {
        {60.0f, 60.0f, 0.0f, sixty, sixty},
        {60.0f, 60.0f, 60.0f, 0.0f, 0.0f},
        {60.0f, 60.0f, 60.9f, 0.0f, 0.0f},                       // the offset is truncated
        {127.0f, 127.0f, -7.0f, perNote(134.0), perNote(134.0)}, // above 1 for high notes
        {60.0f, 72.0f, 60.0f, 0.0f, perNote(12.0)},              // a glide ramps in the block
    };
    EXPECT_EQ(perNote(60.0), sixty);
    EXPECT_GT(perNote(134.0), 1.0f);
    test::PatchedInstrument rig;
    Voice& voice = rig.voice(0);
    for (const NoteCase& c : cases) {
        NoteSourceModule source(&voice, &rig.instrument, 16);
        test::prepareStandalone(source);
        source.setParameter(1, c.offset);
        voice.pitchSignal.setControlResolution(0.0, 44100.0, frames);
        voice.pitchSignal.channelData[0][0] = c.startPitch;
        voice.pitchSignal.endValue = c.endPitch;
        source.render(frames);
        const AudioBuffer& out = *source.outputs[0];
        EXPECT_EQ(out.frameCount, 1);
        EXPECT_EQ(out.controlStep, frames);
        EXPECT_EQ(out.channelData[0][0], c.expectedStart) << c.startPitch << " - " << c.offset;
        EXPECT_EQ(out.endValue, c.expectedEnd) << c.endPitch << " - " << c.offset;
    }
    EXPECT_NEAR(0x1.e3c78ep-2f, 60.0 / 127.0, 1e-7);
}

} // namespace
} // namespace synth
