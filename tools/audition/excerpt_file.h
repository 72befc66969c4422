// Writing an excerpt into a WAV file instead of playing it.
#pragma once

#include <string>

#include "tools/audition/excerpt_renderer.h"

namespace synth {

// Renders `plan` (played once) into `path`, replacing it only when complete. Returns the exit
// status: 0, or 73/74 with a message on stderr.
int writeExcerptFile(const SongTables& song, const ExcerptPlan& plan, const std::string& path);

} // namespace synth
