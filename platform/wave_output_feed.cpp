// The thread that feeds the sound device from one buffer or a ring, never overtaking the renderer;
// each platform supplies the device's own operations.
#include "platform/wave_output.h"

#include <chrono>

#include "platform/frame_ring.h"

namespace synth {

namespace {

// This is how long the feeder sleeps each time it finds no frames ready.
constexpr auto waitForRenderer = std::chrono::milliseconds(2);

} // namespace

void WaveOutput::play(const int16_t* frames, uint32_t totalFrames,
                      const std::atomic<uint32_t>& framesReady)
{
    // The feeder must not be joinable here, because assigning to a joinable std::thread calls
    // std::terminate. The buffer and framesReady must outlive the thread, which keeps only their
    // addresses.
    feeder = std::thread(&WaveOutput::feed, this, frames, totalFrames, &framesReady);
}

std::string WaveOutput::failure() const
{
    // The reason is read only after failed is seen true; writeFrames sets the reason before that
    // release store.
    return failed.load(std::memory_order_acquire) ? failureReason : std::string();
}

void WaveOutput::playStream(FrameRing& ring)
{
    // Here the ring must outlive the thread, and the same rule about a joinable feeder holds.
    feeder = std::thread(&WaveOutput::feedStream, this, &ring);
}

void WaveOutput::feed(const int16_t* frames, uint32_t totalFrames,
                      const std::atomic<uint32_t>* framesReady)
{
    uint64_t written = 0;
    bool waiting = false;
    while (written < totalFrames) {
        if (stopping.load(std::memory_order_acquire))
            return;
        const uint32_t ready = framesReady->load(std::memory_order_acquire);
        // One stretch of waiting counts as one underrun: three sleeps in a row add 1.
        if (ready <= written) {
            if (!waiting)
                underruns.fetch_add(1, std::memory_order_acq_rel);
            waiting = true;
            std::this_thread::sleep_for(waitForRenderer);
            continue;
        }
        waiting = false;
        // Everything the renderer has finished is offered, but writeFrames takes at most its chunk
        // and advances written by what the device accepted.
        if (!writeFrames(frames + written * channels, ready - written, written))
            break;
    }
    // This is reached after a failure too, and finish then skips the drain. A stop returns above
    // without it, so the position stays where it was.
    finish(totalFrames);
}

void WaveOutput::feedStream(FrameRing* ring)
{
    uint64_t written = 0;
    bool waiting = false;
    while (true) {
        if (stopping.load(std::memory_order_acquire))
            return;
        // Closed first: frames written before the ring was closed are then all readable.
        const bool last = ring->closed();
        const int16_t* frames = nullptr;
        const uint32_t ready = ring->readable(frames);
        // Waiting before the first frame is written is not an underrun.
        if (ready == 0) {
            if (last)
                break;
            if (!waiting && written > 0)
                underruns.fetch_add(1, std::memory_order_acq_rel);
            waiting = true;
            std::this_thread::sleep_for(waitForRenderer);
            continue;
        }
        waiting = false;
        const uint64_t before = written;
        const bool ok = writeFrames(frames, ready, written);
        // Only the frames the device took are given back; when the write fails, written is
        // unchanged and this consumes 0.
        ring->consume(static_cast<uint32_t>(written - before));
        if (!ok)
            break;
    }
    // The position then ends at everything taken from the ring.
    finish(written);
}

} // namespace synth
