// Table interpolator: kernel layout, reads of constant and smooth tables, branch continuity,
// guard-zone wrap, and the vector read agreeing bit for bit with the scalar one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/table_interpolator.h"
#include "spectral/wavetable.h"

namespace synth {
namespace {

constexpr double fullScale = 32767.0;

class TableInterpolatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { designTableInterpolator(); }

    // A table of `length` samples of one sine cycle every `period` samples.
    static std::unique_ptr<Wavetable> sineTable(int32_t length, double period, double amplitude)
    {
        auto table = std::make_unique<Wavetable>(0, length);
        for (int32_t i = 0; i < length; ++i)
            table->samples[i] = static_cast<int16_t>(
                std::lround(amplitude * std::sin(2.0 * std::numbers::pi * i / period)));
        table->fillGuards();
        return table;
    }
};

TEST_F(TableInterpolatorTest, KernelRowsHoldNormalisedBranchesInDescendingTapOrder)
{
    const TableInterpolator& k = tableInterpolator;
    EXPECT_EQ(k.tapCount, 12);
    EXPECT_EQ(k.phaseCount, 64);
    float largest = 0.0f;
    int largestRow = -1;
    int largestEntry = -1;
    for (int p = 0; p < 64; ++p) {
        double sum = 0.0;
        for (int group = 0; group < 3; ++group)
            for (int lane = 0; lane < 4; ++lane) {
                const float value = k.rows[p][group * 8 + lane];
                sum += value;
                if (value > largest) {
                    largest = value;
                    largestRow = p;
                    largestEntry = group * 8 + lane;
                }
            }
        EXPECT_NEAR(sum, 1.0, 1e-6) << "branch " << p;
    }
    // The kernel's centre, tap 383 = branch 63, tap 5, sits in the second group, third lane.
    EXPECT_EQ(largestRow, 63);
    EXPECT_EQ(largestEntry, 10);
    // Branch 63's tap 11 is the first trailing zero, and so is its slope's far end.
    EXPECT_EQ(k.rows[63][0], 0.0f);
    EXPECT_EQ(k.rows[63][4], 0.0f);
    // A slope leads from one branch to the next: value(p) + slope(p) = value(p + 1).
    for (int p = 0; p < 63; ++p)
        EXPECT_NEAR(k.rows[p][10] + k.rows[p][14], k.rows[p + 1][10], 1e-7) << p;
}

TEST_F(TableInterpolatorTest, ConstantTablesReadBackTheirValue)
{
    // Within the first 63 branches a blend sums to one; across the last one the blend loses up
    // to the kernel's first tap, about 0.0011 of the value, which the next sample's branch 0
    // no longer carries.
    struct Case {
        double position;
        double relativeTolerance;
    };
    const Case cases[] = {{0.0, 1e-6},   {0.25, 1e-6},  {17.5, 1e-6},     {200.0, 1e-6},
                          {30.98, 1e-6}, {256.0, 1e-6}, {100.99, 1.2e-3}, {255.9999, 1.2e-3}};
    for (const int16_t level : {int16_t{32767}, int16_t{-32767}, int16_t{1000}, int16_t{0}}) {
        Wavetable table(0, 256);
        for (int32_t i = 0; i < table.length; ++i)
            table.samples[i] = level;
        table.fillGuards();
        const double expected = level / fullScale;
        for (const Case& c : cases)
            EXPECT_NEAR(readInterpolated(table, c.position), expected,
                        std::fabs(expected) * c.relativeTolerance + 1e-7)
                << level << " at " << c.position;
    }
}

TEST_F(TableInterpolatorTest, IntegerPositionsReadTheSampleOfASmoothTable)
{
    // The kernel centre sits 1/64 sample after f, worth about 1e-4 on this sine's steepest
    // slope; a read one sample off would miss by 5e-3.
    const auto sine = sineTable(1024, 1024.0, 30000.0);
    const Wavetable& table = *sine;
    for (int32_t f = 0; f <= 1024; f += 37)
        EXPECT_NEAR(readInterpolated(table, f), table.samples[f] / fullScale, 2e-4) << f;
}

TEST_F(TableInterpolatorTest, FractionNearOneMeetsTheNextSample)
{
    // A sine of period 16 moves about 0.37 per sample. Without the slope blend across the last
    // branch, 0.999 would read some 5e-3 away from the next sample; the first tap missing from
    // that blend accounts for at most about 1.1e-3.
    const auto sine = sineTable(256, 16.0, 32000.0);
    const Wavetable& table = *sine;
    for (int32_t f = 0; f < 256; f += 5) {
        const float below = readInterpolated(table, f + 0.999);
        const float at = readInterpolated(table, f + 1.0);
        EXPECT_NEAR(below, at, 1.5e-3) << f;
    }
}

TEST_F(TableInterpolatorTest, PositionAtTheLengthReadsLikePositionZero)
{
    for (const int32_t length : {2, 16, 128, 1024}) {
        const auto sine = sineTable(length, length, 25000.0);
        const Wavetable& table = *sine;
        EXPECT_EQ(std::bit_cast<uint32_t>(readInterpolated(table, length)),
                  std::bit_cast<uint32_t>(readInterpolated(table, 0.0)))
            << length;
    }
}

TEST_F(TableInterpolatorTest, VectorReadMatchesScalarReadBitForBit)
{
    std::mt19937 generator(12345);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const int32_t length : {2, 64, 4096}) {
        Wavetable table(0, length);
        for (int32_t i = 0; i < length; ++i)
            table.samples[i] = static_cast<int16_t>(sample(generator));
        // Full-scale runs stress the largest products.
        for (int32_t i = 0; i < length && i < 16; ++i)
            table.samples[i] = static_cast<int16_t>(i % 2 == 0 ? 32767 : -32768);
        table.fillGuards();
        std::uniform_real_distribution<double> position(0.0, length);
        for (int n = 0; n < 20000; ++n) {
            const double at = n < 64 ? n / 64.0 + 0.5 / 64.0 : position(generator);
            const float vector = readInterpolated(tableInterpolator, table, at);
            const float scalar = readInterpolatedScalar(tableInterpolator, table, at);
            ASSERT_EQ(std::bit_cast<uint32_t>(vector), std::bit_cast<uint32_t>(scalar))
                << "length " << length << " at " << at;
        }
    }
}

TEST_F(TableInterpolatorTest, BatchedReadsAddWhatSingleScalarReadsAdd)
{
    std::mt19937 generator(777);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const int32_t length = 1024;
    Wavetable table(0, length);
    for (int32_t i = 0; i < length; ++i)
        table.samples[i] = static_cast<int16_t>(sample(generator));
    table.fillGuards();
    std::uniform_real_distribution<double> position(0.0, length);
    std::uniform_real_distribution<float> earlier(-1.0f, 1.0f);
    // Counts that leave 0 to 3 reads after the batches of four.
    for (const int32_t count : {0, 1, 3, 4, 7, 512, 513}) {
        std::vector<double> positions(static_cast<std::size_t>(count));
        std::vector<float> batched(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            positions[i] = i % 5 == 0 ? std::floor(position(generator)) : position(generator);
            batched[i] = earlier(generator);
        }
        if (count > 1)
            positions[1] = length; // the end of the table
        std::vector<float> single = batched;
        addInterpolatedReads(tableInterpolator, table, positions.data(), count, batched.data());
        for (int32_t i = 0; i < count; ++i) {
            single[i] += readInterpolatedScalar(tableInterpolator, table, positions[i]);
            ASSERT_EQ(std::bit_cast<uint32_t>(batched[i]), std::bit_cast<uint32_t>(single[i]))
                << count << " reads, read " << i << " at " << positions[i];
        }
    }
}

// Every form of the widened reads against a plain transcription of one read, kept here so that
// a fault shared by the header's scalar form cannot hide, bit for bit: positions at the start,
// inside and at the very end of the table (where reads reach into the guard zones), on branch
// boundaries and just below the next sample, in tables shorter than a read and long ones.
float transcribedRead(const TableInterpolator& k, const Wavetable& table, double position)
{
    const int32_t f = static_cast<int32_t>(position);
    const double x = (position - f) * 64.0;
    const int32_t p = static_cast<int32_t>(x);
    const float d = static_cast<float>(x - p);
    float sums[4];
    for (int t = 11; t >= 0; --t) {
        const int slot = (11 - t) / 4 * 8 + (11 - t) % 4; // the value's place in the row
        volatile float slopePart = k.rows[p][slot + 4] * d;
        volatile float coefficient = k.rows[p][slot] + slopePart;
        volatile float product = coefficient * static_cast<float>(table.samples[f + 6 - t]);
        const int lane = (11 - t) % 4;
        sums[lane] = t >= 8 ? product : sums[lane] + product;
    }
    volatile float total = (sums[1] + sums[3]) + (sums[0] + sums[2]);
    return total * tableSampleScale;
}

TEST_F(TableInterpolatorTest, WidenedReadsMatchATranscribedReadBitForBit)
{
    std::mt19937 generator(4242);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (const int32_t length : {2, 16, 128, 1024}) {
        Wavetable table(0, length);
        for (int32_t i = 0; i < length; ++i)
            table.samples[i] = static_cast<int16_t>(sample(generator));
        for (int32_t i = 0; i < length && i < 12; ++i)
            table.samples[i] = static_cast<int16_t>(i % 2 == 0 ? 32767 : -32768);
        table.fillGuards();
        std::vector<float> widened(static_cast<std::size_t>(widenedLength(length)));
        widenSamples(table, widened.data());

        const double end = length;
        std::vector<double> positions = {0.0,
                                         end,
                                         std::nextafter(end, 0.0),
                                         1.0 / 64.0,
                                         1.0 - 1.0 / 64.0,
                                         0.5,
                                         end - 0.5,
                                         end - 1.0 / 128.0,
                                         std::nextafter(1.0, 0.0)};
        std::uniform_real_distribution<double> anywhere(0.0, length);
        while (positions.size() < 4000)
            positions.push_back(anywhere(generator));
        const std::size_t count = positions.size();
        std::vector<float> expected(count);
        for (std::size_t i = 0; i < count; ++i)
            expected[i] = 0.125f + transcribedRead(tableInterpolator, table, positions[i]);

        struct Form {
            const char* name;
            bool available;
            void (*addFour)(const float*, const double*, float*);
        };
        const Form forms[] = {
            {"four-wide", true,
             [](const float* w, const double* p, float* out) {
                 addFourInterpolatedReads(tableInterpolator, w, p[0], p[1], p[2], p[3], out);
             }},
            {"one at a time", true,
             [](const float* w, const double* p, float* out) {
                 for (int r = 0; r < 4; ++r)
                     out[r] += readInterpolated(tableInterpolator, w, p[r]);
             }},
#if defined(__x86_64__)
            {"eight-wide", interpolation::wideReadsAvailable(),
             [](const float* w, const double* p, float* out) {
                 addFourInterpolatedReadsWide(tableInterpolator, w, p[0], p[1], p[2], p[3], out);
             }},
#endif
        };
        for (const Form& form : forms) {
            if (!form.available)
                continue;
            std::vector<float> actual(count, 0.125f);
            for (std::size_t i = 0; i + 4 <= count; i += 4)
                form.addFour(widened.data(), &positions[i], &actual[i]);
            for (std::size_t i = 0; i + 4 <= count; ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(actual[i]), std::bit_cast<uint32_t>(expected[i]))
                    << form.name << ", length " << length << " at " << positions[i];
        }
    }
}

} // namespace
} // namespace synth
