// Command-line parsing of the audition tool.
#include "tools/audition/audition_options.h"

#include <algorithm>

#include "player/song_tables.h"
#include "tools/stems/stem_selection.h"

namespace synth {

namespace {

// Order positions are read with this many digits at most; larger ones are refused anyway.
constexpr int positionDigits = 3;

} // namespace

const char* auditionUsage()
{
    return "usage: audition SONG.yaml [options]\n"
           "  --from P      start at order position P (0-17; default 0)\n"
           "  --to P        end after position P (default: the last, or P of --from with --loop)\n"
           "  --loop        play the positions again and again\n"
           "  --cold        start the engine fresh at --from instead of rendering up to it\n"
           "  --solo LIST   only these channels, like 0,4-7\n"
           "  --mute LIST   all but these channels\n"
           "  --watch       pick up every saved change to the song files\n"
           "  --wav FILE    write a WAV file instead of playing\n"
           "keys while playing: q quits\n";
}

AuditionOptions parseAuditionArguments(const std::vector<std::string>& args)
{
    AuditionOptions options;
    bool toGiven = false;
    std::vector<int> solo;
    std::vector<int> mute;
    auto fail = [&options](const std::string& message) {
        options.error = message;
        return options;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--from" || arg == "--to" || arg == "--solo" ||
                                arg == "--mute" || arg == "--wav";
        if (takesValue && i + 1 == args.size())
            return fail(arg + " needs a value");
        if (arg == "--from" || arg == "--to") {
            int position = 0;
            const std::string& text = args[++i];
            if (!readDecimal(text, positionDigits, position) || position >= songPositions)
                return fail(arg + " " + text + ": order positions are 0-" +
                            std::to_string(songPositions - 1));
            (arg == "--from" ? options.from : options.to) = position;
            toGiven = toGiven || arg == "--to";
        } else if (arg == "--solo" || arg == "--mute") {
            std::string problem;
            if (!parseChannelList(args[++i], songChannelCount, arg == "--solo" ? solo : mute,
                                  problem))
                return fail(arg + ": " + problem);
        } else if (arg == "--wav") {
            options.wavPath = args[++i];
            if (options.wavPath.empty())
                return fail("--wav needs a file name");
        } else if (arg == "--loop") {
            options.loop = true;
        } else if (arg == "--cold") {
            options.cold = true;
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option '" + arg + "'");
        } else if (!options.songPath.empty()) {
            return fail("one song at a time ('" + options.songPath + "' and '" + arg + "')");
        } else {
            options.songPath = arg;
        }
    }
    if (options.songPath.empty())
        return fail("no song file given");
    if (!toGiven)
        options.to = options.loop ? options.from : songPositions - 1;
    if (options.from > options.to)
        return fail("--from " + std::to_string(options.from) + " comes after --to " +
                    std::to_string(options.to));
    if (!options.wavPath.empty() && (options.loop || options.watch))
        return fail(std::string("--wav writes the positions once; it cannot be combined with ") +
                    (options.loop ? "--loop" : "--watch"));

    std::vector<int> heard = solo;
    if (heard.empty())
        for (int c = 0; c < songChannelCount; ++c)
            heard.push_back(c);
    std::erase_if(heard, [&mute](int c) { return std::ranges::count(mute, c) > 0; });
    if (heard.empty())
        return fail("no channel is left to hear");
    if (static_cast<int>(heard.size()) < songChannelCount)
        options.channels = heard;
    return options;
}

} // namespace synth
