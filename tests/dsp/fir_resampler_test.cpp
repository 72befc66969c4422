// Two-times FIR resampler: impulse and constant responses, block joins, clearing, and limits.
#include <gtest/gtest.h>
#include <memory>

#include <vector>

#include "dsp/fir_design.h"
#include "dsp/fir_resampler.h"
#include "framework/audio_buffer.h"
#include "framework/numeric.h"

namespace synth {
namespace {

// The filter a resampler designs for itself, designed independently for comparison.
struct ReferenceTaps {
    // The design gives 31 taps plus one trailing zero, so h[31] reads 0.0; the odd-tap sum and the
    // index 32 - 2k both stay within that range.
    ReferenceTaps() { designLowpassFir(record, 31, 1, 0.0625f, 0.0625f, -60.0f, 1.22f); }
    float operator[](int t) const { return record.taps[t]; }
    FirTaps record;
};

std::unique_ptr<AudioBuffer> makeBuffer(int channels, int frames)
{
    // The unique_ptr takes ownership of the buffer returned by create, so every test buffer is
    // released at the end of its scope.
    return std::unique_ptr<AudioBuffer>(AudioBuffer::create(channels, frames));
}

// Deterministic test signal in [-1, 1).
void fillNoise(AudioBuffer& buffer, uint32_t seed)
{
    for (int c = 0; c < buffer.channelCount; ++c)
        for (int i = 0; i < buffer.frameCount; ++i) {
            // seed >> 8 keeps 24 bits in [0, 2^24); dividing by 2^23 and subtracting 1 maps them
            // into [-1, 1). For example, 2^23 maps to 0.0.
            seed = lcgStep(seed);
            buffer.channelData[c][i] =
                static_cast<float>(static_cast<double>(seed >> 8) / (1 << 23) - 1.0);
        }
}

TEST(FirResampler, DecimatorImpulseResponseIsTheEvenTapsReversed)
{
    constexpr int n = 24;
    const ReferenceTaps h;
    // The cleared resampler first processes noise and is then cleared; it must then give the same
    // impulse response as a fresh one.
    FirResampler fresh;
    FirResampler cleared;
    auto noise = makeBuffer(2, 2 * n);
    auto scratch = makeBuffer(2, n);
    fillNoise(*noise, 1);
    cleared.decimate(*noise, *scratch, n);
    cleared.clear();

    for (FirResampler* resampler : {&fresh, &cleared}) {
        auto impulse = makeBuffer(2, 2 * n);
        auto out = makeBuffer(2, n);
        impulse->channelData[0][0] = 1.0f;
        impulse->channelData[1][0] = 1.0f;
        resampler->decimate(*impulse, *out, n);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k) {
                // The impulse at input frame 0 reaches output frame k through tap 32 - 2k: k = 1
                // uses h[30] and k = 16 uses h[0]. A single product with 1.0 allows exact
                // equality.
                const float expected = k >= 1 && k <= 16 ? h[32 - 2 * k] : 0.0f;
                EXPECT_EQ(out->channelData[c][k], expected) << "channel " << c << " frame " << k;
            }
    }
}

TEST(FirResampler, InterpolatedConstantSettlesToThePhaseSums)
{
    constexpr int n = 64;
    const ReferenceTaps h;
    double evenTaps = 0.0;
    double oddTaps = 0.0;
    // Both sums run over all 32 entries; the odd one includes the trailing zero at index 31.
    for (int t = 0; t < 32; t += 2) {
        evenTaps += h[t];
        oddTaps += h[t + 1];
    }
    FirResampler resampler;
    auto ones = makeBuffer(2, n);
    auto out = makeBuffer(2, 2 * n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ones->channelData[c][i] = 1.0f;

    resampler.interpolate(*ones, *out, n);
    for (int c = 0; c < 2; ++c)
        for (int k = 2 * n - 8; k < 2 * n; ++k)
            EXPECT_NEAR(out->channelData[c][k], 2.0 * (k % 2 == 0 ? oddTaps : evenTaps), 1e-6)
                << "channel " << c << " frame " << k;
    EXPECT_NEAR(2.0 * oddTaps, 0.87, 0.01);
    EXPECT_NEAR(2.0 * evenTaps, 0.87, 0.01);
    // After a whole block of input frames the phase position is back at zero.
    EXPECT_EQ(resampler.phasePosition, 0);
}

enum class Direction { interpolate, decimate };

class FirResamplerBlocks : public ::testing::TestWithParam<Direction> {};

TEST_P(FirResamplerBlocks, TwoBlocksEqualOneBlockOfBoth)
{
    constexpr int n = 40;
    const bool up = GetParam() == Direction::interpolate;
    // The frames argument always counts low-rate frames: interpolation reads n frames and writes
    // 2n, while decimation reads 2n frames and writes n.
    const int inFrames = up ? n : 2 * n;
    const int outFrames = up ? 2 * n : n;
    auto run = [up](FirResampler& r, AudioBuffer& in, AudioBuffer& out, int frames) {
        if (up)
            r.interpolate(in, out, frames);
        else
            r.decimate(in, out, frames);
    };

    auto whole = makeBuffer(2, 2 * inFrames);
    fillNoise(*whole, 7);
    std::unique_ptr<AudioBuffer> halves[2] = {makeBuffer(2, inFrames), makeBuffer(2, inFrames)};
    for (int part = 0; part < 2; ++part)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < inFrames; ++i)
                halves[part]->channelData[c][i] = whole->channelData[c][part * inFrames + i];

    FirResampler once;
    auto onceOut = makeBuffer(2, 2 * outFrames);
    // The reference run processes both halves in one call.
    run(once, *whole, *onceOut, 2 * n);

    FirResampler twice;
    std::unique_ptr<AudioBuffer> twiceOut[2] = {makeBuffer(2, outFrames), makeBuffer(2, outFrames)};
    run(twice, *halves[0], *twiceOut[0], n);
    run(twice, *halves[1], *twiceOut[1], n);

    for (int part = 0; part < 2; ++part)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < outFrames; ++k)
                ASSERT_EQ(twiceOut[part]->channelData[c][k],
                          onceOut->channelData[c][part * outFrames + k])
                    << "part " << part << " channel " << c << " frame " << k;
}

INSTANTIATE_TEST_SUITE_P(Directions, FirResamplerBlocks,
                         ::testing::Values(Direction::interpolate, Direction::decimate),
                         [](const ::testing::TestParamInfo<Direction>& info) {
                             return info.param == Direction::interpolate ? "Interpolate"
                                                                         : "Decimate";
                         });

TEST(FirResampler, StaysWithinTheChannelsAndFramesItIsGiven)
{
    // This sentinel lies outside the noise range, so frames the resampler wrote can be told apart
    // from untouched ones.
    constexpr float untouched = 3.0f;
    FirResampler resampler;
    auto mono = makeBuffer(1, 32);
    auto out = makeBuffer(2, 64);
    fillNoise(*mono, 3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            out->channelData[c][i] = untouched;

    // An empty or negative request changes nothing, not even the history.
    resampler.interpolate(*mono, *out, 0);
    resampler.decimate(*mono, *out, -3);
    // A zero frame count history shows that neither empty call stored any input.
    EXPECT_EQ(resampler.history.frameCount, 0);
    EXPECT_EQ(out->channelData[0][0], untouched);

    // A one-channel source: channel 1 of the destination is left alone.
    resampler.interpolate(*mono, *out, 32);
    int written = 0;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(out->channelData[1][i], untouched) << "frame " << i;
        written += out->channelData[0][i] != untouched ? 1 : 0;
    }
    EXPECT_EQ(written, 64);
}

} // namespace
} // namespace synth
