// Renders the piece block by block with every channel tapped, so that any subset of channels can
// be converted exactly as the player converts its mix.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/audio_buffer.h"
#include "player/block_renderer.h"

namespace synth {

class StemRenderer {
public:
    // Taps every channel of `renderer`, which must not have rendered yet, until destroyed.
    explicit StemRenderer(BlockRenderer& renderer);
    ~StemRenderer();
    StemRenderer(const StemRenderer&) = delete;
    StemRenderer& operator=(const StemRenderer&) = delete;

    // Renders the next block; `mixFrames` receives the player's 256 interleaved stereo frames.
    void renderBlock(int16_t* mixFrames);

    // The block just rendered for the sum of `channels` (ascending, no repeats), scaled, clipped
    // and truncated like the player's mix; all channels give exactly the player's frames.
    void channelsToPcm(const std::vector<int>& channels, int16_t* frames);

private:
    BlockRenderer& renderer;
    std::unique_ptr<AudioBuffer> sum;
    std::unique_ptr<AudioBuffer> taps[songChannelCount];
};

} // namespace synth
