// The approved render of the piece: any change that alters a single sample of music.wav shows.
// When the piece or the engine changes the sound on purpose, render it, check it by ear and
// with the measurements, and update goldenSha256 in the same commit, saying why.
#pragma once

namespace synth {

// SHA-256 of the music.wav that `player -wav` writes.
constexpr char goldenSha256[] = "a7a59aa3b99482ffb88c58bf93013137868e71c3ac9a40f046350a713f306406";

// SHA-256 of its opening, the PCM of the first goldenOpeningBlocks blocks (the bytes after the
// 44-byte header): renderers inside a test program are held to it. It changes with goldenSha256.
constexpr int goldenOpeningBlocks = 2200;
constexpr char goldenOpeningSha256[] =
    "0ccfaf57e725f3f3298f6cb4f0b28987125845bd4856f94714d8642254374090";

} // namespace synth
