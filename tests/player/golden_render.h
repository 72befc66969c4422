// The approved render of the piece: any change that alters a single sample of music.wav shows.
// When the piece or the engine changes the sound on purpose, render it, check it by ear and
// with the measurements, and update goldenSha256 in the same commit, saying why.
#pragma once

namespace synth {

// SHA-256 of the music.wav that `player -wav` writes.
constexpr char goldenSha256[] = "c34a18e258eeee6d32d35be7b42b40f37d3af6969b18ae499443ee38ae809d67";

} // namespace synth
