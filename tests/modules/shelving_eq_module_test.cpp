// Shelving equaliser: flat at 0 dB apart from the half-band pair, corner limits, shelf gains at
// low and high frequencies, and routes that move the corners in octaves.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cmath>

#include "effect_rig.h"
#include "engine/test_modules.h"
#include "framework/song_format.h"
#include "modules/audio/shelving_eq_module.h"

namespace synth {
namespace {

// Parameter indices for setParameter, from 1; parameters[2] in the route test is the low corner,
// the third of them.
enum Parameter { lowGainParameter = 1, highGainParameter, lowCornerParameter, highCornerParameter };

using EqRig = test::EffectRig<ShelvingEqModule>;
using Sections = std::array<BiquadSection, maxBiquadSections>;

// Left is a slow sine and right a fast one, and both carry a shared component at 2.1 radians per
// frame, so the channels differ and cover low and high bands.
float mixture(int frame, int ch)
{
    return static_cast<float>(0.4 * std::sin(frame * (ch == 0 ? 0.05 : 0.9)) +
                              0.1 * std::sin(frame * 2.1));
}

void setEq(ShelvingEqModule& eq, float lowDb, float highDb, float lowHz, float highHz)
{
    eq.setParameter(lowGainParameter, lowDb);
    eq.setParameter(highGainParameter, highDb);
    eq.setParameter(lowCornerParameter, lowHz);
    eq.setParameter(highCornerParameter, highHz);
}

// Compares the first two sections coefficient by coefficient with exact equality; later sections
// in the array are not checked.
void expectSameShelves(const Sections& actual, const Sections& expected, const char* what)
{
    for (int s = 0; s < 2; ++s) {
        EXPECT_EQ(actual[s].b0, expected[s].b0) << what << " section " << s;
        EXPECT_EQ(actual[s].b1, expected[s].b1) << what << " section " << s;
        EXPECT_EQ(actual[s].b2, expected[s].b2) << what << " section " << s;
        EXPECT_EQ(actual[s].a1, expected[s].a1) << what << " section " << s;
        EXPECT_EQ(actual[s].a2, expected[s].a2) << what << " section " << s;
    }
}

// With both shelves at 0 dB, the module should act as its upsampler and downsampler alone.
TEST(ShelvingEqModule, FlatShelvesLeaveOnlyTheHalfBandPair)
{
    EqRig rig(nullptr, nullptr, test::effectSlot);
    setEq(rig.effect, 0.0f, 0.0f, 200.0f, 5000.0f);

    // The same two resampling stages on a copy of the input with the same guard noise.
    std::unique_ptr<AudioBuffer> copy{AudioBuffer::create(2, test::rigFrames)};
    std::unique_ptr<AudioBuffer> doubled{
        AudioBuffer::create(2, ShelvingEqModule::oversampledFrames)};
    std::unique_ptr<AudioBuffer> expected{AudioBuffer::create(2, test::rigFrames)};
    // The same seed and the same guard step give the copy the guard noise the module's input gets.
    copy->noiseSeed = rig.feed.outputs[0]->noiseSeed;
    HalfBandFilter up;
    HalfBandFilter down;
    up.designHalfBand();
    down.designHalfBand();

    for (int block = 0; block < 8; ++block) {
        rig.feedWith(mixture);
        rig.feed.outputs[0]->copyTo(*copy);
        rig.render();
        copy->addDenormalGuard();
        // Doubling and then halving the rate, the same two stages the module runs around its
        // shelves.
        up.upsample(*doubled, *copy, test::rigFrames);
        down.downsample(*expected, *doubled, test::rigFrames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < test::rigFrames; ++i)
                // Flat shelves are exact only up to the truncated feedback of their states.
                ASSERT_NEAR(rig.out(ch)[i], expected->channelData[ch][i], 1e-5)
                    << block << " " << ch << " " << i;
    }
}

struct CornerCase {
    float lowHz;
    float highHz;
    float limitedLowHz;
    float limitedHighHz;
};

TEST(ShelvingEqModule, CornersAreLimitedToTheirRanges)
{
    // Asking 0 Hz must design the same shelves as 40 Hz low and 600 Hz high, and asking 20 kHz the
    // same as 10 kHz and 16 kHz.
    const CornerCase cases[] = {
        {0.0f, 0.0f, 40.0f, 600.0f},
        {20000.0f, 20000.0f, 10000.0f, 16000.0f},
    };
    for (const CornerCase& c : cases) {
        EqRig asked(nullptr, nullptr, test::effectSlot);
        EqRig limited(nullptr, nullptr, test::effectSlot);
        setEq(asked.effect, 6.0f, -6.0f, c.lowHz, c.highHz);
        setEq(limited.effect, 6.0f, -6.0f, c.limitedLowHz, c.limitedHighHz);
        Sections actual{};
        Sections expected{};
        asked.effect.designShelves(actual, 0);
        limited.effect.designShelves(expected, 0);
        expectSameShelves(actual, expected, "limited corner");
    }
}

// Steady output level for a constant input, and the peak of a tone well above the low corner.
struct ShelfCase {
    float lowDb;
};

TEST(ShelvingEqModule, LowShelfMovesLowFrequenciesAndLeavesHighOnes)
{
    const ShelfCase cases[] = {{12.0f}, {-12.0f}};
    for (const ShelfCase& c : cases) {
        EqRig dc(nullptr, nullptr, test::effectSlot);
        setEq(dc.effect, c.lowDb, 0.0f, 200.0f, 5000.0f);
        // Forty blocks of a constant 0.25 let the shelf settle. The last frame's level in dB must
        // equal the shelf gain: +12 dB gives 0.25 · 10^(12/20), about 0.995.
        for (int block = 0; block < 40; ++block)
            dc.renderWith([](int, int) { return 0.25f; });
        for (int ch = 0; ch < 2; ++ch) {
            const double gainDb = 20.0 * std::log10(dc.out(ch)[test::rigFrames - 1] / 0.25);
            EXPECT_NEAR(gainDb, c.lowDb, 0.01) << c.lowDb;
        }

        EqRig tone(nullptr, nullptr, test::effectSlot);
        // Corners at 50 Hz and 16 kHz put a 5 kHz tone far above the low shelf and below the high
        // one, whose gain is 0 dB anyway.
        setEq(tone.effect, c.lowDb, 0.0f, 50.0f, 16000.0f);
        // 5 kHz at 44100 Hz is about 0.712 radians per frame.
        const double radiansPerFrame = 2.0 * 3.141592653589793 * 5000.0 / 44100.0;
        float peak = 0.0f;
        for (int block = 0; block < 40; ++block) {
            tone.renderWith([&](int frame, int) {
                return static_cast<float>(0.5 * std::sin(frame * radiansPerFrame));
            });
            // Only the last 20 blocks count, after the start-up transient.
            if (block >= 20)
                for (int i = 0; i < test::rigFrames; ++i)
                    peak = std::max(peak, std::abs(tone.out(0)[i]));
        }
        EXPECT_NEAR(peak, 0.5f, 0.005f) << c.lowDb << " dB leaves 5 kHz alone";
    }
}

TEST(ShelvingEqModule, RouteOfOneDoublesTheLowCorner)
{
    EqRig routed(nullptr, nullptr, test::effectSlot);
    EqRig doubled(nullptr, nullptr, test::effectSlot);
    setEq(routed.effect, 9.0f, 3.0f, 200.0f, 3000.0f);
    setEq(doubled.effect, 9.0f, 3.0f, 400.0f, 3000.0f);

    test::TestControl control(nullptr, 0);
    test::prepareStandalone(control);
    const float one[] = {1.0f};
    control.setPoints(1, test::rigFrames, one, 1.0f);
    // Routes the control's constant 1 into the low corner at amount 1. A route moves the corner in
    // octaves, so 200 Hz must design like 400 Hz.
    routed.effect.parameters[2]->routes[0] = ModulationRoute{&control, controlSourceKey(0), 1.0f};

    // The design must match at frames 0, 128 and 256, since the control holds 1 throughout.
    for (int frame : {0, 128, 256}) {
        Sections actual{};
        Sections expected{};
        routed.effect.designShelves(actual, frame);
        doubled.effect.designShelves(expected, frame);
        expectSameShelves(actual, expected, "one octave up");
    }
}

} // namespace
} // namespace synth
