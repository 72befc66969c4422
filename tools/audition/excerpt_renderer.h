// Renders a span of order positions of a song, played once or looped, block by block: from the
// start of the piece (so every tail, echo and LFO phase is the piece's own) or cold from the span.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "player/block_renderer.h"
#include "player/song_tables.h"
#include "tools/stems/stem_renderer.h"

namespace synth {

// The block in which each order position's first row is reached; entry 18 is the end of the
// piece. An excerpt of positions a..b is the blocks [a's, (b + 1)'s).
using PositionBlocks = std::array<int32_t, songPositions + 1>;
const PositionBlocks& positionBlocks();

struct ExcerptPlan {
    int from = 0; // order positions, inclusive
    int to = songPositions - 1;
    bool loop = false;
    // Starts the engine fresh at `start` instead of rendering the piece up to it.
    bool cold = false;
    // Where output begins: `from`, or a later position of the span for a version of the song
    // that takes over from another one.
    int start = 0;
    // The channels heard, ascending; empty for all of them (the player's mix). Only these are
    // rendered.
    std::vector<int> channels;
    int threads = 1;
};

// One block of output and what the screen shows about it.
struct BlockRecord {
    int32_t row = -1;          // row of the piece reached, -1 before the first
    int32_t position = 0;      // the order position of that row
    int32_t pieceFrame = 0;    // piece time at the block's start (goes back at each loop)
    int32_t pass = 0;          // times the span has been started again
    uint8_t positionStart = 0; // the first block of `position`
    uint8_t end = 0;           // no block: a span played once is over
    uint8_t leadIn = 0;        // no block: how far the lead-in has got, in the next two
    int32_t leadInDone = 0;
    int32_t leadInTotal = 0;
    // No block when not 0: a bit (1 << c) for each channel c built anew with a new patch.
    int32_t rebuiltChannels = 0;
    float channelPeaks[songChannelCount] = {}; // peak of each channel, 1 is full scale
    int16_t frames[blockFrames * 2] = {};
};

class ExcerptRenderer {
public:
    ExcerptRenderer(const SongTables& song, const ExcerptPlan& plan);
    ExcerptRenderer(const ExcerptRenderer&) = delete;
    ExcerptRenderer& operator=(const ExcerptRenderer&) = delete;

    // Brings the engine to the start of plan.start without output; `progress`, when given,
    // hears of every block rendered on the way (done, total).
    void leadIn(const std::function<void(int32_t, int32_t)>& progress = {});

    // Renders, without output and on `threads` threads, up to the start of `position` (not
    // before where it is), and stops there on one thread, every channel at that block.
    void advanceTo(int position, int threads);

    // Goes on from where it is with the rows of `song`, whose tempo must be the one it was built
    // with, as `plan` (not cold, starting no earlier than here) asks; leadIn() then brings it to
    // plan.start. For a copy of a renderer that advanceTo stopped. Channels in `newPatches` get
    // their patch from `song`, rendered again from the start of the piece with every channel
    // whose buffer seeds that moves (see BlockRenderer::rebuildChannels); returns those.
    std::vector<int> resume(const SongTables& song, const ExcerptPlan& plan,
                            const std::vector<int>& newPatches);

    // Blocks the lead-in renders.
    int32_t leadInBlocks() const;

    // The next block; false once a span played once is over. Looping, the row after the span's
    // last goes back to its first, every held note is released, and song time runs on.
    bool next(BlockRecord& record);

    // Blocks a span played once gives, from plan.start.
    int32_t blockCount() const;

private:
    void renderOnlyHeard();

    ExcerptPlan plan;
    std::unique_ptr<BlockRenderer> renderer;
    std::unique_ptr<StemRenderer> stems;
    int32_t pieceFrame = 0;
    int32_t pass = 0;
};

} // namespace synth
