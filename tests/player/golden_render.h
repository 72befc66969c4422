// The approved render of the piece: any change that alters a single sample of music.wav shows.
// When the piece or the engine changes the sound on purpose, render it, check it by ear and
// with the measurements, and update goldenSha256 in the same commit, saying why.
#pragma once

namespace synth {

// SHA-256 of the music.wav that `player -wav` writes.
constexpr char goldenSha256[] = "0a91675f9300c4e6ccde6d820f0c5a40a21b28ea458fb7dd31935d496e9834a8";

// SHA-256 of its opening, the PCM of the first goldenOpeningBlocks blocks (the bytes after the
// 44-byte header): renderers inside a test program are held to it. It changes with goldenSha256.
constexpr int goldenOpeningBlocks = 2200;
constexpr char goldenOpeningSha256[] =
    "d2a85d455a31ebbee29e8e3bc3c2e70bcc820c3453793c0ae821359de8415779";

} // namespace synth
