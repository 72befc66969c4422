// Which channels the stems tool renders and where each output goes, parsed from its command line.
#pragma once

#include <string>
#include <vector>

namespace synth {

// One WAV file to write: the sum of `channels` (ascending, no repeats) into `path`.
struct StemOutput {
    std::vector<int> channels;
    std::string path;
};

struct StemSelection {
    std::vector<StemOutput> outputs;
    double seconds = 0; // render only the start of the piece; 0 renders all of it
    std::string folder; // the folder given with -o, made when it does not exist; else empty
    std::string error;  // empty when the command line was understood
};

// Reads a whole decimal number of 1 to `maxDigits` (at most 9) digits, so it cannot overflow;
// false for anything else (signs, blanks, empty, too long).
bool readDecimal(const std::string& text, int maxDigits, int& value);

// Parses a channel list such as "0,4-7,10" into ascending channel numbers below `channelCount`.
// Returns false (and leaves `error` set) for an empty list, a malformed item, a reversed range
// or a channel out of range.
bool parseChannelList(const std::string& text, int channelCount, std::vector<int>& channels,
                      std::string& error);

// Command line (without the program name), its words in any order:
//   [--seconds S] [-o DIR] [LIST ...]   one file per chosen channel, DIR/stem-NN.wav (all
//                                       channels if none)
//   [--seconds S] --mix LIST FILE.wav   the chosen channels summed into one file
// S must be a finite positive number no greater than `pieceSeconds`, the length of the piece.
StemSelection parseStemArguments(const std::vector<std::string>& args, int channelCount,
                                 double pieceSeconds);

// "stem-04.wav" for channel 4.
std::string stemFileName(int channel);

} // namespace synth
