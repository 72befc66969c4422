// How many threads render the channels: the machine's cores unless PLAYER_THREADS says otherwise.
#pragma once

#include <string>

namespace synth {

// PLAYER_THREADS's value, or null when unset, against the machine's core count (0 when
// unknown). A positive decimal integer wins; anything else is ignored and `warning` receives
// one line saying so. More threads than channels would only wait, so the result is at most the
// channel count, and at least 1; a setting above that count also gets a line in `warning`.
// The warning names `program`.
int chooseRenderThreads(const char* setting, unsigned hardwareThreads, std::string& warning,
                        const char* program = "player");

// chooseRenderThreads for this process; the warning, if any, goes to stderr once.
int renderThreadsFromEnvironment(const char* program = "player");

} // namespace synth
