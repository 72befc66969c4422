// Real-time mode: render ahead, then play the one buffer while rendering behind the play position.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "player/block_renderer.h"
#include "player/progress.h"

namespace synth {

constexpr int32_t minimumPrerenderFrames = 882000; // 20 seconds
constexpr double prerenderSafetyFactor = 0.95;
constexpr double initialSpeedEstimate = 0.01;
constexpr int positionPollMilliseconds = 100;
constexpr int playbackSeconds = 600;
constexpr int exitDeviceUnavailable = 1;
constexpr int exitDeviceFailed = 74; // EX_IOERR

// True while rendering the rest at `speed` times real time would take longer than
// 95 % of the piece's playing time (the comparison is strict).
bool needsMorePrerender(int32_t totalFrames, int32_t remainingFrames, double speed);

// How much real-time mode plays: the whole piece unless PLAYER_PLAY_SECONDS (in `setting`,
// null when unset) asks for only its opening, for checks that need the device path but not the
// whole piece. A positive decimal integer gives the whole blocks covering that many seconds, at
// most `totalFrames`; anything else is ignored and `warning` receives one line saying so.
int32_t chooseFramesToPlay(const char* setting, int32_t totalFrames, std::string& warning);

// chooseFramesToPlay for this process; the warning, if any, goes to stderr.
int32_t framesToPlayFromEnvironment(int32_t totalFrames);

// Renders ahead until playback may start: at least 20 seconds, then for as long as the rest of
// `framesToPlay` could not be rendered in time at the speed measured so far. `renderNext`
// renders one block of `renderer`; `progress` may be null. Returns early when an interrupt is
// pending.
void renderAhead(const BlockRenderer& renderer, int32_t framesToPlay,
                 const std::function<void()>& renderNext, ProgressDisplay* progress);

// How playback ended: the process's exit status and the last play position in frames.
struct PlaybackEnd {
    int exitStatus; // the position's low bits after a whole play; 1 or 74 when the device fails
    int64_t position;
};

// Plays the first `framesToPlay` frames of the piece through the default sound device. When no
// device opens, ends with exitDeviceUnavailable; when the device fails while playing, stops
// within a poll interval of the failure with exitDeviceFailed (each with one line on stderr).
// A pending interrupt stops playback at once, dropping what the device still holds.
PlaybackEnd playThroughDevice(BlockRenderer& renderer, int32_t framesToPlay);

} // namespace synth
