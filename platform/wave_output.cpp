// ALSA playback: opening the device, writing frames to it, draining it and its position.
#include "platform/wave_output.h"

#include <algorithm>
#include <alsa/asoundlib.h>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace synth {

namespace {

constexpr unsigned deviceBufferMicroseconds = 250000;
constexpr snd_pcm_uframes_t writeChunkFrames = 1024;

snd_pcm_t* pcmOf(void* device)
{
    return static_cast<snd_pcm_t*>(device);
}

// ALSA and its plugins print their own lines on stderr; the first one since the device was
// opened is kept to explain a failure instead.
std::mutex libraryMessageLock;
std::string firstLibraryMessage;

void keepLibraryMessage(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                        const char* format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    std::lock_guard<std::mutex> hold(libraryMessageLock);
    if (firstLibraryMessage.empty())
        firstLibraryMessage = message;
}

std::string describe(int error)
{
    std::string text = snd_strerror(error);
    std::lock_guard<std::mutex> hold(libraryMessageLock);
    if (!firstLibraryMessage.empty())
        text += " (" + firstLibraryMessage + ")";
    return text;
}

} // namespace

WaveOutput::~WaveOutput()
{
    if (feeder.joinable())
        feeder.join();
    if (device != nullptr)
        snd_pcm_close(pcmOf(device));
}

bool WaveOutput::open(std::string& reason)
{
    {
        std::lock_guard<std::mutex> hold(libraryMessageLock);
        firstLibraryMessage.clear();
    }
    snd_lib_error_set_handler(keepLibraryMessage);
    snd_pcm_t* pcm = nullptr;
    int error = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0) {
        reason = describe(error);
        return false;
    }
    error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels,
                               sampleRate, 1, deviceBufferMicroseconds);
    if (error < 0) {
        reason = describe(error);
        snd_pcm_close(pcm);
        return false;
    }
    snd_pcm_uframes_t bufferFrames = 0;
    snd_pcm_uframes_t periodFrames = 0;
    if (snd_pcm_get_params(pcm, &bufferFrames, &periodFrames) == 0)
        deviceBufferFrames = bufferFrames;
    device = pcm;
    return true;
}

void WaveOutput::stop()
{
    stopping.store(true, std::memory_order_release);
    if (feeder.joinable())
        feeder.join();
    if (device != nullptr)
        snd_pcm_drop(pcmOf(device));
}

void WaveOutput::updatePlayed(uint64_t written)
{
    // Nothing is played before the device starts, and asking a sound server for its delay
    // then may wait for its first timing report between the opening writes.
    const snd_pcm_state_t state = snd_pcm_state(pcmOf(device));
    if (state != SND_PCM_STATE_RUNNING) {
        // A device that has taken more than it can hold without ever starting plays without a
        // clock (ALSA's null device does): all but what it can hold is gone, and the screen
        // follows that. Never more than that, so that a device refilled after a recovery is
        // not run ahead of.
        if (state == SND_PCM_STATE_PREPARED && deviceBufferFrames > 0 &&
            written > deviceBufferFrames)
            playedFrames.store(std::max(written - deviceBufferFrames,
                                        playedFrames.load(std::memory_order_relaxed)),
                               std::memory_order_release);
        return;
    }
    snd_pcm_sframes_t queued = 0;
    if (snd_pcm_delay(pcmOf(device), &queued) < 0 || queued < 0)
        queued = 0;
    const uint64_t played = written - std::min<uint64_t>(written, static_cast<uint64_t>(queued));
    playedFrames.store(std::max(played, playedFrames.load(std::memory_order_relaxed)),
                       std::memory_order_release);
}

bool WaveOutput::writeFrames(const int16_t* frames, uint64_t count, uint64_t& written)
{
    snd_pcm_t* pcm = pcmOf(device);
    const auto chunk = std::min<snd_pcm_uframes_t>(count, writeChunkFrames);
    snd_pcm_sframes_t result = snd_pcm_writei(pcm, frames, chunk);
    if (result < 0)
        result = snd_pcm_recover(pcm, static_cast<int>(result), 1);
    if (result < 0) {
        failureReason = describe(static_cast<int>(result));
        failed.store(true, std::memory_order_release);
        return false;
    }
    written += static_cast<uint64_t>(result);
    updatePlayed(written);
    return true;
}

void WaveOutput::finish(uint64_t totalFrames)
{
    // Drained at once, while the stream still runs: a sound server drops what a stream that
    // has already run dry still holds when it is closed, which cut off the end of the piece.
    if (!failed.load(std::memory_order_acquire))
        snd_pcm_drain(pcmOf(device));
    // The end of playback, or a dead device, both mean nothing more will be heard.
    playedFrames.store(totalFrames, std::memory_order_release);
}

} // namespace synth
