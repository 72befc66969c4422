// The approved render of the piece: any change that alters a single sample of music.wav shows.
// When the piece or the engine changes the sound on purpose, render it, check it by ear and
// with the measurements, and update goldenSha256 in the same commit, saying why.
#pragma once

namespace synth {

// SHA-256 of the music.wav that `player -wav` writes.
constexpr char goldenSha256[] = "cd4d928648d75f7e92da50ca9066aceb4420c9ccfc0cd6fc9bc9c2a9a7fada27";

} // namespace synth
