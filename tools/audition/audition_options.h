// The audition tool's command line.
#pragma once

#include <string>
#include <vector>

namespace synth {

struct AuditionOptions {
    std::string songPath;
    int from = 0; // order positions, inclusive
    int to = 0;
    bool loop = false;
    bool cold = false;
    bool watch = false;
    std::vector<int> channels; // the channels heard, ascending; empty for all (the mix)
    std::string wavPath;       // write this file instead of playing
    std::string error;         // empty when the command line was understood
};

// Arguments without the program name:
//   SONG.yaml [--from P] [--to P] [--loop] [--cold] [--solo LIST] [--mute LIST] [--watch]
//             [--wav FILE]
// Positions count 0..17; --to defaults to --from when looping, otherwise to the last position.
// --solo keeps only the listed channels, --mute leaves the listed ones out (both may be given).
AuditionOptions parseAuditionArguments(const std::vector<std::string>& args);

// The usage text, one option per line.
const char* auditionUsage();

} // namespace synth
