// Settings the environment may give: a positive decimal integer and nothing else.
#pragma once

namespace synth {

// The value of `text` when it is a positive decimal integer, at most `cap` (larger values
// saturate there); 0 for anything else.
long parsePositiveSetting(const char* text, long cap);

} // namespace synth
