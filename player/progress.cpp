// Progress lines for people watching a render or a playback.
#include "player/progress.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/console.h"
#include "player/row_clock.h"

namespace synth {

namespace {

constexpr uint64_t redrawIntervalDivisor = 5; // redraws per second

void formatTime(char* out, std::size_t size, int64_t frames)
{
    // Tenths truncate: frames worth 75.35 seconds give 753 tenths, printed as 753 / 600 = 1
    // minute, 753 / 10 % 60 = 15 seconds and 753 % 10 = 3, so "1:15.3".
    const int64_t tenths = frames * 10 / sampleRateHz;
    std::snprintf(out, size, "%d:%02d.%d", static_cast<int>(tenths / 600),
                  static_cast<int>(tenths / 10 % 60), static_cast<int>(tenths % 10));
}

} // namespace

ProgressDisplay::ProgressDisplay(const char* label) : label(label), enabled(errorStreamIsTerminal())
{
}

void ProgressDisplay::show(int64_t positionFrames, int64_t totalFrames)
{
    if (!enabled)
        return;
    const uint64_t now = counterNow();
    // The rate limit never holds back the first draw or a position at or past the total, so the
    // final line is always drawn while enabled.
    if (drawn && positionFrames < totalFrames &&
        now - lastDrawn < counterFrequency() / redrawIntervalDivisor)
        return;
    lastDrawn = now;
    drawn = true;
    char position[32];
    char total[32];
    formatTime(position, sizeof position, positionFrames);
    formatTime(total, sizeof total, totalFrames);
    char line[128];
    // The leading carriage return redraws over the previous line; the percent truncates and needs
    // a nonzero totalFrames.
    std::snprintf(line, sizeof line, "\r%s %s / %s  %3d%%", label, position, total,
                  static_cast<int>(positionFrames * 100 / totalFrames));
    writeError(line);
}

void ProgressDisplay::finish()
{
    // A newline only when a line was drawn, so a display that never showed anything leaves the
    // stream untouched.
    if (enabled && drawn)
        writeError("\n");
}

} // namespace synth
