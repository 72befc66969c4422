// The audition tool's command line.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "player/song_tables.h"

namespace synth {

struct AuditionOptions {
    std::string songPath;
    int from = 0; // order positions, inclusive
    int to = 0;
    bool loop = false;
    bool cold = false;
    bool watch = false;
    std::vector<int> channels; // the channels heard, ascending; empty for all (the mix)
    std::string soloList;      // as given, read once the song's channel names are known
    std::string muteList;
    std::string wavPath; // write this file instead of playing
    std::string error;   // empty when the command line was understood
};

// Arguments without the program name:
//   SONG.yaml [--from P] [--to P] [--loop] [--cold] [--solo LIST] [--mute LIST] [--watch]
//             [--wav FILE]
// Positions count 0..17, or are given as a time m:ss, which counts from the position it falls in;
// --to defaults to --from when looping, otherwise to the last position. --solo keeps only the
// listed channels, --mute leaves the listed ones out (both may be given); the lists are read by
// chooseChannels.
AuditionOptions parseAuditionArguments(const std::vector<std::string>& args);

// Fills options.channels from the --solo and --mute lists, whose items are channel numbers,
// ranges like 4-7 or the song's channel names (any case). False with options.error set.
bool chooseChannels(AuditionOptions& options,
                    const std::array<std::string, songChannelCount>& names);

// The usage text, one option per line, with the song's channels when `names` is given.
std::string auditionUsage(const std::array<std::string, songChannelCount>* names = nullptr);

} // namespace synth
