// The six-line banner printed before anything else happens.
#pragma once

namespace synth {

// Line 1 the piece and its author, line 2 the occasion and year, lines 3 and 4
// empty, line 5 the engine, line 6 empty.
extern const char banner[];

} // namespace synth
