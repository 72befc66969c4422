// Per-channel rendering for the stems tool.
#include "tools/stems/stem_renderer.h"

namespace synth {

StemRenderer::StemRenderer(BlockRenderer& renderer)
    : renderer(renderer), sum(AudioBuffer::create(2, blockFrames))
{
    for (int c = 0; c < songChannelCount; ++c) {
        taps[c].reset(AudioBuffer::create(2, blockFrames));
        renderer.channelOutputs[c] = taps[c].get();
    }
}

StemRenderer::~StemRenderer()
{
    for (AudioBuffer*& tap : renderer.channelOutputs)
        tap = nullptr;
}

void StemRenderer::renderBlock(int16_t* mixFrames)
{
    renderer.renderBlock(mixFrames);
}

void StemRenderer::channelsToPcm(const std::vector<int>& channels, int16_t* frames)
{
    // Adding in channel order from zero repeats the player's own sums, float for float.
    sum->clear();
    for (int c : channels)
        sum->addFrom(*renderer.channelOutputs[c]);
    convertMixToPcm(*sum, frames);
}

} // namespace synth
