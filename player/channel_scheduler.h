// Renders the channels block by block, each channel running ahead in spans of blocks on any free
// thread, so that the mix can take every block in order once all channels have rendered it.
#pragma once

#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "player/song_tables.h"
#include "player/song_timeline.h"

namespace synth {

class AudioBuffer;
class ChannelRenderer;

class ChannelScheduler {
public:
    // `threads` counts the caller: threads - 1 workers are started at the first wait, and with
    // none the caller renders one block of every channel at a time. `timeline` gives the blocks'
    // cues in order and must not change once blocks are waited for. `handOutOrder`, when given,
    // is a permutation of the channels that decides which channel is handed out first among
    // those equally far ahead (otherwise the most expensive goes first). No channel renders
    // `blockLimit` blocks or more from here, so that every channel stops at the same block.
    ChannelScheduler(ChannelRenderer* const* channels, SongTimeline& timeline, int threads,
                     const int* handOutOrder, int32_t blockLimit = INT32_MAX);
    ~ChannelScheduler();
    ChannelScheduler(const ChannelScheduler&) = delete;
    ChannelScheduler& operator=(const ChannelScheduler&) = delete;

    // Channel c is not rendered from here on: its blocks are silent and its Instrument gets no
    // events. Before the first wait.
    void leaveOut(int c) { leftOut[c] = true; }

    // Returns once every channel has rendered `block` (counted from the first block waited for,
    // asked in ascending order), working on due spans meanwhile. Spans before that block's are
    // given back.
    void waitForBlock(int32_t block);

    // Of a block that waitForBlock has returned for, until a later span is waited for: its cue,
    // and channel c's 256 frames of audio channel `side` (0 left, 1 right).
    const BlockCue& blockCue(int32_t block) const;
    const float* blockSamples(int c, int side, int32_t block) const;

private:
    void start();
    void workerLoop();
    int pickChannel() const;
    void renderSpan(int channel, std::unique_lock<std::mutex>& hold);
    bool spanComplete(int32_t span) const;
    const BlockCue& cueFor(int32_t block);
    std::size_t sampleOffset(int c, int side, int32_t block) const;

    ChannelRenderer* channels[songChannelCount];
    SongTimeline& timeline;
    int threads;
    int32_t spanBlocks;
    int32_t spanCount = 0; // spans up to the end of the piece; run ahead no further
    int32_t blockLimit;
    int roundingMode;
    int priority[songChannelCount]; // hand-out rank among channels equally far ahead
    bool fixedOrder;
    bool started = false;

    std::vector<float> storage; // slots x channels x 2 sides x span frames
    std::vector<BlockCue> cues; // slots x span blocks, by block
    int32_t cuesMade = 0;       // blocks the timeline has given so far
    std::unique_ptr<AudioBuffer> targets[songChannelCount]; // a block of each channel, unstored

    std::mutex mutex;
    std::condition_variable changed;
    int32_t nextSpan[songChannelCount] = {};
    bool busy[songChannelCount] = {};
    bool leftOut[songChannelCount] = {};
    double spanSeconds[songChannelCount] = {}; // cost of each channel's last span
    int32_t consumerSpan = 0;                  // spans before it may be overwritten
    int32_t readySpan = -1;                    // consumer only: every channel has rendered it
    bool stopping = false;
    std::vector<std::thread> workers;
};

} // namespace synth
