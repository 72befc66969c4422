// The block loop: advance song time, mix the channels, convert to PCM.
#include "player/block_renderer.h"

#include "engine/instrument.h"
#include "framework/numeric.h"
#include "player/patch_loader.h"

namespace synth {

BlockRenderer::BlockRenderer(const SongTables& song)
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
}

void BlockRenderer::dispatchRow(int32_t row)
{
    for (int c = 0; c < songChannelCount; ++c) {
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
    if (clock.advanceBlock() && clock.currentRow < playableRows)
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
