// What a rendering process is asked to do, in the byte form that travels down its pipe: the
// compiled song and the excerpt plan.
#pragma once

#include <string>
#include <vector>

#include "tools/audition/excerpt_renderer.h"
#include "tools/songc/compiled_song.h"

namespace synth {

struct EngineRequest {
    CompiledSong song;
    ExcerptPlan plan;
    // When not empty, nothing is played: the process renders the song on one thread and leaves
    // a copy of itself waiting at the start of every position up to plan.to, listening at
    // "FOLDER/POSITION", for a later version of the song to go on from.
    std::string snapshotFolder;
    // For a copy that goes on: channels whose patch differs, built anew and rendered alone up to
    // where the copy waited, with every later channel whose buffer seeds that moves.
    std::vector<int> rebuiltChannels;
};

std::string encodeRequest(const EngineRequest& request);

// False, with `problem` saying why in one line, when `bytes` is not a whole request as
// encodeRequest writes it, asks for more threads than there are channels, or carries tables that
// the player's own check of its embedded song (songTablesProblem) would refuse.
bool decodeRequest(const std::string& bytes, EngineRequest& request, std::string& problem);

} // namespace synth
