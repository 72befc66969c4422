// Buffers, pools, control signals and the denormal guard.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "framework/audio_buffer.h"
#include "framework/buffer_pool.h"
#include "framework/memory.h"
#include "framework/numeric.h"

namespace synth {
namespace {

TEST(BufferSeeds, FirstBufferOfASequenceGetsTheDocumentedSeed)
{
    BufferSeeds seeds;
    {
        // While the scope lives, each buffer made in this thread takes its seed from seeds.
        BufferSeeds::Scope scope(seeds);
        std::unique_ptr<AudioBuffer> first(AudioBuffer::create(2, 256));
        EXPECT_EQ(first->noiseSeed, 2023864933u);
        // A default-constructed buffer also draws a seed. It starts unpooled, with useCount -1 and
        // a null pool.
        AudioBuffer second;
        EXPECT_EQ(second.noiseSeed, lcgStep(2023864933u));
        EXPECT_EQ(second.useCount, -1);
        EXPECT_EQ(second.pool, nullptr);

        // A sequence made current inside another leaves the outer one where it was.
        BufferSeeds inner;
        BufferSeeds::Scope innerScope(inner);
        AudioBuffer third;
        // The inner sequence hands out the same first seed as the outer one did.
        EXPECT_EQ(third.noiseSeed, 2023864933u);
    }
    // counter holds the last seed handed out: after two draws it stands one step past the first
    // seed.
    EXPECT_EQ(seeds.counter, lcgStep(2023864933u));
    AudioBuffer outside; // draws from the thread's own sequence
    EXPECT_EQ(seeds.counter, lcgStep(2023864933u));
}

TEST(Allocation, GivesZeroBytesWithZeroGuardsOnBothSides)
{
    constexpr std::size_t bytes = 37;
    // The 16 bytes before and after the requested 37 are read as well, and all of them must be
    // zero.
    auto* block = static_cast<unsigned char*>(allocateZeroed(bytes));
    for (std::ptrdiff_t i = -16; i < static_cast<std::ptrdiff_t>(bytes + 16); ++i)
        ASSERT_EQ(block[i], 0) << "byte " << i;
    // A block from allocateZeroed is returned with freeZeroed.
    freeZeroed(block);
}

// Builds a one-channel control signal from at most 256 points spaced step frames apart. frameCount
// is set to the number of points rather than frames.
std::unique_ptr<AudioBuffer> controlSignal(std::initializer_list<float> points, float endValue,
                                           int step)
{
    std::unique_ptr<AudioBuffer> buffer{AudioBuffer::create(1, 256)};
    int i = 0;
    for (float p : points)
        buffer->channelData[0][i++] = p;
    buffer->frameCount = i;
    buffer->controlStep = step;
    buffer->endValue = endValue;
    return buffer;
}

TEST(ControlSignal, OnePointPerBlockRampsToTheEndValue)
{
    // One point at 0.2 ramps over the 256-frame block to the end value 0.6, so frame 128 is
    // halfway at 0.4.
    const auto signal = controlSignal({0.2f}, 0.6f, 256);
    EXPECT_EQ(signal->controlValueAt(0), 0.2f);
    EXPECT_EQ(signal->controlValueAt(256), 0.6f);
    EXPECT_NEAR(signal->controlValueAt(128), 0.4f, 1e-7);
}

TEST(ControlSignal, InterpolatesBetweenPointsAndIntoTheEndValue)
{
    // The points sit at frames 0, 4 and 8, and the end value at frame 12. Frame 10 lies halfway
    // from 3 to 5, giving 4.
    const auto signal = controlSignal({0.0f, 1.0f, 3.0f}, 5.0f, 4);
    EXPECT_EQ(signal->controlValueAt(0), 0.0f);
    EXPECT_EQ(signal->controlValueAt(2), 0.5f);
    EXPECT_EQ(signal->controlValueAt(4), 1.0f);
    EXPECT_EQ(signal->controlValueAt(6), 2.0f);
    EXPECT_EQ(signal->controlValueAt(10), 4.0f); // last point ramps into endValue
    EXPECT_EQ(signal->controlValueAt(12), 5.0f);
}

TEST(ControlSignal, ResolutionFollowsTheSignalRate)
{
    struct Case {
        double rateHz;
        int step;
        int points;
    };
    // In each case points times step equals the block length of 256.
    const Case cases[] = {
        {0.0, 256, 1},             // no rate: one point per block
        {44100.0 / 3.0, 1, 256},   // period of 3 frames
        {441.0, 4, 64},            // period of 100 frames
        {44100.0 / 256.0, 256, 1}, // period of a whole block
        {1.0, 256, 1},
    };
    for (const Case& c : cases) {
        AudioBuffer buffer;
        // The arguments are the signal rate, the sample rate and the block length.
        buffer.setControlResolution(c.rateHz, 44100.0, 256);
        EXPECT_EQ(buffer.controlStep, c.step) << c.rateHz;
        EXPECT_EQ(buffer.frameCount, c.points) << c.rateHz;
    }
}

TEST(Buffers, CopyAddClearAndResize)
{
    std::unique_ptr<AudioBuffer> a{AudioBuffer::create(2, 4)};
    std::unique_ptr<AudioBuffer> b{AudioBuffer::create(2, 4)};
    for (int i = 0; i < 4; ++i) {
        a->channelData[0][i] = static_cast<float>(i);
        a->channelData[1][i] = static_cast<float>(-i);
    }
    // Copying a into b and then adding a doubles each sample: b[0][3] = 3 + 3 and b[1][2] = -2 +
    // -2.
    a->copyTo(*b);
    b->addFrom(*a);
    EXPECT_EQ(b->channelData[0][3], 6.0f);
    EXPECT_EQ(b->channelData[1][2], -4.0f);

    // Growing to 8 frames keeps the first 4 and zero-fills the new ones.
    b->resize(8);
    EXPECT_EQ(b->frameCount, 8);
    EXPECT_EQ(b->channelData[0][3], 6.0f);
    EXPECT_EQ(b->channelData[0][7], 0.0f);

    b->clear();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(b->channelData[c][i], 0.0f);
}

TEST(Buffers, DenormalGuardStaysFarBelowAudibility)
{
    std::unique_ptr<AudioBuffer> buffer{AudioBuffer::create(2, 256)};
    const uint32_t seedBefore = buffer->noiseSeed;
    // On silence the guard leaves every sample between 2^-67 and 2^-66 in magnitude, which is far
    // too small to hear.
    buffer->addDenormalGuard();
    const double bound = std::ldexp(1.0, -66);
    bool anyNonZero = false;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i) {
            const float v = buffer->channelData[c][i];
            ASSERT_LE(std::fabs(v), bound);
            ASSERT_GE(std::fabs(v), std::ldexp(1.0, -67));
            anyNonZero = anyNonZero || v != 0.0f;
        }
    EXPECT_TRUE(anyNonZero);
    // Two channels of 256 samples each take one LCG step, so the seed ends 512 steps on.
    uint32_t expectedSeed = seedBefore;
    for (int i = 0; i < 512; ++i)
        expectedSeed = lcgStep(expectedSeed);
    EXPECT_EQ(buffer->noiseSeed, expectedSeed);
}

TEST(Buffers, JumpAheadStepsEqualThatManySingleSteps)
{
    // Zero, small counts, block multiples and an odd large count. lcgJump builds the jump that
    // lcgJumpStep applies in one go.
    for (const uint32_t steps : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 512u, 1001u}) {
        uint32_t serial = 2023864933u;
        for (uint32_t i = 0; i < steps; ++i)
            serial = lcgStep(serial);
        EXPECT_EQ(lcgJumpStep(2023864933u, lcgJump(steps)), serial) << steps;
    }
}

// Lane-parallel noise against the serial definition: every channel in order, every frame in
// order, one step per sample, added in double precision and stored as a float.
TEST(Buffers, DenormalGuardAddsTheSerialNoiseSequence)
{
    struct Case {
        int channels;
        int frames;
    };
    // Lengths around the four-sample batches, and a channel 1 that continues channel 0's run.
    const Case cases[] = {{1, 1}, {1, 3}, {1, 4}, {2, 5}, {2, 7}, {2, 8}, {2, 256}};
    // Values at which a misplaced seed or a wrongly rounded sum shows: zeros of either sign,
    // the noise's own size of either sign (sums of exactly 0), and ordinary samples.
    const float values[] = {0.0f, -0.0f, 0x1.8p-67f,      -0x1.02p-67f, -0x1p-67f,
                            1.0f, -0.7f, 0x1.234566p-20f, -3.5e-5f};
    for (const Case& c : cases) {
        std::unique_ptr<AudioBuffer> buffer{AudioBuffer::create(c.channels, c.frames)};
        int n = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i)
                buffer->channelData[ch][i] = values[n++ % std::size(values)];
        std::vector<float> expected;
        // The reference is built from the buffer's own seed, stepping once per sample, channel 0
        // first.
        uint32_t seed = buffer->noiseSeed;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i) {
                // The LCG step itself, written out here so the test does not lean on lcgStep.
                seed = seed * 1234567u + 890123u;
                const float noise = std::bit_cast<float>((seed & 0x9E7F0000u) | 0x1E000000u);
                // Input and noise are added in double and rounded to float once; the guard must
                // give the same bits.
                expected.push_back(static_cast<float>(
                    static_cast<double>(buffer->channelData[ch][i]) + static_cast<double>(noise)));
            }
        buffer->addDenormalGuard();
        n = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.frames; ++i, ++n)
                ASSERT_EQ(std::bit_cast<uint32_t>(buffer->channelData[ch][i]),
                          std::bit_cast<uint32_t>(expected[n]))
                    << c.channels << " x " << c.frames << ": channel " << ch << " frame " << i;
        // After the guard runs, the buffer's seed must have taken channels times frames steps.
        EXPECT_EQ(buffer->noiseSeed, seed) << c.channels << " x " << c.frames;
    }
}

TEST(BufferPool, TakesAndReleasesAsAStack)
{
    BufferPool pool(2, 256);
    // take makes a new buffer when the free stack is empty and marks it with the pool.
    AudioBuffer* first = pool.take();
    EXPECT_EQ(pool.createdCount, 1);
    EXPECT_EQ(pool.freeCount, 0);
    EXPECT_EQ(first->pool, &pool);
    AudioBuffer* second = pool.take();
    EXPECT_NE(first, second);
    EXPECT_EQ(pool.createdCount, 2);

    // release lowers useCount, and only the release that brings it to zero pushes the buffer back.
    first->useCount = 2;
    first->release();
    EXPECT_EQ(pool.freeCount, 0) << "a buffer with readers left stays out";
    first->release();
    EXPECT_EQ(pool.freeCount, 1);
    second->useCount = 1;
    second->release();
    EXPECT_EQ(pool.freeCount, 2);

    // The free list is a stack, and reusing the two buffers creates none.
    EXPECT_EQ(pool.take(), second) << "most recently released comes out first";
    EXPECT_EQ(pool.take(), first);
    EXPECT_EQ(pool.createdCount, 2);
}

TEST(BufferPool, UnpooledBuffersAreNeverPushed)
{
    std::unique_ptr<AudioBuffer> loose{AudioBuffer::create(2, 256)};
    // An unpooled buffer's count keeps falling past zero, from 1 to -2 after three releases, and
    // no pool receives it.
    loose->useCount = 1;
    for (int i = 0; i < 3; ++i)
        loose->release();
    EXPECT_EQ(loose->useCount, -2);
    EXPECT_EQ(loose->pool, nullptr);
}

} // namespace
} // namespace synth
