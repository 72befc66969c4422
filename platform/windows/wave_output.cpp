// The multimedia wave output on the wave mapper. Rather than one header over the whole buffer,
// which the device would play on into frames not rendered yet, several prepared headers are
// queued, each over frames that are ready, and refilled as the device finishes them.
#include "platform/wave_output.h"

#include <algorithm>
#include <vector>

#include <windows.h>

#include <mmsystem.h>

namespace synth {

namespace {

// Eight headers of 4096 frames queue about three quarters of a second ahead of the device: a
// steady feed through a sound server, yet an interrupt silences the device at once.
constexpr int headerCount = 8;
constexpr uint32_t headerFrames = 4096;
// The longest wait for the device to finish a header before looking at the feed again.
constexpr DWORD finishedPollMilliseconds = 20;

struct Device {
    HWAVEOUT out = nullptr;
    HANDLE finished = nullptr; // set by the driver whenever it finishes a header
    WAVEHDR headers[headerCount] = {};
    std::vector<int16_t> copies[headerCount]; // what each header plays
    int next = 0;                             // the slot the next header takes
    int queued = 0;          // headers the device holds: the `queued` slots before `next`
    uint64_t doneFrames = 0; // frames of the headers the device has finished
};

Device& deviceOf(void* device)
{
    return *static_cast<Device*>(device);
}

std::string errorText(MMRESULT result)
{
    char text[MAXERRORLENGTH] = {};
    if (waveOutGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR || text[0] == '\0')
        return "wave output error " + std::to_string(result);
    return text;
}

// The driver sets the flag from a thread of its own.
bool isFinished(const WAVEHDR& header)
{
    return (static_cast<const volatile DWORD&>(header.dwFlags) & WHDR_DONE) != 0;
}

// Takes back the headers the device has finished, oldest first.
void reclaim(Device& d)
{
    while (d.queued > 0) {
        WAVEHDR& oldest = d.headers[(d.next - d.queued + headerCount) % headerCount];
        if (!isFinished(oldest))
            return;
        waveOutUnprepareHeader(d.out, &oldest, sizeof oldest);
        d.doneFrames += oldest.dwBufferLength / WaveOutput::bytesPerFrame;
        d.queued -= 1;
    }
}

} // namespace

WaveOutput::~WaveOutput()
{
    if (feeder.joinable())
        feeder.join();
    if (device == nullptr)
        return;
    Device& d = deviceOf(device);
    waveOutReset(d.out);
    reclaim(d);
    waveOutClose(d.out);
    CloseHandle(d.finished);
    delete &d;
}

bool WaveOutput::open(std::string& reason)
{
    auto* d = new Device;
    for (std::vector<int16_t>& copy : d->copies)
        copy.resize(static_cast<std::size_t>(headerFrames) * channels);
    d->finished = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = sampleRate;
    format.nAvgBytesPerSec = sampleRate * bytesPerFrame;
    format.nBlockAlign = bytesPerFrame;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    const MMRESULT result = waveOutOpen(
        &d->out, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(d->finished), 0, CALLBACK_EVENT);
    if (result != MMSYSERR_NOERROR) {
        reason = errorText(result);
        CloseHandle(d->finished);
        delete d;
        return false;
    }
    device = d;
    return true;
}

void WaveOutput::stop()
{
    stopping.store(true, std::memory_order_release);
    if (device != nullptr)
        SetEvent(deviceOf(device).finished);
    if (feeder.joinable())
        feeder.join();
    if (device == nullptr)
        return;
    Device& d = deviceOf(device);
    waveOutReset(d.out);
    reclaim(d);
}

void WaveOutput::updatePlayed(uint64_t written)
{
    Device& d = deviceOf(device);
    uint64_t played = d.doneFrames;
    MMTIME time{};
    time.wType = TIME_BYTES;
    if (waveOutGetPosition(d.out, &time, sizeof time) == MMSYSERR_NOERROR &&
        time.wType == TIME_BYTES)
        played = std::max(played, std::min<uint64_t>(time.u.cb / bytesPerFrame, written));
    playedFrames.store(std::max(played, playedFrames.load(std::memory_order_relaxed)),
                       std::memory_order_release);
}

bool WaveOutput::writeFrames(const int16_t* frames, uint64_t count, uint64_t& written)
{
    Device& d = deviceOf(device);
    for (;;) {
        reclaim(d);
        updatePlayed(written);
        if (d.queued < headerCount)
            break;
        // The caller looks at `stopping` before it writes again.
        if (stopping.load(std::memory_order_acquire))
            return true;
        WaitForSingleObject(d.finished, finishedPollMilliseconds);
    }

    const auto chunk = static_cast<uint32_t>(std::min<uint64_t>(count, headerFrames));
    // A ring reuses its frames as soon as they are consumed, so the device plays a copy.
    int16_t* copy = d.copies[d.next].data();
    std::copy(frames, frames + static_cast<std::size_t>(chunk) * channels, copy);
    WAVEHDR& header = d.headers[d.next];
    header = WAVEHDR{};
    header.lpData = reinterpret_cast<LPSTR>(copy);
    header.dwBufferLength = static_cast<DWORD>(chunk * bytesPerFrame);
    MMRESULT result = waveOutPrepareHeader(d.out, &header, sizeof header);
    if (result == MMSYSERR_NOERROR) {
        result = waveOutWrite(d.out, &header, sizeof header);
        if (result != MMSYSERR_NOERROR)
            waveOutUnprepareHeader(d.out, &header, sizeof header);
    }
    if (result != MMSYSERR_NOERROR) {
        failureReason = errorText(result);
        failed.store(true, std::memory_order_release);
        return false;
    }
    d.next = (d.next + 1) % headerCount;
    d.queued += 1;
    written += chunk;
    return true;
}

void WaveOutput::finish(uint64_t totalFrames)
{
    Device& d = deviceOf(device);
    // Every queued header is played to its end before playback counts as over.
    while (!failed.load(std::memory_order_acquire) && d.queued > 0) {
        if (stopping.load(std::memory_order_acquire))
            return;
        WaitForSingleObject(d.finished, finishedPollMilliseconds);
        reclaim(d);
        updatePlayed(totalFrames);
    }
    playedFrames.store(totalFrames, std::memory_order_release);
}

} // namespace synth
