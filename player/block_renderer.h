// Produces the piece 256 frames at a time: song time, mixing and conversion to 16-bit stereo.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "framework/audio_buffer.h"
#include "player/patch_refusal_report.h"
#include "player/row_clock.h"
#include "player/row_tables.h"
#include "player/song_tables.h"
#include "player/song_timeline.h"

namespace synth {

class ChannelRenderer;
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
    // 1 renders every channel on the caller's thread, one block at a time; more render the
    // channels side by side, each running some blocks ahead of the mix.
    int threads = 1;
    // The channel handed out first among those equally far ahead (a permutation of the
    // channels; for checking that no order leaks into the samples).
    const int* handOutOrder = nullptr;
};

class BlockRenderer {
public:
    // Start-up after the banner: the mix bus, then every channel's Instrument built,
    // prepared, sized and given the tempo, the song's patches applied and completed, and
    // the song's rows decoded. The renderer owns all of it and frees it when destroyed.
    explicit BlockRenderer(const SongTables& song, RenderOptions options = {});
    ~BlockRenderer();
    BlockRenderer(const BlockRenderer&) = delete;
    BlockRenderer& operator=(const BlockRenderer&) = delete;

    // Song time, before the first block. A cold start at the block that reaches `row`: nothing
    // before it is rendered, so whatever would ring on into it is missing.
    void startAtRow(int32_t row);
    // From the block that would reach `endRow` on, the span from `firstRow` plays again and
    // again: every held note is released there, and song time runs on.
    void loopRows(int32_t firstRow, int32_t endRow);

    // From the next block on, the rows come from `song`, whose patches and tempo must be the ones
    // this renderer was built with; what the rows before the next block's held must not have
    // mattered.
    void continueWith(const SongTables& song);

    // Builds the channels in `changed` anew from `song`, whose patches for them may differ from
    // the ones this renderer was built with in any way, and with them every later channel whose
    // buffer seeds a new patch moves (one that makes another number of buffers moves the seeds of
    // every channel built after it), each with the seeds a renderer built from `song` would give
    // it. Renders them alone from the start of the piece up to here, side by side on up to
    // `threads` threads. Call continueWith(song) first; the next block renders on one thread.
    // Returns the channels built anew, ascending.
    std::vector<int> rebuildChannels(const SongTables& song, const std::vector<int>& changed,
                                     int threads);

    // From the next block on, the channels render on `threads` threads (the workers of the last
    // call stop first); with `stopRow` >= 0, no channel renders the block that reaches that row
    // or any later one, so that all of them stop at that block. On one thread and stopped there,
    // the renderer may be copied with its process between two blocks.
    void useThreads(int threads, int32_t stopRow = -1);

    // Only the channels marked here are rendered from the next block on; the others give
    // silence, cost nothing and their Instruments stand still (so the mix is no longer the
    // piece's, but each channel rendered is exactly its own).
    void renderOnly(const std::array<bool, songChannelCount>& channels);

    // Renders the next block into 256 interleaved stereo frames.
    void renderBlock(int16_t* frames);

    // Renders, and discards, every block before the one that reaches `row` (the end of the piece
    // at most), so that the next block is exactly the plain run's. `progress`, when given, hears
    // of every block (done, total).
    void seekToRow(int32_t row, const std::function<void(int32_t, int32_t)>& progress = {});

    // Song time once the last block rendered is done (before the first: where it starts).
    const BlockCue& lastBlock() const { return last; }
    int32_t framesRendered() const { return last.framesRendered; }
    // The whole piece, in frames.
    static int32_t totalFrames() { return initialRowClock.totalFrames; }

    Instrument& instrument(int c) const { return *instruments[c]; }

    // The first module the song's patches asked for and could not have, in channel order.
    std::optional<PatchRefusalReport> patchRefusal() const;

    // Optional taps for tools that need each channel on its own (the stems tool): when entry c
    // holds a 2 x 256 buffer, it receives channel c's block. The mix and the PCM are the same
    // with or without taps.
    AudioBuffer* channelOutputs[songChannelCount] = {};

private:
    void mixBlock(int32_t block);

    // Every buffer the engine makes draws its seed from here, so that each renderer's engine
    // gets the same seeds however many others the process holds.
    BufferSeeds seeds;
    SongTimeline timeline;
    BlockCue last;
    int32_t blocksMixed = 0;
    std::unique_ptr<AudioBuffer> mixBus;
    std::unique_ptr<Instrument> instruments[songChannelCount];
    std::unique_ptr<RowTables> rows;
    std::unique_ptr<ChannelRenderer> channels[songChannelCount];
    const int* handOutOrder;
    std::array<bool, songChannelCount> rendered;
    // Where each channel's Instrument started drawing seeds (built, then given its patch), and
    // where the patch had drawn them to.
    uint32_t builtSeeds[songChannelCount] = {};
    uint32_t patchSeeds[songChannelCount] = {};
    uint32_t patchedSeeds[songChannelCount] = {};
    std::vector<std::unique_ptr<Instrument>> replaced; // kept: their modules may be shared
    // Last, so that its workers stop before anything they render goes away.
    std::unique_ptr<ChannelScheduler> scheduler;
};

} // namespace synth
