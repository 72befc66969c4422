// The tool's screen while it plays: where the song is, one level meter per channel, the latest
// news; redrawn in place on a terminal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "player/song_tables.h"

namespace synth {

struct DisplayState {
    std::string title;
    bool sounding = false; // false during the lead-in, before the first block is heard
    double waitedSeconds = 0;
    int32_t leadInDone = 0; // blocks of the lead-in rendered, of leadInTotal (0: not known)
    int32_t leadInTotal = 0;
    double leadInSeconds = 0; // spent on those blocks
    int position = 0;
    int row = 0; // within the position
    double pieceSeconds = 0;
    int pass = 0;
    std::array<float, songChannelCount> channelPeaks{}; // 1 is full scale
    float mixPeak = 0;
    std::array<bool, songChannelCount> heard{};
    std::array<std::string, songChannelCount> names;
    std::vector<std::string> news; // latest last
};

// The lines of the screen, without line ends, each cut to `columns` characters (0: uncut) so
// that none wraps; news comes on one line each.
std::vector<std::string> displayLines(const DisplayState& state, int columns = 0);

class LevelDisplay {
public:
    // Draws over the lines drawn last time, as wide as the terminal is now; after a change of
    // width the screen is cleared first, since the old lines may have wrapped.
    void draw(const DisplayState& state);

private:
    int drawnLines = 0;
    int drawnColumns = 0;
};

} // namespace synth
