// The approved render of the piece: any change that alters a single sample of music.wav shows.
// When the piece or the engine changes the sound on purpose, render it, check it by ear and
// with the measurements, and update goldenSha256 in the same commit, saying why.
#pragma once

namespace synth {

// SHA-256 of the music.wav that `player -wav` writes.
constexpr char goldenSha256[] = "3e3cce81e9d6f279994a901988cdc511024a2420874bd8dabb1ab4936491149b";

// SHA-256 of its opening, the PCM of the first goldenOpeningBlocks blocks (the bytes after the
// 44-byte header): renderers inside a test program are held to it. It changes with goldenSha256.
constexpr int goldenOpeningBlocks = 2200;
constexpr char goldenOpeningSha256[] =
    "f9f3a578b460d53f096f71bb908bbed3595c0dbee0c4038235126e69cd15d70b";

} // namespace synth
