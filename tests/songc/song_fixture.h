// Builds small songs in memory for the song compiler tests: channel 0 from a test's own text.
#pragma once

#include <map>
#include <string>

#include "tools/songc/song_compiler.h"

namespace synth {

// Channel 0 is "first.yaml"; channels 1..10 are minimal inline channels named c1..c10.
// firstOrder is the YAML list of channel 0's 18 order entries.
inline std::string songText(const std::string& firstOrder)
{
    std::string text = "tempo: 331\nrowsPerPosition: 256\nchannels:\n  - first.yaml\n";
    for (int c = 1; c < songChannelCount; ++c)
        text += "  - {name: c" + std::to_string(c) +
                ", settings: {voiceMode: 0, glideTime: 0, glideCurve: 0.5, retriggerVelocity: "
                "128, velocityMode: 1}, instrument: [{slot: 0, type: voiceBus}]}\n";
    text += "order:\n  first: " + firstOrder + "\n";
    for (int c = 1; c < songChannelCount; ++c)
        text += "  c" + std::to_string(c) +
                ": [--, --, --, --, --, --, --, --, --, --, --, --, --, --, --, --, --, --]\n";
    return text;
}

// Order list with `pattern` at position 0 and silence elsewhere.
inline std::string firstPositionOrder(const std::string& pattern)
{
    std::string list = "[" + pattern;
    for (int s = 1; s < songPositions; ++s)
        list += ", --";
    return list + "]";
}

inline CompileResult compileTexts(const std::map<std::string, std::string>& files)
{
    return compileSong("song.yaml", [&](const std::string& path) -> std::optional<std::string> {
        const auto found = files.find(path);
        if (found == files.end())
            return std::nullopt;
        return found->second;
    });
}

inline CompileResult compileFirst(const std::string& first, const std::string& firstOrder)
{
    return compileTexts({{"song.yaml", songText(firstOrder)}, {"first.yaml", first}});
}

} // namespace synth
