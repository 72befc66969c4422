// Run-mode selection.
#include "player/command_line.h"

#include <cstring>

namespace synth {

// The argc check comes first, so a missing argv[1] is never read.
bool wantsWavMode(int argc, const char* const* argv)
{
    // With a length of 4, strncmp also accepts longer arguments such as "-wavfile".
    return argc >= 2 && std::strncmp(argv[1], "-wav", 4) == 0;
}

} // namespace synth
