// Sample container operations, control-signal reading and the denormal guard.
#include "framework/audio_buffer.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/buffer_pool.h"
#include "framework/memory.h"
#include "framework/numeric.h"

namespace synth {

namespace {

thread_local BufferSeeds threadSeeds;
thread_local BufferSeeds* currentSeeds = nullptr;

constexpr int periodForEveryFrame = 4;

#if defined(__SSE2__)
constexpr int guardLanes = 4;

// Lane-wise a x b (mod 2^32): SSE2 multiplies only the even lanes, so the odd ones go through a
// second multiply shifted down.
inline __m128i multiplyLanes(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
#endif

} // namespace

BufferSeeds& BufferSeeds::current()
{
    return currentSeeds != nullptr ? *currentSeeds : threadSeeds;
}

BufferSeeds::Scope::Scope(BufferSeeds& seeds) : previous(currentSeeds)
{
    currentSeeds = &seeds;
}

BufferSeeds::Scope::~Scope()
{
    currentSeeds = previous;
}

AudioBuffer::AudioBuffer()
{
    drawSeed();
}

AudioBuffer::~AudioBuffer()
{
    freeArrays();
}

void AudioBuffer::freeArrays()
{
    if (!ownsData)
        return;
    for (float*& data : channelData) {
        freeZeroed(data);
        data = nullptr;
    }
    ownsData = false;
}

void AudioBuffer::drawSeed()
{
    noiseSeed = BufferSeeds::current().draw();
}

void AudioBuffer::allocate(int channels, int frames)
{
    freeArrays();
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
    ownsData = true;
    useCount = -1;
    pool = nullptr;
}

void AudioBuffer::addDenormalGuard()
{
    uint32_t seed = noiseSeed;
    for (int c = 0; c < channelCount; ++c) {
        float* samples = channelData[c];
        int i = 0;
#if defined(__SSE2__)
        // The seeds are serial, but lane j can run j + 1 steps ahead of the last scalar seed and
        // then every lane steps four at a time. A float add rounds like the double sum narrowed
        // to a float: the sum of two floats is exact in double, or off by less than the float's
        // last place in the same direction, so the narrowing lands on the same float.
        constexpr LcgJump four = lcgJump(guardLanes);
        const __m128i laneMultiplier = _mm_set1_epi32(static_cast<int32_t>(four.multiplier));
        const __m128i laneIncrement = _mm_set1_epi32(static_cast<int32_t>(four.increment));
        const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(denormalGuardMask));
        const __m128i exponent = _mm_set1_epi32(static_cast<int32_t>(denormalGuardExponent));
        if (frameCount >= guardLanes) {
            const uint32_t s1 = lcgStep(seed);
            const uint32_t s2 = lcgStep(s1);
            const uint32_t s3 = lcgStep(s2);
            const uint32_t s4 = lcgStep(s3);
            __m128i seeds = _mm_set_epi32(static_cast<int32_t>(s4), static_cast<int32_t>(s3),
                                          static_cast<int32_t>(s2), static_cast<int32_t>(s1));
            __m128i used = seeds;
            for (; i + guardLanes <= frameCount; i += guardLanes) {
                used = seeds;
                const __m128 noise =
                    _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(seeds, mask), exponent));
                _mm_storeu_ps(samples + i, _mm_add_ps(_mm_loadu_ps(samples + i), noise));
                seeds = _mm_add_epi32(multiplyLanes(seeds, laneMultiplier), laneIncrement);
            }
            seed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(used, 3)));
        }
#endif
        for (; i < frameCount; ++i) {
            seed = lcgStep(seed);
            const uint32_t bits = (seed & denormalGuardMask) | denormalGuardExponent;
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
