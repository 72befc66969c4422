// WAV mode: the 44-byte header and rendering the whole piece into "music.wav".
#pragma once

#include <array>
#include <cstdint>

#include "player/block_renderer.h"

namespace synth {

constexpr int pieceBlocks = 35973;
constexpr uint32_t pieceDataBytes = static_cast<uint32_t>(pieceBlocks) * blockBytes; // 36836352
constexpr int wavHeaderBytes = 44;
constexpr uint32_t wavImageBytes = wavHeaderBytes + pieceDataBytes; // 36836396

constexpr int exitCannotCreate = 73; // EX_CANTCREAT
constexpr int exitWriteFailed = 74;  // EX_IOERR

// RIFF/WAVE PCM header for 44100 Hz stereo 16-bit data of `dataBytes`.
std::array<uint8_t, wavHeaderBytes> makeWavHeader(uint32_t dataBytes);

// Prints the WAV-mode line, renders every block into a temporary file beside `path` and
// replaces `path` with it once complete. Returns the process exit code: 0, or 73/74 with a
// message on stderr.
int writeWavFile(BlockRenderer& renderer, const char* path);

} // namespace synth
