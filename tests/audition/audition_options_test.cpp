// The audition tool's command line: positions as times, channels by the song's names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/audition/audition_options.h"

namespace synth {
namespace {

// A name's index is its channel number in the expected lists: lead 0, kick 4, hats 6, bells 10.
const std::array<std::string, songChannelCount> names{
    "lead", "bass", "pad", "arp", "kick", "snare", "hats", "perc", "strings", "atmo", "bells"};

// Positions last 11.6 s: 1:44 is 104 s, 104 / 11.6 = 8.97, position 8; 1:45 gives 9.05, position
// 9; 3:28 gives 17.93, the last position, 17.
TEST(AuditionOptions, TimeCountsFromThePositionItFallsIn)
{
    // A position lasts 256 rows at 331 beats per minute: 11.6 s.
    struct Case {
        const char* time;
        int position; // -1: refused
    };
    const std::vector<Case> cases{
        {"0:00", 0},  {"0:11", 0},  {"0:12", 1},   {"1:44", 8},
        {"1:45", 9},  {"3:28", 17}, {"3:29", -1}, // the piece lasts 3:28.8
        {"1:60", -1}, {"1:5", -1},  {"-0:10", -1}, {":30", -1},
    };
    for (const Case& c : cases) {
        // With --loop and only --from, the span is that one position, so to equals from.
        const AuditionOptions options =
            parseAuditionArguments({"song.yaml", "--from", c.time, "--loop"});
        if (c.position < 0) {
            // Every refused time gets the same message, whether out of range, 60 seconds, a single
            // seconds digit, negative or without minutes.
            EXPECT_NE(options.error.find("or a time m:ss within the piece"), std::string::npos)
                << c.time << ": " << options.error;
            continue;
        }
        EXPECT_EQ(options.error, "") << c.time;
        EXPECT_EQ(options.from, c.position) << c.time;
        EXPECT_EQ(options.to, c.position) << c.time;
    }
}

TEST(AuditionOptions, ChannelsByNameInAnyCaseOrByNumber)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<int> heard; // empty: all, the mix
        const char* error;
    };
    // Names and numbers mix, "4-5" is a range, duplicates collapse, and a mute removes a channel
    // from the solo set; an empty result is refused.
    const std::vector<Case> cases{
        {{"--solo", "Lead,KICK"}, {0, 4}, ""},
        {{"--solo", "lead,4-5"}, {0, 4, 5}, ""},
        {{"--mute", "hats"}, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10}, ""},
        {{"--solo", "kick,snare", "--mute", "Snare"}, {4}, ""},
        {{"--solo", "lead,lead,0"}, {0}, ""},
        {{"--solo", "flute"}, {}, "--solo: 'flute' is neither a channel of the song nor a number"},
        {{"--solo", "0,11"}, {}, "--solo: channel 11 does not exist"},
        {{"--solo", "kick", "--mute", "4"}, {}, "no channel is left to hear"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"song.yaml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        AuditionOptions options = parseAuditionArguments(args);
        // Parsing keeps channel text as given; names are resolved only by chooseChannels, once the
        // song's names are known.
        ASSERT_EQ(options.error, "");
        const bool chosen = chooseChannels(options, names);
        EXPECT_EQ(chosen, std::string(c.error).empty()) << c.args[1];
        if (!chosen) {
            // The error only has to start with the expected text.
            EXPECT_EQ(options.error.rfind(c.error, 0), 0u) << options.error;
            continue;
        }
        EXPECT_EQ(options.channels, c.heard) << c.args[1];
    }
}

TEST(AuditionOptions, HelpListsTheSongsChannelsAndTheExitCodes)
{
    const std::string plain = auditionUsage();
    const std::string withSong = auditionUsage(&names);
    EXPECT_EQ(plain.find("channels of this song"), std::string::npos);
    EXPECT_NE(withSong.find("channels of this song: 0 lead, 1 bass,"), std::string::npos);
    EXPECT_NE(withSong.find("10 bells\n"), std::string::npos);
    // The exit codes and meters appear even without a song.
    for (const char* topic : {"meters:", "exit codes:", " 65 ", " 73 "})
        EXPECT_NE(plain.find(topic), std::string::npos) << topic;
    EXPECT_EQ(plain.back(), '\n');
}

} // namespace
} // namespace synth
