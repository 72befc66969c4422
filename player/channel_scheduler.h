// Renders the channels on several threads, each channel running ahead in spans of blocks, so
// that the mix can take every block in order once all channels have rendered it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "player/song_tables.h"

namespace synth {

class AudioBuffer;

class ChannelScheduler {
public:
    // Renders one block of one channel into a cleared 2 x 256 target. Called with the blocks
    // of each channel in order, on any thread, never for two blocks of one channel at once.
    using RenderChannelBlock = void (*)(void* context, int channel, int32_t block,
                                        AudioBuffer& target);

    // `threads` counts the caller: threads - 1 workers are started. Blocks from `blockLimit`
    // on are not rendered here. `handOutOrder`, when given, is a permutation of the channels
    // that decides which channel is handed out first among those equally far ahead (otherwise
    // the most expensive goes first); with one thread the order of work is then fixed.
    ChannelScheduler(RenderChannelBlock render, void* context, int threads, int32_t blockLimit,
                     const int* handOutOrder);
    ~ChannelScheduler();
    ChannelScheduler(const ChannelScheduler&) = delete;
    ChannelScheduler& operator=(const ChannelScheduler&) = delete;

    // Returns once every channel has rendered `block` (below the limit, asked in ascending
    // order), working on due spans meanwhile. Spans before that block's are given back.
    void waitForBlock(int32_t block);

    // Channel c's samples of a block that waitForBlock has returned for, until a later span
    // is waited for: 256 frames of audio channel `side` (0 left, 1 right).
    const float* blockSamples(int c, int side, int32_t block) const;

private:
    void workerLoop();
    int pickChannel() const;
    void renderSpan(int channel, std::unique_lock<std::mutex>& hold);
    bool spanComplete(int32_t span) const;

    RenderChannelBlock render;
    void* context;
    int32_t blockLimit;
    int32_t spanCount;
    int roundingMode;
    int priority[songChannelCount]; // hand-out rank among channels equally far ahead
    bool fixedOrder;

    std::vector<float> storage; // slots x channels x 2 sides x span frames
    std::size_t sampleOffset(int c, int side, int32_t block) const;
    AudioBuffer* targets[songChannelCount]; // one block of each channel, before it is stored

    std::mutex mutex;
    std::condition_variable changed;
    int32_t nextSpan[songChannelCount] = {};
    bool busy[songChannelCount] = {};
    double spanSeconds[songChannelCount] = {}; // cost of each channel's last span
    int32_t consumerSpan = 0;                  // spans before it may be overwritten
    int32_t readySpan = -1;                    // consumer only: every channel has rendered it
    bool stopping = false;
    std::vector<std::thread> workers;
};

} // namespace synth
