// Channel spans handed out to worker threads; the caller's thread helps while it waits.
#include "player/channel_scheduler.h"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cstring>

#include "framework/audio_buffer.h"
#include "platform/clock.h"
#include "platform/interrupts.h"
#include "player/channel_renderer.h"
#include "player/row_clock.h"

namespace synth {

namespace {

// With workers, a span is the unit of work: long enough that handing it out costs well under a
// percent of rendering it, short enough that the channels finish a span close together. Alone,
// the caller renders one block of each channel at a time, so the engine stands at the block
// just mixed.
constexpr int32_t sharedSpanBlocks = 16;
// Spans a channel may run ahead of the one the mix is taking, the mix's own included.
constexpr int32_t slots = 8;
constexpr int sides = 2;

} // namespace

ChannelScheduler::ChannelScheduler(ChannelRenderer* const* channelRenderers, SongTimeline& timeline,
                                   int threads, const int* handOutOrder, int32_t blockLimit)
    : timeline(timeline), threads(threads), spanBlocks(threads > 1 ? sharedSpanBlocks : 1),
      blockLimit(blockLimit), roundingMode(std::fegetround()), fixedOrder(handOutOrder != nullptr),
      storage(static_cast<std::size_t>(slots) * songChannelCount * sides * spanBlocks *
              blockFrames),
      cues(static_cast<std::size_t>(slots * spanBlocks))
{
    for (int c = 0; c < songChannelCount; ++c) {
        channels[c] = channelRenderers[c];
        priority[c] = c;
    }
    if (handOutOrder != nullptr)
        for (int rank = 0; rank < songChannelCount; ++rank)
            priority[handOutOrder[rank]] = rank;
    for (std::unique_ptr<AudioBuffer>& target : targets)
        target.reset(AudioBuffer::create(sides, blockFrames));
}

ChannelScheduler::~ChannelScheduler()
{
    {
        std::lock_guard<std::mutex> hold(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

// Song time is settled by the first wait: the workers may then run ahead to the end of the
// piece, or without end through a loop.
void ChannelScheduler::start()
{
    started = true;
    const int32_t blocks =
        timeline.looping() ? blockLimit : std::min(blockLimit, timeline.blocksToEnd());
    spanCount = blocks == INT32_MAX ? INT_MAX : (blocks + spanBlocks - 1) / spanBlocks;
    // Workers leave interrupts to the thread that registers the files they must remove.
    InterruptBlock workersIgnoreInterrupts;
    for (int w = 1; w < threads; ++w)
        workers.emplace_back([this] { workerLoop(); });
}

void ChannelScheduler::workerLoop()
{
    // The rounding mode belongs to each thread; every sample must be computed in the caller's.
    std::fesetround(roundingMode);
    std::unique_lock<std::mutex> hold(mutex);
    while (!stopping) {
        const int channel = pickChannel();
        if (channel < 0)
            changed.wait(hold);
        else
            renderSpan(channel, hold);
    }
}

int ChannelScheduler::pickChannel() const
{
    int best = -1;
    for (int c = 0; c < songChannelCount; ++c) {
        const int32_t span = nextSpan[c];
        // Past the end of the piece only what the mix asks for is rendered.
        const bool wanted = span < spanCount || span == consumerSpan;
        if (busy[c] || !wanted || span >= consumerSpan + slots)
            continue;
        if (best < 0 || span < nextSpan[best]) {
            best = c;
            continue;
        }
        if (span > nextSpan[best])
            continue;
        // Equally far ahead: the fixed order, or the dearest channel first so that the cheap
        // ones fill the gaps at the end of the span.
        const bool first =
            fixedOrder ? priority[c] < priority[best] : spanSeconds[c] > spanSeconds[best];
        if (first)
            best = c;
    }
    return best;
}

const BlockCue& ChannelScheduler::cueFor(int32_t block)
{
    // A cue is needed from its span's turn until the mix has taken it, never longer than the
    // slots hold; the timeline runs in block order, so the cues are made in turn.
    while (cuesMade <= block) {
        cues[static_cast<std::size_t>(cuesMade % static_cast<int32_t>(cues.size()))] =
            timeline.next();
        cuesMade += 1;
    }
    return blockCue(block);
}

void ChannelScheduler::renderSpan(int channel, std::unique_lock<std::mutex>& hold)
{
    const int32_t span = nextSpan[channel];
    busy[channel] = true;
    const int32_t first = span * spanBlocks;
    // The last span before a limit is cut short there: no cue beyond it is taken.
    const int32_t count = blockLimit - first < spanBlocks ? blockLimit - first : spanBlocks;
    BlockCue spanCues[sharedSpanBlocks];
    for (int32_t i = 0; i < count; ++i)
        spanCues[i] = cueFor(first + i);
    hold.unlock();

    const uint64_t start = counterNow();
    AudioBuffer& target = *targets[channel];
    for (int32_t i = 0; i < count; ++i) {
        target.clear();
        if (!leftOut[channel])
            channels[channel]->renderBlock(spanCues[i], target);
        for (int side = 0; side < sides; ++side)
            std::memcpy(storage.data() + sampleOffset(channel, side, first + i),
                        target.channelData[side], sizeof(float) * blockFrames);
    }
    const double seconds =
        static_cast<double>(counterNow() - start) / static_cast<double>(counterFrequency());

    hold.lock();
    busy[channel] = false;
    nextSpan[channel] = span + 1;
    spanSeconds[channel] = seconds;
    changed.notify_all();
}

bool ChannelScheduler::spanComplete(int32_t span) const
{
    for (int c = 0; c < songChannelCount; ++c)
        if (nextSpan[c] <= span)
            return false;
    return true;
}

void ChannelScheduler::waitForBlock(int32_t block)
{
    const int32_t span = block / spanBlocks;
    if (span == readySpan)
        return;
    std::unique_lock<std::mutex> hold(mutex);
    if (!started)
        start();
    consumerSpan = span;
    changed.notify_all();
    while (!spanComplete(span)) {
        const int channel = pickChannel();
        if (channel < 0)
            changed.wait(hold);
        else
            renderSpan(channel, hold);
    }
    readySpan = span;
}

const BlockCue& ChannelScheduler::blockCue(int32_t block) const
{
    return cues[static_cast<std::size_t>(block % static_cast<int32_t>(cues.size()))];
}

const float* ChannelScheduler::blockSamples(int c, int side, int32_t block) const
{
    return storage.data() + sampleOffset(c, side, block);
}

std::size_t ChannelScheduler::sampleOffset(int c, int side, int32_t block) const
{
    const int32_t span = block / spanBlocks;
    const std::size_t slot = static_cast<std::size_t>(span % slots);
    const std::size_t spanFrames = static_cast<std::size_t>(spanBlocks) * blockFrames;
    return ((slot * songChannelCount + static_cast<std::size_t>(c)) * sides +
            static_cast<std::size_t>(side)) *
               spanFrames +
           static_cast<std::size_t>(block - span * spanBlocks) * blockFrames;
}

} // namespace synth
