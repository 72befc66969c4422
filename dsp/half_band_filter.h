// Polyphase allpass half-band filter that doubles or halves the sample rate of a block.
#pragma once

#include <cstdint>

namespace synth {

class AudioBuffer;

// Two parallel chains of first-order allpass sections (even stages on path 0, odd stages on
// path 1). One instance serves one direction; state is kept for two channels.
class HalfBandFilter {
public:
    static constexpr int maxCoefficients = 20;
    static constexpr int channelCapacity = 2;

    // Zero state and no coefficients; owners call designHalfBand right after.
    HalfBandFilter() = default;

    // Elliptic half-band design (80 dB stop band, transition width 0.08): six coefficients.
    void designHalfBand();

    // Zeroes every stage memory of both channels; the coefficients stay.
    void resetState();

    // Adds the denormal guard to the whole source, then writes 2 * frames frames per source
    // channel into the destination: path 0 on even frames, path 1 on odd frames. Channels
    // beyond the two with state are left alone.
    void upsample(AudioBuffer& destination, AudioBuffer& source, int frames);

    // Reads 2 * frames frames per source channel and writes frames frames: the mean of path 0
    // (from the odd input frame) and path 1 (from the even one).
    void downsample(AudioBuffer& destination, const AudioBuffer& source, int frames);

    // The same as downsample with a source whose channel 1 is a copy of its channel 0, for a
    // mono signal carried on two channels. While the two channels' stage memories are equal,
    // their outputs and new memories are equal too, so channel 0 is filtered once and copied;
    // otherwise channel 0 is copied into channel 1 of the source and both are filtered.
    void downsampleMono(AudioBuffer& destination, AudioBuffer& source, int frames);

    // Whether both channels hold the same stage memories, bit for bit.
    bool channelStatesEqual() const;

    float coefficients[maxCoefficients] = {};
    float inputState[channelCapacity][maxCoefficients] = {};
    float outputState[channelCapacity][maxCoefficients] = {};
    int32_t coefficientCount = 0;

private:
    enum class Direction { up, down };

    // Runs the first `channels` channels of one call, frame by frame.
    template <Direction direction, int channels>
    void process(AudioBuffer& destination, const AudioBuffer& source, int frames);
};

} // namespace synth
