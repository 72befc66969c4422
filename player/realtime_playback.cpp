// Pre-render with the speed rule, hand the buffer to the device, render the rest, wait for the end.
#include "player/realtime_playback.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/wave_output.h"
#include "player/positive_setting.h"
#include "player/progress.h"

namespace synth {

namespace {

// Zero at start; pages the piece never reaches are never touched.
int16_t playbackBuffer[static_cast<std::size_t>(playbackSeconds) * sampleRateHz * 2];

constexpr const char* playSecondsVariable = "PLAYER_PLAY_SECONDS";
// Longer than any piece the buffer can hold, so the saturated value still means "all of it".
constexpr long playSecondsCap = playbackSeconds + 1;

} // namespace

int32_t chooseFramesToPlay(const char* setting, int32_t totalFrames, std::string& warning)
{
    if (setting == nullptr)
        return totalFrames;
    // Zero means the text was empty, had a non-digit, or was 0; all are treated alike.
    const long seconds = parsePositiveSetting(setting, playSecondsCap);
    if (seconds == 0) {
        warning = std::string("player: ignoring ") + playSecondsVariable + "=\"" + setting +
                  "\", which is not a positive integer; playing the whole piece\n";
        return totalFrames;
    }
    // Whole blocks, as the renderer makes them.
    const long blocks = (seconds * sampleRateHz + blockFrames - 1) / blockFrames;
    // Compared in long before narrowing, so a request longer than the piece returns totalFrames
    // instead of a value that would not fit.
    return blocks * blockFrames < totalFrames ? static_cast<int32_t>(blocks * blockFrames)
                                              : totalFrames;
}

int32_t framesToPlayFromEnvironment(int32_t totalFrames)
{
    std::string warning;
    const int32_t frames =
        chooseFramesToPlay(std::getenv(playSecondsVariable), totalFrames, warning);
    if (!warning.empty())
        writeError(warning.c_str());
    return frames;
}

bool needsMorePrerender(int32_t totalFrames, int32_t remainingFrames, double speed)
{
    // With 1000 total frames the bar is 950: 900 remaining at speed 1.0 gives 900, not above it,
    // so pre-rendering stops; at speed 0.9 it gives 1000, so it goes on.
    return prerenderSafetyFactor * totalFrames < remainingFrames / speed;
}

void renderAhead(const BlockRenderer& renderer, int32_t framesToPlay,
                 const std::function<void()>& renderNext, ProgressDisplay* progress)
{
    const double frequency = static_cast<double>(counterFrequency());
    const uint64_t start = counterNow();

    // The first phase renders the fixed minimum whatever the speed, checking for an interrupt
    // before each block.
    while (renderer.framesRendered() < minimumPrerenderFrames) {
        if (pendingInterrupt() != 0)
            return;
        renderNext();
        if (progress != nullptr)
            progress->show(renderer.framesRendered(), framesToPlay);
    }

    int32_t remaining = framesToPlay - renderer.framesRendered();
    // The small starting estimate makes the condition true whenever frames remain, so speed is
    // measured over at least one more block before this loop can end.
    double speed = initialSpeedEstimate;
    while (needsMorePrerender(framesToPlay, remaining, speed)) {
        if (pendingInterrupt() != 0)
            return;
        renderNext();
        const double elapsed = static_cast<double>(counterNow() - start) * (1.0 / frequency);
        // Speed is measured from `start`, so it includes the minimum pre-render: seconds of audio
        // made per second of wall time.
        speed = renderer.framesRendered() / (elapsed * sampleRateHz);
        remaining = framesToPlay - renderer.framesRendered();
        if (progress != nullptr)
            progress->show(renderer.framesRendered(), framesToPlay);
    }
}

PlaybackEnd playThroughDevice(BlockRenderer& renderer, int32_t framesToPlay)
{
    // Stored with release order after each block's samples are written, so a thread that loads it
    // with acquire also sees those samples.
    std::atomic<uint32_t> framesReady{0};
    auto renderNext = [&] {
        // Two samples per frame, so each block lands right after the last one and the buffer fills
        // in order from its start.
        int16_t* frames = playbackBuffer + static_cast<std::size_t>(renderer.framesRendered()) * 2;
        renderer.renderBlock(frames);
        framesReady.store(static_cast<uint32_t>(renderer.framesRendered()),
                          std::memory_order_release);
    };

    // Opened first, so a machine without sound says so before the wait for the pre-render.
    WaveOutput device;
    std::string reason;
    if (!device.open(reason)) {
        writeError(("player: cannot open the sound device \"default\": " + reason + "\n").c_str());
        return {exitDeviceUnavailable, 0};
    }

    ProgressDisplay rendering("Rendering ahead");
    renderAhead(renderer, framesToPlay, renderNext, &rendering);
    rendering.finish();
    // An interrupt during pre-rendering ends with status 0 before the device plays anything.
    if (pendingInterrupt() != 0)
        return {0, 0};
    // The device gets the whole length and the shared counter of frames ready; rendering continues
    // below while it plays.
    device.play(playbackBuffer, static_cast<uint32_t>(framesToPlay), framesReady);

    ProgressDisplay playing("Playing");
    auto played = [&] {
        return static_cast<int64_t>(device.positionBytes() / WaveOutput::bytesPerFrame);
    };
    // An interrupt, or a device that failed: rendering on would only delay the news.
    auto stopped = [&] {
        if (pendingInterrupt() == 0 && device.failure().empty())
            return false;
        device.stop();
        playing.finish();
        return true;
    };
    auto ending = [&] {
        if (const std::string failure = device.failure(); !failure.empty()) {
            writeError(("player: the sound device failed: " + failure + "\n").c_str());
            return PlaybackEnd{exitDeviceFailed, played()};
        }
        // Without a device failure, the exit status is the frame count played, the same rule as at
        // the normal end.
        return PlaybackEnd{static_cast<int>(played()), played()};
    };
    // Each block is preceded by a check for an interrupt or a device failure, either of which ends
    // playback with whatever position the device reached.
    while (renderer.framesRendered() < framesToPlay) {
        if (stopped())
            return ending();
        renderNext();
        playing.show(played(), framesToPlay);
    }

    uint64_t position;
    // After the last block, only the device position is polled, every positionPollMilliseconds,
    // until it reaches framesToPlay.
    do {
        if (stopped())
            return ending();
        sleepMilliseconds(positionPollMilliseconds);
        position = device.positionBytes();
        playing.show(static_cast<int64_t>(position / WaveOutput::bytesPerFrame), framesToPlay);
    } while ((position >> 2) < static_cast<uint64_t>(framesToPlay));
    playing.finish();

    if (const std::string failure = device.failure(); !failure.empty()) {
        writeError(("player: the sound device failed: " + failure + "\n").c_str());
        return {exitDeviceFailed, static_cast<int64_t>(position >> 2)};
    }
    // Underruns are reported only after a playback that reached its end without a device failure.
    if (const uint32_t underruns = device.underrunCount(); underruns > 0) {
        char line[96];
        std::snprintf(line, sizeof line, "player: the device waited for rendering %u time%s\n",
                      underruns, underruns == 1 ? "" : "s");
        writeError(line);
    }
    // The exit status is the frame position cast to int, as PlaybackEnd describes.
    return {static_cast<int>(position >> 2), static_cast<int64_t>(position >> 2)};
}

} // namespace synth
