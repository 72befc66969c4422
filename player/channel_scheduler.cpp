// Channel spans handed out to worker threads; the caller's thread helps while it waits.
#include "player/channel_scheduler.h"

#include <cfenv>
#include <cstring>

#include "framework/audio_buffer.h"
#include "platform/clock.h"
#include "platform/interrupts.h"
#include "player/row_clock.h"

namespace synth {

namespace {

// A span is the unit of work: long enough that handing it out costs well under a percent of
// rendering it, short enough that the channels finish a span close together.
constexpr int32_t spanBlocks = 16;
constexpr int32_t spanFrames = spanBlocks * blockFrames;
// Spans a channel may run ahead of the one the mix is taking, the mix's own included.
constexpr int32_t slots = 8;
constexpr int sides = 2;

} // namespace

ChannelScheduler::ChannelScheduler(RenderChannelBlock render, void* context, int threads,
                                   int32_t blockLimit, const int* handOutOrder)
    : render(render), context(context), blockLimit(blockLimit),
      spanCount((blockLimit + spanBlocks - 1) / spanBlocks), roundingMode(std::fegetround()),
      fixedOrder(handOutOrder != nullptr),
      storage(static_cast<std::size_t>(slots) * songChannelCount * sides * spanFrames)
{
    for (int c = 0; c < songChannelCount; ++c)
        priority[c] = c;
    if (handOutOrder != nullptr)
        for (int rank = 0; rank < songChannelCount; ++rank)
            priority[handOutOrder[rank]] = rank;
    // Drawn after every Instrument has its buffers, so the seeds the Instruments use never
    // depend on how the piece is rendered.
    for (AudioBuffer*& target : targets)
        target = AudioBuffer::create(sides, blockFrames);
    // Workers leave interrupts to the thread that registers the files they must remove.
    InterruptBlock workersIgnoreInterrupts;
    for (int w = 1; w < threads; ++w)
        workers.emplace_back([this] { workerLoop(); });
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
        if (busy[c] || span >= spanCount || span >= consumerSpan + slots)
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

void ChannelScheduler::renderSpan(int channel, std::unique_lock<std::mutex>& hold)
{
    const int32_t span = nextSpan[channel];
    busy[channel] = true;
    hold.unlock();

    const uint64_t start = counterNow();
    AudioBuffer& target = *targets[channel];
    const int32_t first = span * spanBlocks;
    const int32_t end = first + spanBlocks < blockLimit ? first + spanBlocks : blockLimit;
    for (int32_t block = first; block < end; ++block) {
        target.clear();
        render(context, channel, block, target);
        for (int side = 0; side < sides; ++side)
            std::memcpy(storage.data() + sampleOffset(channel, side, block),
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

const float* ChannelScheduler::blockSamples(int c, int side, int32_t block) const
{
    return storage.data() + sampleOffset(c, side, block);
}

std::size_t ChannelScheduler::sampleOffset(int c, int side, int32_t block) const
{
    const int32_t span = block / spanBlocks;
    const std::size_t slot = static_cast<std::size_t>(span % slots);
    return ((slot * songChannelCount + static_cast<std::size_t>(c)) * sides +
            static_cast<std::size_t>(side)) *
               spanFrames +
           static_cast<std::size_t>(block - span * spanBlocks) * blockFrames;
}

} // namespace synth
