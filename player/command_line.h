// Choosing the run mode from the command line.
#pragma once

namespace synth {

// True when the first argument begins with "-wav"; later arguments are never looked at.
bool wantsWavMode(int argc, const char* const* argv);

} // namespace synth
