// What a rendering process is asked to do, in the byte form that travels down its pipe: the
// compiled song and the excerpt plan.
#pragma once

#include <string>

#include "tools/audition/excerpt_renderer.h"
#include "tools/songc/compiled_song.h"

namespace synth {

struct EngineRequest {
    CompiledSong song;
    ExcerptPlan plan;
};

std::string encodeRequest(const EngineRequest& request);

// False when `bytes` is not a whole request as encodeRequest writes it.
bool decodeRequest(const std::string& bytes, EngineRequest& request);

} // namespace synth
