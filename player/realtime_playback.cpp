// Pre-render with the speed rule, hand the buffer to the device, render the rest, wait for the end.
#include "player/realtime_playback.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/wave_output.h"
#include "player/progress.h"

namespace synth {

namespace {

// Zero at start; pages the piece never reaches are never touched.
int16_t playbackBuffer[static_cast<std::size_t>(playbackSeconds) * sampleRateHz * 2];

} // namespace

bool needsMorePrerender(int32_t totalFrames, int32_t remainingFrames, double speed)
{
    return prerenderSafetyFactor * totalFrames < remainingFrames / speed;
}

void renderAhead(const RowClock& clock, const std::function<void()>& renderNext,
                 ProgressDisplay* progress)
{
    const double frequency = static_cast<double>(counterFrequency());
    const uint64_t start = counterNow();

    while (clock.framesRendered < minimumPrerenderFrames) {
        if (pendingInterrupt() != 0)
            return;
        renderNext();
        if (progress != nullptr)
            progress->show(clock.framesRendered, clock.totalFrames);
    }

    int32_t remaining = clock.totalFrames - clock.framesRendered;
    double speed = initialSpeedEstimate;
    while (needsMorePrerender(clock.totalFrames, remaining, speed)) {
        if (pendingInterrupt() != 0)
            return;
        renderNext();
        const double elapsed = static_cast<double>(counterNow() - start) * (1.0 / frequency);
        speed = clock.framesRendered / (elapsed * sampleRateHz);
        remaining = clock.totalFrames - clock.framesRendered;
        if (progress != nullptr)
            progress->show(clock.framesRendered, clock.totalFrames);
    }
}

int64_t playThroughDevice(BlockRenderer& renderer)
{
    RowClock& clock = renderer.clock;
    std::atomic<uint32_t> framesReady{0};
    auto renderNext = [&] {
        int16_t* frames = playbackBuffer + static_cast<std::size_t>(clock.framesRendered) * 2;
        renderer.renderBlock(frames);
        framesReady.store(static_cast<uint32_t>(clock.framesRendered), std::memory_order_release);
    };

    // Opened first, so a machine without sound says so before the wait for the pre-render.
    WaveOutput device;
    std::string reason;
    if (!device.open(reason)) {
        writeError(("player: cannot open the sound device \"default\": " + reason + "\n").c_str());
        return exitDeviceUnavailable;
    }

    ProgressDisplay rendering("Rendering ahead");
    renderAhead(clock, renderNext, &rendering);
    rendering.finish();
    if (pendingInterrupt() != 0)
        return 0;
    device.play(playbackBuffer, static_cast<uint32_t>(clock.totalFrames), framesReady);

    ProgressDisplay playing("Playing");
    auto stopped = [&] {
        if (pendingInterrupt() == 0)
            return false;
        device.stop();
        playing.finish();
        return true;
    };
    while (clock.framesRendered < clock.totalFrames) {
        if (stopped())
            return static_cast<int64_t>(device.positionBytes() / WaveOutput::bytesPerFrame);
        renderNext();
        playing.show(static_cast<int64_t>(device.positionBytes() / WaveOutput::bytesPerFrame),
                     clock.totalFrames);
    }

    uint64_t position;
    do {
        if (stopped())
            return static_cast<int64_t>(device.positionBytes() / WaveOutput::bytesPerFrame);
        sleepMilliseconds(positionPollMilliseconds);
        position = device.positionBytes();
        playing.show(static_cast<int64_t>(position / WaveOutput::bytesPerFrame), clock.totalFrames);
    } while ((position >> 2) < static_cast<uint64_t>(clock.totalFrames));
    playing.finish();

    if (const std::string failure = device.failure(); !failure.empty())
        writeError(("player: the sound device failed: " + failure + "\n").c_str());
    if (const uint32_t underruns = device.underrunCount(); underruns > 0) {
        char line[96];
        std::snprintf(line, sizeof line, "player: the device waited for rendering %u time%s\n",
                      underruns, underruns == 1 ? "" : "s");
        writeError(line);
    }
    return static_cast<int64_t>(position >> 2);
}

} // namespace synth
