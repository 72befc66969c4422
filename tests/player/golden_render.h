// The approved render of the piece: any change that alters a single sample of music.wav shows.
// When the piece or the engine changes the sound on purpose, render it, check it by ear and
// with the measurements, and update goldenSha256 in the same commit, saying why.
#pragma once

namespace synth {

// SHA-256 of the music.wav that `player -wav` writes.
constexpr char goldenSha256[] = "ea0d756f26932c4b9a63e8d630b4e6295b1697427d658284e039598f41e1b452";

// SHA-256 of its opening, the PCM of the first goldenOpeningBlocks blocks (the bytes after the
// 44-byte header): renderers inside a test program are held to it. It changes with goldenSha256.
constexpr int goldenOpeningBlocks = 2200;
constexpr char goldenOpeningSha256[] =
    "aa1d7b98f2fade1aa572aae34abbd54f456ae6d45c57542f6024d4e51e9b0d7d";

} // namespace synth
