// Command-line parsing of the audition tool.
#include "tools/audition/audition_options.h"

#include <algorithm>

#include "player/song_tables.h"
#include "tools/audition/excerpt_renderer.h"
#include "tools/stems/stem_selection.h"

namespace synth {

namespace {

// Order positions and minutes are read with this many digits at most; larger ones are refused.
constexpr int positionDigits = 3;
// Seconds in a minute, used both to reject an ss of 60 or more and to turn m:ss into seconds.
constexpr int secondsPerMinute = 60;

} // namespace

// Builds the fixed help text, then, when names are given, appends every channel as its number and
// name, separated by commas and ended by a newline.
std::string auditionUsage(const std::array<std::string, songChannelCount>* names)
{
    std::string text =
        "usage: audition SONG.yaml [options]\n"
        "  --from P      start at order position P (0-17, or a time m:ss, which starts the\n"
        "                position it falls in; default 0)\n"
        "  --to P        end after position P (default: the last, or P of --from with --loop)\n"
        "  --loop        play the positions again and again\n"
        "  --cold        start the engine fresh at --from instead of rendering up to it\n"
        "  --solo LIST   only these channels, like 0,4-7 or lead,kick; only they are rendered\n"
        "  --mute LIST   all but these channels\n"
        "  --watch       pick up every saved change to the song files\n"
        "  --wav FILE    write a WAV file instead of playing\n"
        "keys while playing: q quits\n"
        "meters: each channel's peak in the block being heard, full scale at the right end;\n"
        "  a channel left out by --solo or --mute is not rendered and shows no meter\n"
        "exit codes: 0 played or written, 1 no sound device, 2 usage, 65 the song cannot be\n"
        "  read or has an error, 70 the renderer failed, 71 out of memory, 73 the WAV file\n"
        "  cannot be made, 74 writing or the sound device failed\n";
    // Without names (before a song is read) the text stops at the exit codes.
    if (names != nullptr) {
        text += "channels of this song:";
        for (int c = 0; c < songChannelCount; ++c) {
            text += ' ';
            text += std::to_string(c);
            text += ' ';
            text += (*names)[static_cast<std::size_t>(c)];
            // A comma after each channel but the last, which ends the line instead.
            text += c + 1 < songChannelCount ? ',' : '\n';
        }
    }
    return text;
}

namespace {

// m:ss as the position that time falls in; false for anything else or a time past the piece.
bool readTime(const std::string& text, int& position)
{
    // Only the first colon counts, so "1:2:3" fails the two-digit check on the seconds.
    const std::size_t colon = text.find(':');
    int minutes = 0;
    int seconds = 0;
    // Exactly two characters must follow the colon: "1:05" passes, "1:5" and "1:005" do not.
    if (colon == std::string::npos || text.size() - colon != 3 ||
        !readDecimal(text.substr(0, colon), positionDigits, minutes) ||
        !readDecimal(text.substr(colon + 1), 2, seconds) || seconds >= secondsPerMinute)
        return false;
    // The product is formed in int before widening; with at most three minute digits it stays
    // small. Example: "1:05" gives 65 seconds times sampleRateHz frames.
    const int64_t frame = static_cast<int64_t>(minutes * secondsPerMinute + seconds) * sampleRateHz;
    const PositionBlocks& starts = positionBlocks();
    // starts[songPositions] is the block where the piece ends, so a time at or past that end is
    // refused.
    if (frame >= static_cast<int64_t>(starts[songPositions]) * blockFrames)
        return false;
    // Advances while the next position starts at or before the frame, leaving the position whose
    // span holds it; the check above guarantees the loop stops before songPositions.
    position = 0;
    while (static_cast<int64_t>(starts[static_cast<std::size_t>(position + 1)]) * blockFrames <=
           frame)
        ++position;
    return true;
}

// ASCII letters only; other bytes pass through unchanged, so names are matched case-insensitively
// only in ASCII.
std::string lowerCase(std::string text)
{
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// Splits the list at commas; each item is a channel name or else whatever parseChannelList
// accepts. Results are appended in list order, duplicates kept.
bool readChannels(const std::string& list, const std::array<std::string, songChannelCount>& names,
                  std::vector<int>& channels, std::string& problem)
{
    channels.clear();
    std::size_t start = 0;
    // Using <= lets a trailing comma or an empty list produce one last empty item.
    while (start <= list.size()) {
        // Without another comma the item runs to the end of the list.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string item = list.substr(start, comma - start);
        start = comma + 1;
        int named = -1;
        // Every channel is compared, so when two share a name the later one wins. An empty item
        // never matches a name.
        for (int c = 0; c < songChannelCount; ++c)
            if (!item.empty() && lowerCase(item) == lowerCase(names[static_cast<std::size_t>(c)]))
                named = c;
        if (named >= 0) {
            channels.push_back(named);
            continue;
        }
        std::vector<int> numbered;
        if (!parseChannelList(item, songChannelCount, numbered, problem)) {
            // An item starting with a non-digit gets a clearer message than parseChannelList's;
            // for others its own problem text is kept.
            if (!item.empty() && (item[0] < '0' || item[0] > '9'))
                problem = "'" + item + "' is neither a channel of the song nor a number";
            return false;
        }
        channels.insert(channels.end(), numbered.begin(), numbered.end());
    }
    return true;
}

} // namespace

// Heard channels are the solo list (or all channels without one), sorted and made unique, minus
// every muted channel. Example: solo "0,4-7" with mute "5" leaves 0, 4, 6 and 7.
bool chooseChannels(AuditionOptions& options,
                    const std::array<std::string, songChannelCount>& names)
{
    std::vector<int> solo;
    std::vector<int> mute;
    std::string problem;
    if (!options.soloList.empty() && !readChannels(options.soloList, names, solo, problem)) {
        options.error = "--solo: " + problem;
        return false;
    }
    if (!options.muteList.empty() && !readChannels(options.muteList, names, mute, problem)) {
        options.error = "--mute: " + problem;
        return false;
    }
    std::vector<int> heard = solo;
    if (heard.empty())
        for (int c = 0; c < songChannelCount; ++c)
            heard.push_back(c);
    // Sorting before unique is required because unique only drops adjacent repeats.
    std::ranges::sort(heard);
    heard.erase(std::unique(heard.begin(), heard.end()), heard.end());
    std::erase_if(heard, [&mute](int c) { return std::ranges::count(mute, c) > 0; });
    if (heard.empty()) {
        options.error = "no channel is left to hear";
        return false;
    }
    // Hearing every channel is stored as an empty list, the mix, not as the full list.
    options.channels.clear();
    if (static_cast<int>(heard.size()) < songChannelCount)
        options.channels = heard;
    return true;
}

// Reads the arguments in one pass, then fills defaults and checks combinations; the first problem
// found is returned in options.error.
AuditionOptions parseAuditionArguments(const std::vector<std::string>& args)
{
    AuditionOptions options;
    bool toGiven = false;
    // Returns a copy of the options with the error set, so each caller can return it directly.
    auto fail = [&options](const std::string& message) {
        options.error = message;
        return options;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool takesValue = arg == "--from" || arg == "--to" || arg == "--solo" ||
                                arg == "--mute" || arg == "--wav";
        // Checked before the value is consumed, so ++i below never reads past the end.
        if (takesValue && i + 1 == args.size())
            return fail(arg + " needs a value");
        if (arg == "--from" || arg == "--to") {
            int position = 0;
            const std::string& text = args[++i];
            // A plain number is tried first; readTime only runs when that fails or is out of
            // range.
            if ((!readDecimal(text, positionDigits, position) || position >= songPositions) &&
                !readTime(text, position))
                return fail(arg + " " + text + ": order positions are 0-" +
                            std::to_string(songPositions - 1) +
                            ", or a time m:ss within the piece");
            (arg == "--from" ? options.from : options.to) = position;
            // Remembered because a later default of --to depends on whether it was given at all.
            toGiven = toGiven || arg == "--to";
        } else if (arg == "--solo" || arg == "--mute") {
            const std::string& list = args[++i];
            if (list.empty())
                return fail(arg + ": empty channel list");
            std::string& kept = arg == "--solo" ? options.soloList : options.muteList;
            // Repeated --solo or --mute options are joined with commas into one list.
            if (!kept.empty())
                kept += ',';
            kept += list;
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
    // Example: --from 3 --loop without --to loops position 3 alone; without --loop it plays from 3
    // to the last position.
    if (!toGiven)
        options.to = options.loop ? options.from : songPositions - 1;
    if (options.from > options.to)
        return fail("--from " + std::to_string(options.from) + " comes after --to " +
                    std::to_string(options.to));
    // When both --loop and --watch are given the message names --loop.
    if (!options.wavPath.empty() && (options.loop || options.watch))
        return fail(std::string("--wav writes the positions once; it cannot be combined with ") +
                    (options.loop ? "--loop" : "--watch"));

    return options;
}

} // namespace synth
