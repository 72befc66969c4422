// The approved render of the piece: any change that alters a single sample of music.wav shows.
// When the piece or the engine changes the sound on purpose, render it, check it by ear and
// with the measurements, and update goldenSha256 in the same commit, saying why.
#pragma once

namespace synth {

// SHA-256 of the music.wav that `player -wav` writes.
constexpr char goldenSha256[] = "6d2fe515a9f711a93ac7a935dee592aee43ebef5a713c310f343d0f788a14acb";

// SHA-256 of its opening, the PCM of the first goldenOpeningBlocks blocks (the bytes after the
// 44-byte header): renderers inside a test program are held to it. It changes with goldenSha256.
constexpr int goldenOpeningBlocks = 2200;
constexpr char goldenOpeningSha256[] =
    "e4b87ee99803570ac86fb4da216d44d19f634911f858a2f676a7dc621bac1531";

} // namespace synth
