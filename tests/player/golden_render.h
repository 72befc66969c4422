// The approved render of the piece: any change that alters a single sample of music.wav shows.
// When the piece or the engine changes the sound on purpose, render it, check it by ear and
// with the measurements, and update goldenSha256 in the same commit, saying why.
#pragma once

namespace synth {

// SHA-256 of the music.wav that `player -wav` writes.
constexpr char goldenSha256[] = "3e3cce81e9d6f279994a901988cdc511024a2420874bd8dabb1ab4936491149b";

} // namespace synth
