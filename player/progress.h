// A one-line progress display on stderr, drawn only when stderr is a terminal.
#pragma once

#include <cstdint>

namespace synth {

class ProgressDisplay {
public:
    explicit ProgressDisplay(const char* label);

    // Shows position / total frames as time and percent, at most a few times a second.
    void show(int64_t positionFrames, int64_t totalFrames);

    // Ends the line.
    void finish();

private:
    const char* label;
    bool enabled;
    bool drawn = false;
    uint64_t lastDrawn = 0;
};

} // namespace synth
