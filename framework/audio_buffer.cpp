// Sample container operations, control-signal reading and the denormal guard.
#include "framework/audio_buffer.h"

#include <cmath>
#include <cstring>

#include "framework/buffer_pool.h"
#include "framework/lanes.h"
#include "framework/memory.h"
#include "framework/numeric.h"

namespace synth {

namespace {

// Each thread's own seed sequence, used whenever no Scope has made another one current.
thread_local BufferSeeds threadSeeds;
// Set by Scope and restored when it ends; null means new buffers draw from threadSeeds.
thread_local BufferSeeds* currentSeeds = nullptr;

// Serves as both the threshold and the step. A period under 4 frames gives a point for every
// frame; a shorter period than the block gives a point every 4 frames. With 256-frame blocks that
// means 256 or 64 points.
constexpr int periodForEveryFrame = 4;

// Adds the guard's noise for seed lane j to samples[j], lanes as wide as the seeds. A float add
// rounds like the double sum narrowed to a float: the sum of two floats is exact in double, or
// off by less than the float's last place in the same direction, so the narrowing lands on the
// same float.
template <typename Seeds> inline void addGuardNoise(float* samples, Seeds seeds)
{
    // Keeps the seed's sign and the masked mantissa bits, then forces the fixed exponent field, so
    // every noise value has the same tiny magnitude range whatever the seed.
    const auto noise = floatsFromBits((seeds & denormalGuardMask) | denormalGuardExponent);
    storeFloats(samples, loadFloats(samples, noise) + noise);
}

} // namespace

BufferSeeds& BufferSeeds::current()
{
    // Falls back to the thread's own sequence outside any Scope.
    return currentSeeds != nullptr ? *currentSeeds : threadSeeds;
}

// Saving the previous pointer lets scopes nest; the destructor puts it back.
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
    // Even an empty record advances the current sequence by one draw, so it shifts the seeds of
    // every buffer made after it.
    drawSeed();
}

AudioBuffer::~AudioBuffer()
{
    freeArrays();
}

void AudioBuffer::freeArrays()
{
    // Only arrays that this record allocated are freed; pooled or borrowed arrays are left alone.
    if (!ownsData)
        return;
    for (float*& data : channelData) {
        freeZeroed(data);
        // Nulling the pointer means a later freeArrays or allocate never frees the same array
        // twice.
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
    // Frees any earlier arrays first, so calling allocate again does not leak them.
    freeArrays();
    channelCount = channels;
    frameCount = frames;
    ownsData = true;
    for (int c = 0; c < channels; ++c)
        channelData[c] = allocateArray<float>(static_cast<std::size_t>(frames));
    // A useCount of -1 and a null pool mark a stand-alone buffer; release() on it never pushes it
    // onto a free stack.
    useCount = -1;
    pool = nullptr;
}

AudioBuffer* AudioBuffer::create(int channels, int frames)
{
    // The NoSeed constructor skips its own draw, so each created buffer costs exactly one draw.
    // The default constructor followed by drawSeed would draw twice and shift later buffers'
    // seeds.
    auto* buffer = new AudioBuffer(NoSeed{});
    buffer->allocate(channels, frames);
    buffer->drawSeed();
    return buffer;
}

AudioBuffer* AudioBuffer::createWithSeed(int channels, int frames, uint32_t seed)
{
    auto* buffer = new AudioBuffer(NoSeed{});
    buffer->allocate(channels, frames);
    buffer->noiseSeed = seed;
    return buffer;
}

void AudioBuffer::clear()
{
    for (int c = 0; c < channelCount; ++c)
        std::memset(channelData[c], 0, sizeof(float) * static_cast<std::size_t>(frameCount));
}

void AudioBuffer::copyTo(AudioBuffer& destination) const
{
    // Copies this buffer's channel and frame counts, so the destination must be at least that
    // large.
    for (int c = 0; c < channelCount; ++c)
        std::memcpy(destination.channelData[c], channelData[c],
                    sizeof(float) * static_cast<std::size_t>(frameCount));
}

void AudioBuffer::addFrom(const AudioBuffer& source)
{
    // Loops over the source's channels and frames, so this buffer must be at least as large as the
    // source.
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
        // Copies the old frameCount samples into the new array, so frames must not be smaller than
        // frameCount.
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
    constexpr int lanes = seedLaneCount<SeedLanes>;
    constexpr LcgJump laneJump = lcgJump(lanes);
    uint32_t seed = noiseSeed;
    for (int c = 0; c < channelCount; ++c) {
        float* samples = channelData[c];
        int i = 0;
        // Buffers shorter than one lane width skip the lane loop and take the serial loop below.
        if (frameCount >= lanes) {
            // The seeds are serial, but lane j can run j + 1 steps ahead of the last seed used
            // and then every lane steps `lanes` at a time.
            SeedLanes seeds;
            for (int j = 0; j < lanes; ++j) {
                // The first lane group gets the next `lanes` serial seeds. For example, with 4
                // lanes and seed s, the lanes hold s1 to s4.
                seed = lcgStep(seed);
                seeds[j] = seed;
            }
            for (; i + lanes <= frameCount; i += lanes) {
                addGuardNoise(samples + i, seeds);
                // The highest lane holds the last seed used. Jumping every lane by `lanes` steps
                // turns s1..s4 into s5..s8, so the noise matches a one-sample-at-a-time loop.
                seed = lastSeed(seeds);
                seeds = seeds * laneJump.multiplier + laneJump.increment;
            }
        }
        // Handles the frames left over after the last full lane group, or every frame when the
        // buffer is shorter than one group.
        for (; i < frameCount; ++i) {
            seed = lcgStep(seed);
            addGuardNoise(samples + i, seed);
        }
    }
    // The seed runs on across channels and is stored, so one pass draws channels × frames steps
    // and the next pass continues from there.
    noiseSeed = seed;
}

void AudioBuffer::release()
{
    useCount -= 1;
    // Only a pooled buffer whose count drops to zero or below goes back on its pool's free stack.
    if (useCount > 0 || pool == nullptr)
        return;
    pool->buffers[pool->freeCount] = this;
    pool->freeCount += 1;
}

void AudioBuffer::setControlResolution(double rateHz, double sampleRate, int blockFrames)
{
    // Gives the period in frames between control points. For example, at 44100 Hz, 1000 Hz gives
    // 44 (step 4, 64 points), 20000 Hz gives 2 (step 1), and 100 Hz gives 441 (step equals the
    // block, 1 point).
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
    // frameCount becomes the number of control points; channel 0 must already hold that many.
    frameCount = blockFrames / step;
}

float AudioBuffer::controlValueAt(int frame) const
{
    // For example, with step 4, frame 10 gives i = 2 and r = 2, which is halfway from point 2 to
    // point 3.
    const int i = frame / controlStep;
    const int r = frame - i * controlStep;
    if (i == frameCount)
        return endValue;
    const float* points = channelData[0];
    const double p0 = points[i];
    // The last point interpolates toward endValue, so the signal reaches the next block's start
    // smoothly.
    const double p1 = i + 1 == frameCount ? endValue : points[i + 1];
    return static_cast<float>(p0 + static_cast<double>(r) / static_cast<double>(controlStep) *
                                       (p1 - p0));
}

} // namespace synth
