// The parameter-id encoding that the song tables, the loaders and the dispatch share.
#include <gtest/gtest.h>

#include "framework/song_format.h"

namespace synth {
namespace {

struct IdCase {
    int32_t target;
    int32_t slot;
    int32_t number;
    int32_t changeId; // as the song tables store a parameter change
    int32_t localId;  // the change as its graph receives it
    int32_t routeId;  // as the song tables store a route's target
};

// Written out rather than computed, so that a changed scale or digit layout fails here.
const IdCase idCases[] = {
    {targetVoiceAudio, 32, 2, 32020, 32020, 32002},
    {targetInstrumentAudio, 29, 1, 1029010, 29010, 1029001},
    {targetControl, 16, 2, 2016020, 16020, 2016002},
    {targetInstrumentSettings, 0, 5, 3000050, 50, 3000005},
    {targetVoiceAudio, 0, 99, 990, 990, 99},
};

TEST(ParameterIds, ChangeAndRouteIdsEncodeAndDecodeForEveryTarget)
{
    for (const IdCase& c : idCases) {
        const int32_t change = parameterId(c.target, c.slot, c.number);
        EXPECT_EQ(change, c.changeId);
        EXPECT_EQ(paramIdTarget(change), c.target) << change;
        EXPECT_EQ(paramIdSlot(change), c.slot) << change;
        EXPECT_EQ(paramIdNumber(change), c.number) << change;
        EXPECT_EQ(paramIdLocal(change), c.localId) << change;
        EXPECT_EQ(localIdSlot(c.localId), c.slot) << change;
        EXPECT_EQ(localIdNumber(c.localId), c.number) << change;

        // A route keeps the number itself where a change keeps ten times it.
        const int32_t route = routeParameterId(c.target, c.slot, c.number);
        EXPECT_EQ(route, c.routeId);
        EXPECT_EQ(paramIdTarget(route), c.target) << route;
        EXPECT_EQ(paramIdSlot(route), c.slot) << route;
        EXPECT_EQ(routeIdNumber(route), c.number) << route;
    }
}

TEST(ParameterIds, NegativeIdsDecodeTowardZero)
{
    // Truncating division keeps a negative id out of every real target and slot.
    EXPECT_EQ(paramIdTarget(-1029010), -1);
    EXPECT_EQ(paramIdLocal(-1029010), -29010);
    EXPECT_EQ(paramIdSlot(-1029010), -29);
    EXPECT_EQ(paramIdNumber(-1029010), -1);
    EXPECT_EQ(localIdDigits(-29015), -15);
}

TEST(SourceKeys, NameTheControlSlotWhateverTheTargetDigits)
{
    const struct {
        int32_t key;
        int32_t slot;
    } cases[] = {
        {controlSourceKey(0), 0},
        {controlSourceKey(5), 5},
        {controlSourceKey(31), 31},
        {2005000, 5},
        {1012000, 12}, // a key from elsewhere still names its slot digits
        {7003999, 3},
    };
    EXPECT_EQ(controlSourceKey(5), 2005000);
    for (const auto& c : cases)
        EXPECT_EQ(sourceKeySlot(c.key), c.slot) << c.key;
}

} // namespace
} // namespace synth
