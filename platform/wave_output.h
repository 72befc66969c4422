// The sound device: plays one growing buffer of 44100 Hz stereo 16-bit frames and reports its
// position.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace synth {

class FrameRing;

class WaveOutput {
public:
    WaveOutput() = default;
    WaveOutput(const WaveOutput&) = delete;
    WaveOutput& operator=(const WaveOutput&) = delete;
    ~WaveOutput();

    // Opens the default playback device, which then waits for play(); on failure `reason`
    // says why in one line. ALSA's own messages never reach the terminal.
    bool open(std::string& reason);

    // Starts playing `totalFrames` interleaved frames from `frames`, never reading
    // a frame at or beyond `framesReady`; waits for the renderer when it catches up.
    void play(const int16_t* frames, uint32_t totalFrames,
              const std::atomic<uint32_t>& framesReady);

    // Starts playing whatever `ring` is given, until it is closed and empty; an empty ring
    // makes the device wait (counted as an underrun once playback has begun).
    void playStream(FrameRing& ring);

    // Ends playback at once, dropping what the device still holds.
    void stop();

    // Bytes played so far; reaches totalFrames * 4 (or all the ring was given) when playback
    // has ended.
    uint64_t positionBytes() const
    {
        return playedFrames.load(std::memory_order_acquire) * bytesPerFrame;
    }

    // Times the device had to wait for frames that were not rendered yet.
    uint32_t underrunCount() const { return underruns.load(std::memory_order_acquire); }

    // Non-empty when the device failed while playing.
    std::string failure() const;

    static constexpr uint32_t sampleRate = 44100;
    static constexpr int channels = 2;
    static constexpr uint64_t bytesPerFrame = 4;

private:
    void feed(const int16_t* frames, uint32_t totalFrames,
              const std::atomic<uint32_t>* framesReady);
    void feedStream(FrameRing* ring);
    // Writes `count` frames; false (with the reason kept) when the device has failed.
    bool writeFrames(const int16_t* frames, uint64_t count, uint64_t& written);
    void finish(uint64_t totalFrames);
    void updatePlayed(uint64_t written);

    void* device = nullptr;
    uint64_t deviceBufferFrames = 0; // what the device holds before it must start; 0: unknown
    std::thread feeder;
    std::atomic<uint64_t> playedFrames{0};
    std::atomic<uint32_t> underruns{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopping{false};
    std::string failureReason;
};

} // namespace synth
