// Excerpts of the piece: lead-in, span boundaries and looping on top of the player's renderer.
#include "tools/audition/excerpt_renderer.h"

#include <algorithm>
#include <cmath>

#include "engine/instrument.h"
#include "player/row_clock.h"

namespace synth {

namespace {

PositionBlocks computePositionBlocks()
{
    PositionBlocks blocks{};
    RowClock clock = initialRowClock;
    for (int32_t block = 0; block < clock.totalFrames / blockFrames; ++block)
        if (clock.advanceBlock() && clock.currentRow % songPositionRows == 0 &&
            clock.currentRow < songRows)
            blocks[static_cast<std::size_t>(clock.currentRow / songPositionRows)] = block;
    blocks[songPositions] = initialRowClock.totalFrames / blockFrames;
    return blocks;
}

} // namespace

const PositionBlocks& positionBlocks()
{
    static const PositionBlocks blocks = computePositionBlocks();
    return blocks;
}

ExcerptRenderer::ExcerptRenderer(const SongTables& song, const ExcerptPlan& plan) : plan(plan)
{
    const PositionBlocks& starts = positionBlocks();
    // Channels rendered side by side run ahead of the mix, so song time may only be moved by
    // hand (a loop, a cold start) where they stop.
    RenderOptions options{plan.threads};
    if (plan.cold)
        options.parallelBlocks = 0;
    else if (plan.loop)
        options.parallelBlocks = starts[static_cast<std::size_t>(plan.start)];
    else
        options.parallelBlocks = starts[static_cast<std::size_t>(plan.to + 1)];
    renderer = std::make_unique<BlockRenderer>(song, options);
    stems = std::make_unique<StemRenderer>(*renderer);
}

int32_t ExcerptRenderer::blockCount() const
{
    const PositionBlocks& starts = positionBlocks();
    return starts[static_cast<std::size_t>(plan.to + 1)] -
           starts[static_cast<std::size_t>(plan.start)];
}

int32_t ExcerptRenderer::leadInBlocks() const
{
    return plan.cold ? 0 : positionBlocks()[static_cast<std::size_t>(plan.start)];
}

void ExcerptRenderer::leadIn(const std::function<void(int32_t, int32_t)>& progress)
{
    const int32_t startBlock = positionBlocks()[static_cast<std::size_t>(plan.start)];
    if (!plan.cold) {
        std::vector<int16_t> silent(blockFrames * 2);
        for (int32_t block = 0; block < startBlock; ++block) {
            renderer->renderBlock(silent.data());
            if (progress)
                progress(block + 1, startBlock);
        }
    } else {
        RowClock clock = initialRowClock;
        for (int32_t block = 0; block < startBlock; ++block)
            clock.advanceBlock();
        renderer->clock = clock;
        for (Instrument* instrument : renderer->instruments)
            instrument->songPosition =
                songPositionAfter(clock.framesRendered, instrument->beatsPerSecond);
    }
    pieceFrame = startBlock * blockFrames;
}

bool ExcerptRenderer::next(BlockRecord& record)
{
    RowClock& clock = renderer->clock;
    const int32_t spanEndRow = (plan.to + 1) * songPositionRows;
    RowClock probe = clock;
    const bool rowAhead = probe.advanceBlock();
    if (!plan.loop && clock.framesRendered >=
                          positionBlocks()[static_cast<std::size_t>(plan.to + 1)] * blockFrames) {
        record = BlockRecord{};
        record.end = 1;
        return false;
    }
    if (plan.loop && rowAhead && probe.currentRow == spanEndRow) {
        clock.currentRow = plan.from * songPositionRows - 1;
        for (Instrument* instrument : renderer->instruments) {
            Event release{};
            release.type = AllNotesOff;
            instrument->incoming->append(release);
        }
        pass += 1;
        pieceFrame = positionBlocks()[static_cast<std::size_t>(plan.from)] * blockFrames;
    }

    const int32_t rowBefore = clock.currentRow;
    record.pieceFrame = pieceFrame;
    stems->renderBlock(record.frames);
    if (!plan.channels.empty())
        stems->channelsToPcm(plan.channels, record.frames);
    pieceFrame += blockFrames;
    record.row = clock.currentRow;
    record.position = std::clamp(clock.currentRow / songPositionRows, 0, songPositions - 1);
    record.positionStart =
        clock.currentRow != rowBefore && clock.currentRow % songPositionRows == 0 ? 1 : 0;
    record.pass = pass;
    record.end = 0;
    for (int c = 0; c < songChannelCount; ++c) {
        const AudioBuffer& channel = *renderer->channelOutputs[c];
        float peak = 0.0f;
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < blockFrames; ++i)
                peak = std::max(peak, std::fabs(channel.channelData[side][i]));
        record.channelPeaks[c] = peak * outputGain;
    }
    return true;
}

} // namespace synth
