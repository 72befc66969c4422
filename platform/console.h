// Console text: the fixed program output on stdout, progress and errors on stderr.
#pragma once

namespace synth {

// Writes the whole NUL-terminated text to standard output; the result is not looked at.
void writeConsole(const char* text);

// True when standard error is a terminal, so progress lines may be drawn there.
bool errorStreamIsTerminal();

// True when standard output is a terminal, so a display may be redrawn there in place.
bool outputStreamIsTerminal();

// Writes the text to standard error unbuffered.
void writeError(const char* text);

} // namespace synth
