// Sample container operations, control-signal reading and the denormal guard.
#include "framework/audio_buffer.h"

#include <cmath>
#include <cstring>

#include "framework/buffer_pool.h"
#include "framework/memory.h"
#include "framework/numeric.h"

namespace synth {

uint32_t bufferSeedCounter = initialBufferSeedCounter;

namespace {

constexpr uint32_t guardMask = 0x9E7F0000u;     // sign and 7 mantissa bits of the seed
constexpr uint32_t guardExponent = 0x1E000000u; // fixes the magnitude near 2^-67
constexpr int periodForEveryFrame = 4;

} // namespace

AudioBuffer::AudioBuffer()
{
    drawSeed();
}

void AudioBuffer::drawSeed()
{
    bufferSeedCounter = lcgStep(bufferSeedCounter);
    noiseSeed = bufferSeedCounter;
}

void AudioBuffer::allocate(int channels, int frames)
{
    channelCount = channels;
    frameCount = frames;
    ownsData = true;
    for (int c = 0; c < channels; ++c)
        channelData[c] = allocateArray<float>(static_cast<std::size_t>(frames));
    useCount = -1;
    pool = nullptr;
}

AudioBuffer* AudioBuffer::create(int channels, int frames)
{
    auto* buffer = new AudioBuffer(NoSeed{});
    buffer->allocate(channels, frames);
    buffer->drawSeed();
    return buffer;
}

void AudioBuffer::clear()
{
    for (int c = 0; c < channelCount; ++c)
        std::memset(channelData[c], 0, sizeof(float) * static_cast<std::size_t>(frameCount));
}

void AudioBuffer::copyTo(AudioBuffer& destination) const
{
    for (int c = 0; c < channelCount; ++c)
        std::memcpy(destination.channelData[c], channelData[c],
                    sizeof(float) * static_cast<std::size_t>(frameCount));
}

void AudioBuffer::addFrom(const AudioBuffer& source)
{
    for (int c = 0; c < source.channelCount; ++c) {
        float* to = channelData[c];
        const float* from = source.channelData[c];
        for (int i = 0; i < source.frameCount; ++i)
            to[i] = static_cast<float>(static_cast<double>(to[i]) + static_cast<double>(from[i]));
    }
}

void AudioBuffer::resize(int frames)
{
    for (int c = 0; c < channelCount; ++c) {
        float* grown = allocateArray<float>(static_cast<std::size_t>(frames));
        std::memcpy(grown, channelData[c], sizeof(float) * static_cast<std::size_t>(frameCount));
        freeZeroed(channelData[c]);
        channelData[c] = grown;
    }
    frameCount = frames;
    useCount = -1;
    pool = nullptr;
}

void AudioBuffer::addDenormalGuard()
{
    uint32_t seed = noiseSeed;
    for (int c = 0; c < channelCount; ++c) {
        float* samples = channelData[c];
        for (int i = 0; i < frameCount; ++i) {
            seed = lcgStep(seed);
            const uint32_t bits = (seed & guardMask) | guardExponent;
            float noise;
            std::memcpy(&noise, &bits, sizeof noise);
            samples[i] =
                static_cast<float>(static_cast<double>(samples[i]) + static_cast<double>(noise));
        }
    }
    noiseSeed = seed;
}

void AudioBuffer::release()
{
    useCount -= 1;
    if (useCount > 0 || pool == nullptr)
        return;
    pool->buffers[pool->freeCount] = this;
    pool->freeCount += 1;
}

void AudioBuffer::setControlResolution(double rateHz, double sampleRate, int blockFrames)
{
    const int period =
        rateHz == 0.0 ? blockFrames : static_cast<int>(std::floor(sampleRate / rateHz));
    int step;
    if (period < periodForEveryFrame)
        step = 1;
    else if (period < blockFrames)
        step = periodForEveryFrame;
    else
        step = blockFrames;
    controlStep = step;
    frameCount = blockFrames / step;
}

float AudioBuffer::controlValueAt(int frame) const
{
    const int i = frame / controlStep;
    const int r = frame - i * controlStep;
    if (i == frameCount)
        return endValue;
    const float* points = channelData[0];
    const double p0 = points[i];
    const double p1 = i + 1 == frameCount ? endValue : points[i + 1];
    return static_cast<float>(p0 + static_cast<double>(r) / static_cast<double>(controlStep) *
                                       (p1 - p0));
}

} // namespace synth
