// Produces the piece 256 frames at a time: row clock, mixing and conversion to 16-bit stereo.
#pragma once

#include <cstdint>

#include "framework/audio_buffer.h"
#include "player/row_clock.h"
#include "player/row_tables.h"
#include "player/song_tables.h"

namespace synth {

class ChannelScheduler;
class Instrument;

constexpr float perMinuteToPerSecond = 0.016666668f;

constexpr int blockBytes = blockFrames * 4;
constexpr float outputGain = 1.08475f;
constexpr double outputScale = 32767.0;
constexpr double secondsPerFrame = 1.0 / sampleRateHz;

// Song position in beats at the start of the next block, once `framesRendered` includes this block.
float songPositionAfter(int32_t framesRendered, float beatsPerSecond);

// Scales, clips and truncates one mixed block into interleaved 16-bit frames (left first).
void convertMixToPcm(const AudioBuffer& mix, int16_t* frames);

// How the channels are rendered. Every choice gives the same samples.
struct RenderOptions {
    // 1 renders every channel in turn on the caller's thread; more render the channels side by
    // side, each running some blocks ahead of the mix.
    int threads = 1;
    // With threads > 1 or this set: the channel handed out first among those equally far ahead
    // (a permutation of the channels; for checking that no order leaks into the samples).
    const int* handOutOrder = nullptr;
    // With threads > 1: only the first this many blocks are rendered side by side, the rest in
    // turn (so that a caller may move song time by hand from there on); negative for all.
    int32_t parallelBlocks = -1;
};

class BlockRenderer {
public:
    // Start-up after the banner: the mix bus, then every channel's Instrument built,
    // prepared, sized and given the tempo, the song's patches applied and completed, and
    // the song's rows decoded.
    explicit BlockRenderer(const SongTables& song, RenderOptions options = {});
    ~BlockRenderer();
    BlockRenderer(const BlockRenderer&) = delete;
    BlockRenderer& operator=(const BlockRenderer&) = delete;

    // Renders the next block into 256 interleaved stereo frames.
    void renderBlock(int16_t* frames);

    RowClock clock;
    AudioBuffer* mixBus;
    Instrument* instruments[songChannelCount];
    RowTables* rows;

    // Optional taps for tools that need each channel on its own (the stems tool): when entry c
    // holds a 2 x 256 buffer, channel c renders into it, cleared first, and the mix takes it
    // from there. The mix and the PCM are the same with or without taps.
    AudioBuffer* channelOutputs[songChannelCount] = {};

private:
    void dispatchRow(int32_t row);
    void dispatchChannelRow(int c, int32_t row);
    // One channel's share of a block: its row's events, its render, its song position.
    static void renderScheduledChannel(void* self, int c, int32_t block, AudioBuffer& bus);
    void mixScheduledBlock(int32_t block);

    ChannelScheduler* scheduler = nullptr;
    int32_t scheduledBlocks = 0;
    int32_t* rowOfBlock = nullptr; // row each scheduled block dispatches, -1 for none
};

} // namespace synth
