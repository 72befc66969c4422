// The block loop: advance song time, mix the channels, convert to PCM.
#include "player/block_renderer.h"

#include <cstring>

#include "engine/instrument.h"
#include "framework/memory.h"
#include "framework/numeric.h"
#include "player/channel_scheduler.h"
#include "player/patch_loader.h"

namespace synth {

BlockRenderer::BlockRenderer(const SongTables& song, RenderOptions options)
    : clock(initialRowClock), mixBus(AudioBuffer::create(2, blockFrames)), rows(nullptr)
{
    for (Instrument*& instrument : instruments) {
        instrument = new Instrument();
        instrument->prepare();
        instrument->setBlockSize(blockFrames);
        instrument->tempo = song.tempo;
        instrument->beatsPerSecond = static_cast<float>(static_cast<double>(song.tempo) *
                                                        static_cast<double>(perMinuteToPerSecond));
        instrument->songPosition = 0.0f;
    }
    loadPatches(song, instruments);
    for (Instrument* instrument : instruments) {
        instrument->processEvents(0);
        instrument->finishPatch();
    }
    rows = new RowTables();
    decodeRows(song, *rows);

    if (options.threads <= 1 && options.handOutOrder == nullptr)
        return;
    // Channels rendered apart from the mix need to know ahead which row each block reaches;
    // the clock's own arithmetic, run through once, tells them.
    scheduledBlocks = clock.totalFrames / blockFrames;
    if (options.parallelBlocks >= 0 && options.parallelBlocks < scheduledBlocks)
        scheduledBlocks = options.parallelBlocks;
    if (scheduledBlocks == 0)
        return;
    rowOfBlock = allocateArray<int32_t>(static_cast<std::size_t>(scheduledBlocks));
    RowClock ahead = clock;
    for (int32_t block = 0; block < scheduledBlocks; ++block) {
        const bool reached = ahead.advanceBlock();
        rowOfBlock[block] = reached && ahead.currentRow < songRows ? ahead.currentRow : -1;
    }
    scheduler = new ChannelScheduler(renderScheduledChannel, this, options.threads, scheduledBlocks,
                                     options.handOutOrder);
}

BlockRenderer::~BlockRenderer()
{
    delete scheduler; // stops the workers before the Instruments they render go away
}

void BlockRenderer::dispatchRow(int32_t row)
{
    for (int c = 0; c < songChannelCount; ++c)
        dispatchChannelRow(c, row);
}

void BlockRenderer::dispatchChannelRow(int c, int32_t row)
{
    EventQueue& queue = *instruments[c]->incoming;
    for (int i = 0; i < rows->paramCount[c][row]; ++i)
        instruments[c]->pushParameter(rows->paramIds[c][row][i], rows->paramValues[c][row][i]);
    // Notes and velocities are stored as bytes but read as signed values.
    for (int i = 0; i < rows->noteOffCount[c][row]; ++i)
        queue.pushNoteOff(static_cast<int8_t>(rows->noteOffs[c][row][i]));
    for (int i = 0; i < rows->noteOnCount[c][row]; ++i) {
        const RowNoteOn& on = rows->noteOns[c][row][i];
        queue.pushNoteOn(static_cast<int8_t>(on.note), static_cast<int8_t>(on.velocity));
    }
}

// A channel's events, render and song position touch nothing of the other channels, so one
// channel may be any number of blocks ahead of another.
void BlockRenderer::renderScheduledChannel(void* self, int c, int32_t block, AudioBuffer& bus)
{
    auto& renderer = *static_cast<BlockRenderer*>(self);
    Instrument& instrument = *renderer.instruments[c];
    const int32_t row = renderer.rowOfBlock[block];
    if (row >= 0)
        renderer.dispatchChannelRow(c, row);
    instrument.render(bus);
    instrument.songPosition =
        songPositionAfter((block + 1) * blockFrames, instrument.beatsPerSecond);
}

// The same sums as the channels adding into the mix in turn: each channel's block was
// rendered into silence, and 0 + x is x (up to the sign of a zero, which converts the same).
void BlockRenderer::mixScheduledBlock(int32_t block)
{
    scheduler->waitForBlock(block);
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

void BlockRenderer::renderBlock(int16_t* frames)
{
    const bool rowReached = clock.advanceBlock();
    const int32_t block = clock.framesRendered / blockFrames - 1;
    if (block < scheduledBlocks) {
        mixScheduledBlock(block);
        convertMixToPcm(*mixBus, frames);
        return;
    }
    if (rowReached && clock.currentRow < songRows)
        dispatchRow(clock.currentRow);
    mixBus->clear();
    for (int c = 0; c < songChannelCount; ++c) {
        AudioBuffer* tap = channelOutputs[c];
        if (tap == nullptr) {
            instruments[c]->render(*mixBus);
            continue;
        }
        // 0 + x is exactly x, so adding the tapped channel keeps the mix bit for bit.
        tap->clear();
        instruments[c]->render(*tap);
        mixBus->addFrom(*tap);
    }
    convertMixToPcm(*mixBus, frames);
    for (Instrument* instrument : instruments)
        instrument->songPosition =
            songPositionAfter(clock.framesRendered, instrument->beatsPerSecond);
}

} // namespace synth
