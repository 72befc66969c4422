// The stems tool's command line: channel lists, one file per channel, and mixes.
#include <gtest/gtest.h>

#include "tools/stems/stem_selection.h"

namespace synth {
namespace {

constexpr int channels = 11;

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
    const StemSelection s = parseStemArguments({}, channels);
    ASSERT_TRUE(s.error.empty()) << s.error;
    ASSERT_EQ(s.outputs.size(), 11u);
    EXPECT_EQ(s.outputs[0].path, "./stem-00.wav");
    EXPECT_EQ(s.outputs[10].channels, std::vector<int>{10});
    EXPECT_EQ(s.seconds, 0);
}

TEST(StemArguments, ChosenChannelsGoToTheGivenDirectory)
{
    const StemSelection s = parseStemArguments({"-o", "out", "7", "2-3"}, channels);
    ASSERT_TRUE(s.error.empty()) << s.error;
    ASSERT_EQ(s.outputs.size(), 3u);
    EXPECT_EQ(s.outputs[0].path, "out/stem-02.wav");
    EXPECT_EQ(s.outputs[2].path, "out/stem-07.wav");
}

TEST(StemArguments, MixSumsTheListIntoOneFileAndSecondsShortensTheRender)
{
    const StemSelection s =
        parseStemArguments({"--seconds", "12.5", "--mix", "6,4-5", "drums.wav"}, channels);
    ASSERT_TRUE(s.error.empty()) << s.error;
    ASSERT_EQ(s.outputs.size(), 1u);
    EXPECT_EQ(s.outputs[0].channels, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(s.outputs[0].path, "drums.wav");
    EXPECT_EQ(s.seconds, 12.5);
}

TEST(StemArguments, MalformedCommandLinesAreRefused)
{
    const std::vector<std::vector<std::string>> bad = {
        {"--mix", "1-2"},
        {"--mix", "1", "a.wav", "b.wav"},
        {"-o"},
        {"--seconds", "0"},
        {"--seconds", "x"},
        {"--seconds"},
        {"12"},
    };
    for (const auto& args : bad)
        EXPECT_FALSE(parseStemArguments(args, channels).error.empty()) << args[0];
}

} // namespace
} // namespace synth
