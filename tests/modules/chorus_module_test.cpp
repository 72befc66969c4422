// Chorus: dry only without taps, delayed copies at the base delay, delay limits, the gradient
// noise lattice and the LFO phase carried from block to block.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "effect_rig.h"
#include "engine/instrument.h"
#include "framework/noise_tables.h"
#include "framework/numeric.h"
#include "framework/song_format.h"
#include "modules/audio/chorus_module.h"

namespace synth {
namespace {

enum Parameter {
    tapCountParameter = 1,
    baseDelayParameter,
    lfoDepthParameter,
    lfoRateParameter,
    tapSpreadParameter,
    stereoOffsetParameter,
    noiseDepthParameter,
    dryParameter,
    wetParameter,
    noiseRateParameter,
    persistenceParameter
};

constexpr float silentDb = -200.0f;
constexpr float bpmToBeatsPerSecond = 0.016666668f;

// The Instrument supplies the song clock; its construction builds the noise tables.
struct ChorusRig {
    ChorusRig() : rig(&instrument, test::effectSlot)
    {
        instrument.beatsPerSecond = static_cast<float>(songTempoBpmDouble * bpmToBeatsPerSecond);
        rig.effect.setParameter(lfoRateParameter, 0.5f);
        rig.effect.setParameter(tapSpreadParameter, 1.0f);
        rig.effect.setParameter(noiseRateParameter, 0.3f);
        rig.effect.setParameter(persistenceParameter, 0.5f);
    }
    ChorusModule& chorus() { return rig.effect; }

    Instrument instrument;
    test::EffectRig<ChorusModule> rig;
};

float wave(int frame, int ch)
{
    return static_cast<float>(std::sin(frame * (ch == 0 ? 0.01 : 0.023)));
}

TEST(ChorusModule, WithoutTapsTheOutputIsTheDryInput)
{
    ChorusRig r;
    r.chorus().setParameter(tapCountParameter, 0.0f);
    r.chorus().setParameter(dryParameter, -6.0f);
    r.chorus().setParameter(lfoDepthParameter, 0.003f);
    r.chorus().setParameter(noiseDepthParameter, 0.002f);
    const double dry = static_cast<float>(decibelsToGain(-6.0));
    for (int block = 0; block < 3; ++block) {
        r.rig.renderWith(wave);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < test::rigFrames; ++i)
                ASSERT_EQ(r.rig.out(ch)[i], static_cast<float>(dry * r.rig.in(ch)[i])) << i;
    }
}

TEST(ChorusModule, StillTapsGiveCopiesDelayedByTheBaseDelay)
{
    for (int taps = 1; taps <= ChorusModule::maxTaps; ++taps) {
        ChorusRig r;
        r.chorus().setParameter(tapCountParameter, static_cast<float>(taps));
        r.chorus().setParameter(baseDelayParameter, 0.01f); // 441 frames
        r.chorus().setParameter(dryParameter, silentDb);
        r.chorus().setParameter(wetParameter, 0.0f);
        std::vector<float> out[2];
        for (int block = 0; block < 12; ++block) {
            r.rig.renderWith(wave);
            for (int ch = 0; ch < 2; ++ch)
                out[ch].insert(out[ch].end(), r.rig.out(ch), r.rig.out(ch) + test::rigFrames);
        }
        // The second channel pass of the first block sets both channels' taps again, so the
        // left taps catch up during the second block; from the third on both are steady.
        for (int ch = 0; ch < 2; ++ch) {
            for (int n = 0; n < 441; n += 20)
                ASSERT_NEAR(out[ch][n], 0.0f, 1e-6) << "before the first copy arrives " << n;
            const int steadyFrom = ch == 0 ? 2 * test::rigFrames : 441;
            for (int n = steadyFrom; n < static_cast<int>(out[ch].size()); ++n)
                // Single-precision positions near a few thousand frames drift by a fraction of
                // a millisample across a segment.
                ASSERT_NEAR(out[ch][n], taps * wave(n - 441, ch), 1e-3 * taps)
                    << taps << " taps, channel " << ch << " frame " << n;
        }
    }
}

struct LimitCase {
    float baseDelay;
    double delayFrames;
};

TEST(ChorusModule, TapDelaysStayWithinTheirLimits)
{
    const LimitCase cases[] = {
        {0.5f, 0.19 * 44100.0},    // limited to 0.19 s
        {-0.2f, 0.0001 * 44100.0}, // at least 0.0001 s
        {0.01f, 441.0},
    };
    for (const LimitCase& c : cases) {
        ChorusRig r;
        r.chorus().setParameter(tapCountParameter, 2.0f);
        r.chorus().setParameter(baseDelayParameter, c.baseDelay);
        r.rig.renderWith(wave);
        // After the first block the right taps have ramped to the block end; the left ones were
        // set back to their frame-0 positions by the right channel's pass.
        for (int t = 0; t < 2; ++t) {
            EXPECT_NEAR(r.chorus().taps[0][t].current, -c.delayFrames, 5e-3) << c.baseDelay;
            EXPECT_NEAR(r.chorus().taps[1][t].current, test::rigFrames - c.delayFrames, 5e-3)
                << c.baseDelay;
        }
    }
}

TEST(ChorusModule, GradientNoiseIsZeroOnTheLatticeAndSmoothBetween)
{
    buildNoiseTables();
    for (double x : {-3.0, 0.0, 1.0, 17.0, 65535.0, 65536.0, 123456.0})
        EXPECT_EQ(gradientNoise(x), 0.0) << x;
    int nonZero = 0;
    for (int i = 0; i < 64; ++i) {
        const double x = i + 0.37;
        const double v = gradientNoise(x);
        nonZero += v != 0.0 ? 1 : 0;
        EXPECT_LE(std::abs(v), 2.0) << x;
        EXPECT_NEAR(gradientNoise(x + 1e-6), v, 1e-4) << "continuous at " << x;
    }
    EXPECT_GT(nonZero, 48);
}

TEST(ChorusModule, LfoPhaseAdvancesByTheRateEveryBlock)
{
    ChorusRig r;
    r.chorus().setParameter(lfoRateParameter, 1.0f);
    r.chorus().setParameter(tapCountParameter, 1.0f);
    const double perBlock = 2.0 * std::numbers::pi * test::rigFrames / 44100.0;
    for (int block = 1; block <= 4; ++block) {
        r.rig.renderWith(wave);
        EXPECT_NEAR(r.chorus().phaseTrack->endValue, block * perBlock, 1e-6) << block;
        EXPECT_NEAR(r.chorus().phaseTrack->channelData[0][0], (block - 1) * perBlock, 1e-6);
    }
    r.chorus().noteOn(60.0f, 100);
    EXPECT_EQ(r.chorus().phaseTrack->endValue, 0.0f);
}

} // namespace
} // namespace synth
