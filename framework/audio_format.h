// The fixed audio format every graph is configured for.
#pragma once

#include <cstdint>

namespace synth {

constexpr float systemSampleRate = 44100.0f;
constexpr int32_t systemBlockFrames = 256;
constexpr int32_t stereoChannels = 2;

} // namespace synth
