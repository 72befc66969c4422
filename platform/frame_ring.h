// Frames handed from one producer thread to the sound device's feeder through a fixed ring, for
// playback whose length is not known in advance.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace synth {

class FrameRing {
public:
    // Room for `capacityFrames` interleaved stereo frames.
    explicit FrameRing(uint32_t capacityFrames);
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // Producer: frames that may be written now.
    uint32_t space() const;
    // Producer: appends `count` frames, at most space().
    void write(const int16_t* frames, uint32_t count);
    // Producer: nothing follows what has been written.
    void close();

    // Consumer: frames waiting that lie one after the other from `frames`.
    uint32_t readable(const int16_t*& frames) const;
    // Consumer: gives back the first `count` readable frames.
    void consume(uint32_t count);
    // Consumer: closed, so an empty ring stays empty.
    bool closed() const { return isClosed.load(std::memory_order_acquire); }

    uint64_t framesWritten() const { return written.load(std::memory_order_acquire); }

private:
    static constexpr int channels = 2;
    std::vector<int16_t> storage;
    uint32_t capacity;
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};
    std::atomic<bool> isClosed{false};
};

} // namespace synth
