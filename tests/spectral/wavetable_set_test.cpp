// Level and key wavetable sets: levels, guards, on-demand key builds, pending order, builder.
#include "spectral/wavetable_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace synth {
namespace {

constexpr double twoPi = 6.283185307179586;

// Builds a spectrum with the set's bin count where only `bin` is nonzero, so each test isolates
// one harmonic; bin index is harmonic minus one, so bin 0 is the fundamental and bin 127 is
// harmonic 128.
Spectrum singleBin(int32_t bin, float amplitude)
{
    Spectrum spectrum(WavetableSet::spectrumBins);
    spectrum.amplitudes()[bin] = amplitude;
    return spectrum;
}

// Copies only the table body, [0, length), and leaves out the guard samples on either side, so
// whole tables can be compared as vectors.
std::vector<int16_t> samplesOf(const Wavetable& table)
{
    return std::vector<int16_t>(table.samples, table.samples + table.length);
}

TEST(LevelSet, HasTenHalvingLevels)
{
    WavetableSet levels(WavetableSet::levelBaseLength, false);
    ASSERT_EQ(levels.tableCount, 10);
    for (int32_t i = 0; i < levels.tableCount; ++i) {
        // Ten levels halving from 1024 give lengths 1024, 512, … down to 1024 >> 9 = 2 samples.
        EXPECT_EQ(levels.tables[i]->length, 1024 >> i);
        EXPECT_EQ(levels.tables[i]->tableIndex, i);
    }
    EXPECT_EQ(levels.outputBuffer->channelCount, 1);
    // A level set starts with nothing pending.
    EXPECT_EQ(levels.pendingList.head, nullptr);
}

TEST(LevelSet, FundamentalPublishesAsSineAtEveryLevel)
{
    WavetableSet levels(WavetableSet::levelBaseLength, false);
    levels.publish(singleBin(0, 1.0f));

    const Wavetable& level0 = *levels.getTable(0);
    EXPECT_EQ(level0.periodsPerTable, 1);
    EXPECT_EQ(level0.periodLength, 1024);
    // Sample 0 is zero and sample 1 positive, so the sine starts at phase zero and rises.
    EXPECT_EQ(level0.samples[0], 0);
    EXPECT_GT(level0.samples[1], 0);
    int peak = 0;
    for (int32_t j = 0; j < level0.length; ++j) {
        peak = std::max(peak, static_cast<int>(level0.samples[j]));
        EXPECT_NEAR(level0.samples[j], 32767.0 * std::sin(twoPi * j / 1024.0), 2.0) << j;
    }
    // The peak must reach 32766 or more, so a lone fundamental at amplitude 1 fills nearly the
    // whole int16 range.
    EXPECT_GE(peak, 32766);

    // Level 8 has 1024 >> 8 = 4 samples, one period sampled at quarter turns: 0, peak, 0, minus
    // peak.
    const std::vector<int16_t> level8 = samplesOf(*levels.getTable(8));
    const std::vector<int> expected = {0, 32767, 0, -32767};
    ASSERT_EQ(level8.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j)
        EXPECT_NEAR(level8[j], expected[j], 1) << j;

    // Level 9 has two samples, putting the fundamental at its Nyquist point, where phases 0 and pi
    // both give zero.
    EXPECT_EQ(samplesOf(*levels.getTable(9)), std::vector<int16_t>(2, 0));
}

TEST(LevelSet, LevelsKeepOnlyHarmonicsBelowTheirNyquist)
{
    // Bin 127 is harmonic 128: a harmonic of level 1 (512 samples), the Nyquist point of level 2
    // (256 samples), where phase 0 leaves almost nothing, and beyond level 3.
    WavetableSet levels(WavetableSet::levelBaseLength, false);
    levels.publish(singleBin(127, 1.0f));
    const Wavetable& level1 = *levels.getTable(1);
    // Level 1 has 512 samples, so sample 1 of harmonic 128 is sin(2π·128/512) = sin(π/2), full
    // scale.
    EXPECT_NEAR(level1.samples[1], 32767.0 * std::sin(twoPi * 128.0 / 512.0), 2.0);
    for (int level : {2, 3})
        for (int16_t sample : samplesOf(*levels.getTable(level)))
            ASSERT_LE(std::abs(sample), 1) << "level " << level;
}

TEST(LevelSet, AllZeroPublishSilencesEveryLevel)
{
    WavetableSet levels(WavetableSet::levelBaseLength, false);
    levels.publish(singleBin(0, 1.0f));
    // An all-zero spectrum after a real one must overwrite every level, guards included, rather
    // than leave the earlier sine behind.
    levels.publish(Spectrum(WavetableSet::spectrumBins));
    for (int32_t i = 0; i < levels.tableCount; ++i) {
        const Wavetable& table = *levels.tables[i];
        // Indexing from -guard to length + guard reads the guard samples kept on both sides of the
        // body.
        for (int32_t j = -table.guard; j < table.length + table.guard; ++j)
            ASSERT_EQ(table.samples[j], 0) << "level " << i << " sample " << j;
    }
}

TEST(Wavetable, GuardsRepeatTheTableCircularly)
{
    for (int32_t length : {2, 5, 64}) {
        Wavetable table(0, length);
        for (int32_t j = 0; j < length; ++j)
            table.samples[j] = static_cast<int16_t>(100 + j);
        // fillGuards runs after the body is written, because it copies from the body.
        table.fillGuards();
        for (int32_t j = -table.guard; j < length + table.guard; ++j)
            ASSERT_EQ(table.samples[j], 100 + ((j % length) + length) % length)
                << length << " " << j;
    }
}

TEST(KeySet, PendingOrderRunsOutwardFromKey48)
{
    WavetableSet keys(WavetableSet::keyTableLength, true);
    // Expected order is 48, then 47 and 49, 46 and 50, out to 0 and 96, then 97 through 127 in
    // ascending order, since no keys below 0 pair with them.
    std::vector<int32_t> expected = {48};
    for (int32_t offset = 1; offset <= 48; ++offset) {
        expected.push_back(48 - offset);
        expected.push_back(48 + offset);
    }
    for (int32_t key = 97; key < 128; ++key)
        expected.push_back(key);

    std::vector<int32_t> order;
    const Wavetable* previous = nullptr;
    for (const Wavetable* t = keys.pendingList.head; t != nullptr; t = t->nextTable) {
        // Each link is checked both ways, and each table must point back at the list holding it.
        EXPECT_EQ(t->previousTable, previous);
        EXPECT_EQ(t->ownerList, &keys.pendingList);
        order.push_back(t->tableIndex);
        previous = t;
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(keys.pendingList.tail, previous);
}

TEST(KeySet, TablesAreBuiltOnFirstUseAfterPublish)
{
    WavetableSet keys(WavetableSet::keyTableLength, true);
    const int32_t key = 60;
    Wavetable* table = keys.getTable(key);
    EXPECT_FALSE(table->dirty);
    // Before any publish, a key table comes back clean and all zeros.
    EXPECT_EQ(samplesOf(*table), std::vector<int16_t>(WavetableSet::keyTableLength, 0));

    keys.publish(singleBin(0, 1.0f));
    EXPECT_EQ(keys.peakLevel, 1.0f);
    // Publish only marks tables dirty; nothing is built yet.
    EXPECT_TRUE(keys.tables[0]->dirty);
    EXPECT_TRUE(table->dirty);
    // getTable builds the dirty table in place, returns the same object, and clears its flag.
    EXPECT_EQ(keys.getTable(key), table);
    EXPECT_FALSE(table->dirty);
    const std::vector<int16_t> built = samplesOf(*table);
    EXPECT_NE(built, std::vector<int16_t>(WavetableSet::keyTableLength, 0));

    // A clean table is returned as it is, even though the settings have changed since.
    keys.generator->peakShape = 3;
    keys.getTable(key);
    EXPECT_EQ(samplesOf(*table), built);
    // Key 61 is still dirty, so fetching key 60 built only that key.
    EXPECT_TRUE(keys.tables[key + 1]->dirty);
}

TEST(KeySet, BuilderBuildsEveryPendingTableInOrder)
{
    WavetableSet keys(WavetableSet::keyTableLength, true);
    keys.publish(singleBin(0, 1.0f));
    std::vector<int32_t> pending;
    for (const Wavetable* t = keys.pendingList.head; t != nullptr; t = t->nextTable)
        pending.push_back(t->tableIndex);

    keys.builder.run(); // on this thread: the player never starts a builder thread

    // After the run the pending list is empty at both ends, and every table is in the done list,
    // clean, in the order it was pending.
    EXPECT_EQ(keys.pendingList.head, nullptr);
    EXPECT_EQ(keys.pendingList.tail, nullptr);
    std::vector<int32_t> done;
    for (const Wavetable* t = keys.doneList.head; t != nullptr; t = t->nextTable) {
        EXPECT_FALSE(t->dirty);
        EXPECT_EQ(t->ownerList, &keys.doneList);
        done.push_back(t->tableIndex);
    }
    EXPECT_EQ(done, pending);

    // What the builder made is what getTable would have made.
    WavetableSet onDemand(WavetableSet::keyTableLength, true);
    onDemand.publish(singleBin(0, 1.0f));
    EXPECT_EQ(samplesOf(*onDemand.getTable(30)), samplesOf(*keys.getTable(30)));
}

} // namespace
} // namespace synth
