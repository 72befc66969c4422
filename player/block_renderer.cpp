// The block loop: channels rendered by the scheduler, mixed in channel order, converted to PCM.
#include "player/block_renderer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/instrument.h"
#include "framework/numeric.h"
#include "player/channel_renderer.h"
#include "player/channel_scheduler.h"
#include "player/patch_loader.h"

namespace synth {

namespace {

// A new Instrument, prepared, sized and given the song's tempo, before any patch.
std::unique_ptr<Instrument> preparedInstrument(const SongTables& song)
{
    auto instrument = std::make_unique<Instrument>();
    instrument->prepare();
    instrument->setBlockSize(blockFrames);
    instrument->tempo = song.tempo;
    instrument->beatsPerSecond = static_cast<float>(static_cast<double>(song.tempo) *
                                                    static_cast<double>(perMinuteToPerSecond));
    instrument->songPosition = 0.0f;
    return instrument;
}

} // namespace

BlockRenderer::BlockRenderer(const SongTables& song, RenderOptions options)
    : handOutOrder(options.handOutOrder)
{
    rendered.fill(true);
    BufferSeeds::Scope drawHere(seeds);
    mixBus.reset(AudioBuffer::create(2, blockFrames));
    Instrument* built[songChannelCount];
    for (int c = 0; c < songChannelCount; ++c) {
        builtSeeds[c] = seeds.counter;
        instruments[c] = preparedInstrument(song);
        built[c] = instruments[c].get();
    }
    loadPatches(song, built);
    for (int c = 0; c < songChannelCount; ++c) {
        patchSeeds[c] = seeds.counter;
        built[c]->processEvents(0);
        built[c]->finishPatch();
        patchedSeeds[c] = seeds.counter;
    }
    rows = std::make_unique<RowTables>();
    decodeRows(song, *rows);

    ChannelRenderer* renderers[songChannelCount];
    for (int c = 0; c < songChannelCount; ++c) {
        channels[c] = std::make_unique<ChannelRenderer>(*instruments[c], *rows, c);
        renderers[c] = channels[c].get();
    }
    scheduler = std::make_unique<ChannelScheduler>(renderers, timeline, options.threads,
                                                   options.handOutOrder);
}

BlockRenderer::~BlockRenderer() = default;

std::optional<PatchRefusalReport> BlockRenderer::patchRefusal() const
{
    const Instrument* built[songChannelCount];
    for (int c = 0; c < songChannelCount; ++c)
        built[c] = instruments[c].get();
    return firstPatchRefusal(built);
}

void BlockRenderer::startAtRow(int32_t row)
{
    timeline.startAtRow(row);
    last.framesRendered = timeline.framesRendered();
    last.currentRow = timeline.currentRow();
    for (const std::unique_ptr<Instrument>& instrument : instruments)
        instrument->songPosition =
            songPositionAfter(last.framesRendered, instrument->beatsPerSecond);
}

void BlockRenderer::continueWith(const SongTables& song)
{
    // Decoding fills zeroed tables; the struct is plain data far too large for the stack.
    std::memset(static_cast<void*>(rows.get()), 0, sizeof(RowTables));
    decodeRows(song, *rows);
}

std::vector<int> BlockRenderer::rebuildChannels(const SongTables& song,
                                                const std::vector<int>& changed, int threads)
{
    std::array<bool, songChannelCount> asked{};
    for (int c : changed)
        asked[static_cast<std::size_t>(c)] = true;
    std::vector<int> rebuilt;
    std::unique_ptr<Instrument> built[songChannelCount];
    {
        BufferSeeds replay;
        BufferSeeds::Scope drawHere(replay);
        // Every channel draws on from where the one built before it stopped: how far the new
        // patches have moved that point so far.
        uint32_t moved = 0;
        for (int c = 0; c < songChannelCount; ++c) {
            if (!asked[static_cast<std::size_t>(c)] && moved == 0)
                continue;
            replay.counter = builtSeeds[c];
            built[c] = preparedInstrument(song);
            Instrument* only[songChannelCount] = {};
            only[c] = built[c].get();
            loadPatches(song, only);
            replay.counter = patchSeeds[c] + moved;
            built[c]->processEvents(0);
            built[c]->finishPatch();
            moved = replay.counter - patchedSeeds[c];
            rebuilt.push_back(c);
        }
    }

    // Alone, on song time of their own: channels touch nothing of each other between rows.
    std::unique_ptr<ChannelRenderer> fresh[songChannelCount];
    ChannelRenderer* renderers[songChannelCount];
    for (int c = 0; c < songChannelCount; ++c) {
        if (built[c])
            fresh[c] = std::make_unique<ChannelRenderer>(*built[c], *rows, c);
        renderers[c] = built[c] ? fresh[c].get() : channels[c].get();
    }
    const int32_t blocks = last.framesRendered / blockFrames;
    if (blocks > 0) {
        SongTimeline alone;
        // One channel renders on one thread at a time.
        const int used = std::min(threads, static_cast<int>(rebuilt.size()));
        ChannelScheduler catchUp(renderers, alone, used, handOutOrder, blocks);
        for (int c = 0; c < songChannelCount; ++c)
            if (!built[c])
                catchUp.leaveOut(c);
        for (int32_t block = 0; block < blocks; ++block)
            catchUp.waitForBlock(block);
    }
    for (int c : rebuilt) {
        replaced.push_back(std::move(instruments[c]));
        instruments[c] = std::move(built[c]);
        channels[c] = std::move(fresh[c]);
    }
    // The scheduler must not outlive the channels it was given.
    useThreads(1);
    return rebuilt;
}

void BlockRenderer::useThreads(int threads, int32_t stopRow)
{
    int32_t blockLimit = INT32_MAX;
    if (stopRow >= 0) {
        SongTimeline ahead;
        ahead.startAtRow(stopRow);
        blockLimit = (ahead.framesRendered() - last.framesRendered) / blockFrames;
    }
    ChannelRenderer* renderers[songChannelCount];
    for (int c = 0; c < songChannelCount; ++c)
        renderers[c] = channels[c].get();
    // A scheduler counts blocks from its first wait and takes song time as it finds it; the one
    // it replaces has made no cue beyond the blocks mixed: it ran on one thread or was stopped.
    scheduler.reset();
    scheduler =
        std::make_unique<ChannelScheduler>(renderers, timeline, threads, handOutOrder, blockLimit);
    blocksMixed = 0;
    renderOnly(rendered);
}

void BlockRenderer::renderOnly(const std::array<bool, songChannelCount>& channels)
{
    rendered = channels;
    for (int c = 0; c < songChannelCount; ++c)
        if (!rendered[static_cast<std::size_t>(c)])
            scheduler->leaveOut(c);
}

void BlockRenderer::loopRows(int32_t firstRow, int32_t endRow)
{
    timeline.loopRows(firstRow, endRow);
}

// The same sums as the channels adding into the mix in turn: each channel's block was
// rendered into silence, and 0 + x is x (up to the sign of a zero, which converts the same).
void BlockRenderer::mixBlock(int32_t block)
{
    mixBus->clear();
    for (int c = 0; c < songChannelCount; ++c)
        for (int side = 0; side < 2; ++side) {
            float* to = mixBus->channelData[side];
            const float* from = scheduler->blockSamples(c, side, block);
            for (int i = 0; i < blockFrames; ++i)
                to[i] =
                    static_cast<float>(static_cast<double>(to[i]) + static_cast<double>(from[i]));
            if (AudioBuffer* tap = channelOutputs[c])
                std::memcpy(tap->channelData[side], from, sizeof(float) * blockFrames);
        }
}

void BlockRenderer::renderBlock(int16_t* frames)
{
    const int32_t block = blocksMixed;
    scheduler->waitForBlock(block);
    last = scheduler->blockCue(block);
    mixBlock(block);
    convertMixToPcm(*mixBus, frames);
    blocksMixed += 1;
}

void BlockRenderer::seekToRow(int32_t row, const std::function<void(int32_t, int32_t)>& progress)
{
    SongTimeline ahead;
    ahead.startAtRow(row);
    const int32_t blocks = (ahead.framesRendered() - last.framesRendered) / blockFrames;
    int16_t discarded[blockFrames * 2];
    for (int32_t block = 0; block < blocks; ++block) {
        renderBlock(discarded);
        if (progress)
            progress(block + 1, blocks);
    }
}

float songPositionAfter(int32_t framesRendered, float beatsPerSecond)
{
    return static_cast<float>(framesRendered * secondsPerFrame *
                              static_cast<double>(beatsPerSecond));
}

void convertMixToPcm(const AudioBuffer& mix, int16_t* frames)
{
    const float* left = mix.channelData[0];
    const float* right = mix.channelData[1];
    for (int i = 0; i < blockFrames; ++i) {
        const float* channels[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            const float x = static_cast<float>(static_cast<double>(channels[c][i]) *
                                               static_cast<double>(outputGain));
            const float y = x < -1.0f ? -1.0f : lesserOf(x, 1.0f);
            frames[2 * i + c] =
                static_cast<int16_t>(static_cast<int32_t>(static_cast<double>(y) * outputScale));
        }
    }
}

} // namespace synth
