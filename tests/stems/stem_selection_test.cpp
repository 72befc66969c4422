// The stems tool's command line: channel lists, one file per channel, and mixes.
#include <gtest/gtest.h>

#include "tools/stems/stem_selection.h"

namespace synth {
namespace {

// With 11 channels the valid numbers are 0 through 10, so "11" does not exist.
constexpr int channels = 11;
// The piece length that --seconds may not exceed, shown in messages with two decimals.
constexpr double pieceSeconds = 9209088.0 / 44100; // 208.82

TEST(ChannelList, AcceptsNumbersAndRangesInAnyOrderWithoutRepeats)
{
    struct Case {
        const char* text;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"4", {4}},
        {"0,4-7,10", {0, 4, 5, 6, 7, 10}},
        {"10,2,2-3", {2, 3, 10}},
        {"0-10", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        std::vector<int> parsed;
        std::string error;
        const bool ok = parseChannelList(c.text, channels, parsed, error);
        EXPECT_TRUE(ok) << c.text << ": " << error;
        EXPECT_EQ(parsed, c.expected) << c.text;
    }
}

TEST(ChannelList, ExplainsWhatIsWrong)
{
    struct Case {
        const char* text;
        const char* messagePart;
    };
    const Case cases[] = {
        {"", "empty"},          {"11", "does not exist"},  {"3-", "not a channel"},
        {"a", "not a channel"}, {"1,,2", "not a channel"}, {"-1", "not a channel"},
        {"5-2", "backwards"},
    };
    for (const Case& c : cases) {
        std::vector<int> parsed;
        std::string error;
        EXPECT_FALSE(parseChannelList(c.text, channels, parsed, error)) << c.text;
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.text << ": " << error;
    }
}

TEST(StemArguments, WithoutChannelsEveryChannelGetsItsOwnFile)
{
    const StemSelection s = parseStemArguments({}, channels, pieceSeconds);
    ASSERT_TRUE(s.error.empty()) << s.error;
    ASSERT_EQ(s.outputs.size(), 11u);
    // Without -o, files go to the current directory, named with a two-digit channel number.
    EXPECT_EQ(s.outputs[0].path, "./stem-00.wav");
    EXPECT_EQ(s.outputs[10].channels, std::vector<int>{10});
    // seconds stays 0 when --seconds is not given.
    EXPECT_EQ(s.seconds, 0);
}

// Every option in any place; what is refused says why.
TEST(StemArguments, OptionsInAnyOrderAndWhatIsRefused)
{
    struct Case {
        std::vector<std::string> args;
        const char* error; // part of the message, or null when accepted
        std::vector<std::string> paths;
        std::vector<int> firstChannels;
        double seconds;
    };
    const Case cases[] = {
        {{"-o", "out", "7", "2-3"},
         nullptr,
         {"out/stem-02.wav", "out/stem-03.wav", "out/stem-07.wav"},
         {2},
         0},
        {{"7", "-o", "out", "--seconds", "0.1", "2-3"},
         nullptr,
         {"out/stem-02.wav", "out/stem-03.wav", "out/stem-07.wav"},
         {2},
         0.1},
        {{"-o", "o", "--seconds", "0.1", "12"}, "channel 12 does not exist", {}, {}, 0},
        {{"--seconds", "12.5", "--mix", "6,4-5", "drums.wav"},
         nullptr,
         {"drums.wav"},
         {4, 5, 6},
         12.5},
        {{"--mix", "6,4-5", "drums.wav", "--seconds", "12.5"},
         nullptr,
         {"drums.wav"},
         {4, 5, 6},
         12.5},
        {{"--seconds", "208.8"}, nullptr, {}, {0}, 208.8},
        {{"--seconds", "inf", "3"}, "finite positive number of seconds, not 'inf'", {}, {}, 0},
        {{"3", "--seconds", "nan"}, "not 'nan'", {}, {}, 0},
        {{"--seconds", "-1"}, "not '-1'", {}, {}, 0},
        {{"--seconds", "0"}, "not '0'", {}, {}, 0},
        {{"--seconds", "x"}, "not 'x'", {}, {}, 0},
        {{"--seconds", "1e9", "3"}, "longer than the piece, which lasts 208.82 seconds", {}, {}, 0},
        {{"--seconds"}, "--seconds needs a number", {}, {}, 0},
        {{"--mix", "1-2"}, "--mix takes a channel list and one output file", {}, {}, 0},
        {{"--mix", "1", "a.wav", "b.wav"}, "not a channel", {}, {}, 0},
        {{"--mix", "1", "a.wav", "2"}, "--mix writes one file", {}, {}, 0},
        {{"-o", "o", "--mix", "1", "a.wav"}, "--mix writes one file", {}, {}, 0},
        {{"-o"}, "-o needs a directory", {}, {}, 0},
        {{"--tempo", "3"}, "unknown option '--tempo'", {}, {}, 0},
    };
    for (const Case& c : cases) {
        const std::string shown = ::testing::PrintToString(c.args);
        const StemSelection s = parseStemArguments(c.args, channels, pieceSeconds);
        if (c.error != nullptr) {
            EXPECT_NE(s.error.find(c.error), std::string::npos) << shown << ": " << s.error;
            // Any refused argument leaves outputs empty, so nothing is written after an error.
            EXPECT_TRUE(s.outputs.empty()) << shown;
            continue;
        }
        ASSERT_TRUE(s.error.empty()) << shown << ": " << s.error;
        // Paths are checked only in cases that list them; the first output's channels are always
        // checked.
        if (!c.paths.empty()) {
            ASSERT_EQ(s.outputs.size(), c.paths.size()) << shown;
            for (std::size_t i = 0; i < c.paths.size(); ++i)
                EXPECT_EQ(s.outputs[i].path, c.paths[i]) << shown;
        }
        ASSERT_FALSE(s.outputs.empty()) << shown;
        EXPECT_EQ(s.outputs[0].channels, c.firstChannels) << shown;
        EXPECT_DOUBLE_EQ(s.seconds, c.seconds) << shown; // parsed under the test's rounding mode
    }
}

} // namespace
} // namespace synth
