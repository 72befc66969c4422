// The one sample container: two channels of audio, or a control signal of points plus an end value.
#pragma once

#include <cstdint>

#include "framework/numeric.h"

namespace synth {

class BufferPool;

constexpr uint32_t initialBufferSeedCounter = 1693469782u;

// Where new buffers draw the seeds of their denormal-guard noise. Every new buffer draws once, so
// creation order decides the seeds: an engine that is built the same way gets the same seeds
// only if it has a sequence of its own. A renderer keeps one and makes it current on its thread
// while it builds; buffers made outside such a scope draw from their thread's own sequence.
class BufferSeeds {
public:
    uint32_t counter = initialBufferSeedCounter;

    uint32_t draw()
    {
        counter = lcgStep(counter);
        return counter;
    }

    // The sequence new buffers on this thread draw from.
    static BufferSeeds& current();

    // Makes `seeds` current on this thread until the scope ends.
    class Scope {
    public:
        explicit Scope(BufferSeeds& seeds);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        BufferSeeds* previous;
    };
};

// The denormal guard's noise: the sign and 7 mantissa bits of the seed under a fixed exponent,
// +-(1 + m/128) x 2^-67.
constexpr uint32_t denormalGuardMask = 0x9E7F0000u;
constexpr uint32_t denormalGuardExponent = 0x1E000000u;

// `steps` steps of the generator x -> x x 1234567 + 890123 (mod 2^32) as one step
// x -> x x multiplier + increment, so that seeds several steps apart can be computed side by side.
struct LcgJump {
    uint32_t multiplier;
    uint32_t increment;
};

// One jump after the other; powers of one step commute, so the order does not matter.
constexpr LcgJump lcgJumpThen(LcgJump first, LcgJump second)
{
    return {second.multiplier * first.multiplier,
            second.multiplier * first.increment + second.increment};
}

// Built by squaring, so a block's worth of steps costs a handful of multiplies.
constexpr LcgJump lcgJump(uint32_t steps)
{
    LcgJump jump{1u, 0u};
    LcgJump power{lcgMultiplier, lcgIncrement};
    for (; steps != 0; steps >>= 1) {
        if (steps & 1u)
            jump = lcgJumpThen(jump, power);
        power = lcgJumpThen(power, power);
    }
    return jump;
}

constexpr uint32_t lcgJumpStep(uint32_t x, LcgJump jump)
{
    return x * jump.multiplier + jump.increment;
}

class AudioBuffer {
public:
    // Empty record: no arrays, not pooled, seed drawn.
    AudioBuffer();
    // Frees the arrays the record owns (allocate, create, resize); pooled buffers belong to
    // their pool, which deletes them.
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Gives the record its own zeroed arrays; does not draw a seed.
    void allocate(int channels, int frames);

    // A stand-alone buffer with its own arrays and a freshly drawn seed.
    static AudioBuffer* create(int channels, int frames);

    // A stand-alone buffer with its own arrays and the given seed; draws none.
    static AudioBuffer* createWithSeed(int channels, int frames, uint32_t seed);

    void clear();
    void copyTo(AudioBuffer& destination) const;
    void addFrom(const AudioBuffer& source);

    // Grows to `frames` per channel, keeping the old samples; detaches from any pool.
    void resize(int frames);

    // Adds noise of magnitude about 2^-67 so recursive filters never go denormal.
    void addDenormalGuard();

    // One reader is done; the last one hands a pooled buffer back to its pool.
    void release();

    // Picks 256, 64 or 1 control points per block for a signal of rateHz (0: one point).
    void setControlResolution(double rateHz, double sampleRate, int blockFrames);

    // Linear interpolation of the control points; frame may equal the block end.
    float controlValueAt(int frame) const;

    float* channelData[2] = {nullptr, nullptr};
    int32_t channelCount = 0;
    int32_t frameCount = 0;
    bool ownsData = false;
    int32_t controlStep = 0;
    float endValue = 0.0f;
    int32_t useCount = -1;
    BufferPool* pool = nullptr;
    uint32_t noiseSeed = 0;

private:
    struct NoSeed {};
    explicit AudioBuffer(NoSeed) {}
    void drawSeed();
    void freeArrays();
};

} // namespace synth
