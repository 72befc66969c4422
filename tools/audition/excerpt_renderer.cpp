// Excerpts of the piece: lead-in, span boundaries and looping on top of the player's renderer.
#include "tools/audition/excerpt_renderer.h"

#include <algorithm>
#include <cmath>

#include "player/row_clock.h"

namespace synth {

namespace {

// Drives the player's BlockRenderer over a span of order positions, with a StemRenderer on top for
// separate channel output. A table of each position's first block is computed once by stepping a
// RowClock through the whole piece, and blockCount, leadInBlocks, leadIn and next all index it.
// The constructor limits rendering to the heard channels and sets up a cold start or loop. leadIn
// then seeks to the start, and next yields blocks while tracking piece time and passes. advanceTo
// and resume serve a process copied while stopped: advanceTo leaves it on one thread at a position
// start, and resume swaps in a newer song and plan.
PositionBlocks computePositionBlocks()
{
    PositionBlocks blocks{};
    RowClock clock = initialRowClock;
    // A position's block is recorded when advanceBlock reports a new row that is a multiple of
    // songPositionRows and still inside the song.
    for (int32_t block = 0; block < clock.totalFrames / blockFrames; ++block)
        if (clock.advanceBlock() && clock.currentRow % songPositionRows == 0 &&
            clock.currentRow < songRows)
            blocks[static_cast<std::size_t>(clock.currentRow / songPositionRows)] = block;
    // The closing entry is the number of whole blocks in the piece, so a span that ends with the
    // last position runs to the piece's end.
    blocks[songPositions] = initialRowClock.totalFrames / blockFrames;
    return blocks;
}

} // namespace

const PositionBlocks& positionBlocks()
{
    // Computed on first use and shared by every renderer afterwards.
    static const PositionBlocks blocks = computePositionBlocks();
    return blocks;
}

ExcerptRenderer::ExcerptRenderer(const SongTables& song, const ExcerptPlan& plan)
    : plan(plan), renderer(std::make_unique<BlockRenderer>(song, RenderOptions{plan.threads})),
      stems(std::make_unique<StemRenderer>(*renderer))
{
    renderOnlyHeard();
    // A cold engine starts at plan.start's row, so leadInBlocks() is 0 and leadIn renders nothing.
    if (plan.cold)
        renderer->startAtRow(plan.start * songPositionRows);
    if (plan.loop)
        renderer->loopRows(plan.from * songPositionRows, (plan.to + 1) * songPositionRows);
}

int32_t ExcerptRenderer::blockCount() const
{
    const PositionBlocks& starts = positionBlocks();
    // For example, with start 2 and to 4 the count is starts[5] - starts[2]; it begins at `start`,
    // not at `from`.
    return starts[static_cast<std::size_t>(plan.to + 1)] -
           starts[static_cast<std::size_t>(plan.start)];
}

int32_t ExcerptRenderer::leadInBlocks() const
{
    return plan.cold ? 0 : positionBlocks()[static_cast<std::size_t>(plan.start)];
}

void ExcerptRenderer::leadIn(const std::function<void(int32_t, int32_t)>& progress)
{
    if (!plan.cold)
        renderer->seekToRow(plan.start * songPositionRows, progress);
    // Set even when cold, so output carries the piece's own time for the start position, not zero.
    pieceFrame = positionBlocks()[static_cast<std::size_t>(plan.start)] * blockFrames;
}

// A channel not heard is not rendered, lead-in included: its meter stays at zero.
void ExcerptRenderer::renderOnlyHeard()
{
    if (plan.channels.empty())
        return;
    std::array<bool, songChannelCount> heard{};
    for (int c : plan.channels)
        heard[static_cast<std::size_t>(c)] = true;
    renderer->renderOnly(heard);
}

void ExcerptRenderer::advanceTo(int position, int threads)
{
    const int32_t row = position * songPositionRows;
    // Renders on the requested threads up to the row, then drops to one thread while standing at
    // that row.
    renderer->useThreads(threads, row);
    renderer->seekToRow(row);
    // The workers are gone before anything copies this process.
    renderer->useThreads(1, row);
}

std::vector<int> ExcerptRenderer::resume(const SongTables& song, const ExcerptPlan& newPlan,
                                         const std::vector<int>& newPatches)
{
    plan = newPlan;
    renderer->continueWith(song);
    std::vector<int> rebuilt;
    if (!newPatches.empty())
        rebuilt = renderer->rebuildChannels(song, newPatches, plan.threads);
    renderer->useThreads(plan.threads);
    renderOnlyHeard();
    if (plan.loop)
        renderer->loopRows(plan.from * songPositionRows, (plan.to + 1) * songPositionRows);
    // Pass counting begins afresh for the new version.
    pass = 0;
    return rebuilt;
}

bool ExcerptRenderer::next(BlockRecord& record)
{
    // Played once, the span ends when the rendered frames reach the first block of plan.to + 1.
    if (!plan.loop && renderer->framesRendered() >=
                          positionBlocks()[static_cast<std::size_t>(plan.to + 1)] * blockFrames) {
        record = BlockRecord{};
        record.end = 1;
        return false;
    }

    // Taken before rendering so positionStart is set only on the block where the row changes, not
    // on every block of that row.
    const int32_t rowBefore = renderer->lastBlock().currentRow;
    stems->renderBlock(record.frames);
    const BlockCue& block = renderer->lastBlock();
    // A restart means the loop went back: the piece time returns to the start of `from`.
    if (block.restart) {
        pass += 1;
        pieceFrame = positionBlocks()[static_cast<std::size_t>(plan.from)] * blockFrames;
    }
    record.pieceFrame = pieceFrame;
    if (!plan.channels.empty())
        stems->channelsToPcm(plan.channels, record.frames);
    pieceFrame += blockFrames;
    record.row = block.currentRow;
    // Clamped because currentRow can be -1 before the first row or past the last position.
    record.position = std::clamp(block.currentRow / songPositionRows, 0, songPositions - 1);
    record.positionStart =
        block.currentRow != rowBefore && block.currentRow % songPositionRows == 0 ? 1 : 0;
    record.pass = pass;
    record.end = 0;
    for (int c = 0; c < songChannelCount; ++c) {
        const AudioBuffer& channel = *renderer->channelOutputs[c];
        float peak = 0.0f;
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < blockFrames; ++i)
                peak = std::max(peak, std::fabs(channel.channelData[side][i]));
        // Scaled by outputGain so that 1 is full scale, as the channels are heard.
        record.channelPeaks[c] = peak * outputGain;
    }
    return true;
}

} // namespace synth
