// Controller source: each block ramps from where the last one ended to the smoothed controller.
#include <gtest/gtest.h>

#include "constant_source_module.h"
#include "modules/control/controller_source_module.h"
#include "patched_instrument.h"

namespace synth {
namespace {

constexpr int32_t frames = 256;

TEST(ControllerSourceModule, FirstBlockRampsFromZeroThenEachBlockStartsWhereTheLastEnded)
{
    test::PatchedInstrument rig;
    ControllerSourceModule source(&rig.instrument, 2);
    test::prepareStandalone(source);
    const AudioBuffer& out = *source.outputs[0];
    // Whatever the buffer held before, the first block starts at 0.
    source.outputs[0]->endValue = 0.9f;

    const float values[] = {0.052245f, 0.3f, 0.3f, -0.25f};
    float previous = 0.0f;
    for (float value : values) {
        rig.instrument.controllerValue[0] = value;
        rig.instrument.controllerValue[1] = 7.0f; // the second controller is never read
        source.render(frames);
        EXPECT_EQ(out.frameCount, 1);
        EXPECT_EQ(out.controlStep, frames);
        EXPECT_EQ(out.channelData[0][0], previous);
        EXPECT_EQ(out.endValue, value);
        EXPECT_FLOAT_EQ(out.controlValueAt(frames / 2), (previous + value) / 2);
        previous = value;
    }
}

} // namespace
} // namespace synth
