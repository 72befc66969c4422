// Stereo width: identity at 0.5, mono at 0, doubled side at 1, clamping, mono input unchanged.
#include <gtest/gtest.h>

#include "effect_rig.h"
#include "modules/audio/stereo_width_module.h"

namespace synth {
namespace {

constexpr int widthParameter = 1;

struct WidthCase {
    float width;
    float left;
    float right;
    float outLeft;
    float outRight;
};

TEST(StereoWidthModule, MidSideResultsAcrossWidths)
{
    const WidthCase cases[] = {
        {0.5f, 0.75f, -0.25f, 0.75f, -0.25f}, // unchanged
        {0.0f, 0.75f, -0.25f, 0.25f, 0.25f},  // mono: (L + R) / 2 on both
        {1.0f, 0.75f, -0.25f, 1.25f, -0.75f}, // 1.5 L - 0.5 R and 1.5 R - 0.5 L
        {-3.0f, 0.75f, -0.25f, 0.25f, 0.25f}, // clamped to 0
        {2.5f, 0.75f, -0.25f, 1.25f, -0.75f}, // clamped to 1
        {0.0f, 0.4f, 0.4f, 0.4f, 0.4f},       // a mono input stays as it is
        {0.8f, 0.4f, 0.4f, 0.4f, 0.4f},       {1.0f, -0.3f, -0.3f, -0.3f, -0.3f},
    };
    for (const WidthCase& c : cases) {
        test::EffectRig<StereoWidthModule> rig(nullptr, nullptr, test::effectSlot);
        rig.effect.setParameter(widthParameter, c.width);
        for (int block = 0; block < 2; ++block) {
            rig.renderWith([&](int, int ch) { return ch == 0 ? c.left : c.right; });
            for (int i = 0; i < test::rigFrames; ++i) {
                ASSERT_EQ(rig.out(0)[i], c.outLeft) << c.width << " " << i;
                ASSERT_EQ(rig.out(1)[i], c.outRight) << c.width << " " << i;
            }
        }
    }
}

} // namespace
} // namespace synth
