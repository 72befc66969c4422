// What the player says and returns when a song's patch asked for a module it may not create.
#pragma once

#include <optional>
#include <string>

namespace synth {

class Instrument;

struct PatchRefusalReport {
    std::string line; // for the error stream, ending in a newline
    int exitCode;
};

// The first refusal in channel order (of songChannelCount Instruments); empty when every
// module was created.
std::optional<PatchRefusalReport> firstPatchRefusal(const Instrument* const* instruments);

} // namespace synth
