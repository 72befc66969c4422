// How much real-time mode plays, as the environment asks.
#include <gtest/gtest.h>

#include <string>

#include "player/realtime_playback.h"

namespace synth {
namespace {

TEST(FramesToPlay, WholeBlocksCoveringTheSecondsAskedForAtMostThePiece)
{
    constexpr int32_t piece = 9209088;
    struct Case {
        const char* setting;
        int32_t frames;
        bool warns;
    };
    const Case cases[] = {
        {nullptr, piece, false},     {"1", 173 * 256, false}, {"25", 4307 * 256, false},
        {"208", 35832 * 256, false}, {"209", piece, false},   {"99999999999", piece, false},
        {"0", piece, true},          {"-5", piece, true},     {"", piece, true},
        {"ten", piece, true},        {"10s", piece, true},
    };
    // Unset plays the whole piece silently, and so does an oversized number. Zero, negative, empty
    // or non-numeric settings also play the whole piece, but with a warning.
    for (const Case& c : cases) {
        std::string warning;
        EXPECT_EQ(chooseFramesToPlay(c.setting, piece, warning), c.frames)
            << (c.setting ? c.setting : "(unset)");
        EXPECT_EQ(!warning.empty(), c.warns) << (c.setting ? c.setting : "(unset)");
        if (c.warns) {
            EXPECT_NE(warning.find("PLAYER_PLAY_SECONDS"), std::string::npos) << warning;
            // The first newline must be the last character, so the warning is exactly one line.
            EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line: " << warning;
        }
    }
}

} // namespace
} // namespace synth
