// Command-line parsing of the stems tool.
#include "tools/stems/stem_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace synth {

namespace {

// Channel numbers are read with this many digits at most; larger ones are refused anyway.
constexpr int channelDigits = 4;

} // namespace

bool readDecimal(const std::string& text, int maxDigits, int& value)
{
    // Empty or overlong text is refused before any digit is read, so the length check alone bounds
    // the result; four digits keep it at most 9999.
    if (text.empty() || text.size() > static_cast<std::size_t>(maxDigits))
        return false;
    value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        // Leading zeros are accepted, so "007" yields 7.
        value = value * 10 + (ch - '0');
    }
    return true;
}

bool parseChannelList(const std::string& text, int channelCount, std::vector<int>& channels,
                      std::string& error)
{
    channels.clear();
    // Checked here because the loop would otherwise report the empty text as the malformed item
    // "''".
    if (text.empty()) {
        error = "empty channel list";
        return false;
    }
    std::size_t start = 0;
    // Using <= lets a trailing comma yield a final empty item, which then fails as malformed;
    // after the last item start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        // An npos from find is clamped to the end, so the last item runs to the end of the text.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        // A bare number is read twice and becomes the range n-n; "4-7-9" fails because "7-9" is
        // not a number, and "-3" fails on its empty first part.
        const bool ok =
            dash == std::string::npos
                ? readDecimal(item, channelDigits, first) && readDecimal(item, channelDigits, last)
                : readDecimal(item.substr(0, dash), channelDigits, first) &&
                      readDecimal(item.substr(dash + 1), channelDigits, last);
        if (!ok) {
            error = "'" + item + "' is not a channel or a range of channels (like 4 or 4-7)";
            return false;
        }
        if (first > last) {
            error = "'" + item + "' runs backwards";
            return false;
        }
        // Testing only last is enough because first <= last is already enforced.
        if (last >= channelCount) {
            error = "channel " + std::to_string(last) +
                    " does not exist (the piece has channels 0-" +
                    std::to_string(channelCount - 1) + ")";
            return false;
        }
        for (int c = first; c <= last; ++c)
            channels.push_back(c);
        start = comma + 1;
    }
    // Overlapping items collapse, so "4-7,5" gives 4, 5, 6, 7.
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    return true;
}

std::string stemFileName(int channel)
{
    char name[16];
    // %02d pads but never truncates: 4 gives stem-04.wav and 123 gives stem-123.wav.
    std::snprintf(name, sizeof name, "stem-%02d.wav", channel);
    return name;
}

namespace {

// "12.5" for 12.5; enough digits for a length in seconds, without a trail of zeros.
std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    std::string shown = text;
    // "%.2f" always prints a point, so stripping stops there: 3.0 goes "3.00", "3.", then "3".
    while (shown.back() == '0')
        shown.pop_back();
    if (shown.back() == '.')
        shown.pop_back();
    return shown;
}

} // namespace

StemSelection parseStemArguments(const std::vector<std::string>& args, int channelCount,
                                 double pieceSeconds)
{
    StemSelection selection;
    // Every failure returns no outputs and a non-empty error.
    auto fail = [&selection](const std::string& message) {
        selection.outputs.clear();
        selection.error = message;
        return selection;
    };
    std::string directory = ".";
    bool directoryGiven = false;
    bool mixGiven = false;
    std::vector<int> chosen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The bool for -o or --seconds converts to 1; any other word needs no following values.
        const std::size_t valuesNeeded = arg == "--mix" ? 2 : arg == "-o" || arg == "--seconds";
        // Counts the words after this one; for args {"-o"} none remain, fewer than 1, so it fails
        // before args[++i] could read past the end.
        if (args.size() - 1 - i < valuesNeeded)
            return fail(arg == "--mix" ? "--mix takes a channel list and one output file"
                        : arg == "-o"  ? "-o needs a directory"
                                       : "--seconds needs a number of seconds");
        if (arg == "--seconds") {
            const std::string& text = args[++i];
            char* end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            // The negated comparison also rejects NaN; the end checks refuse text with no number
            // or with trailing characters such as "5s".
            if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || !(seconds > 0))
                return fail("--seconds needs a finite positive number of seconds, not '" + text +
                            "'");
            if (seconds > pieceSeconds)
                return fail("--seconds " + text + " is longer than the piece, which lasts " +
                            secondsText(pieceSeconds) + " seconds (leave --seconds out for all)");
            // A repeated --seconds, like a repeated -o, overrides the earlier value.
            selection.seconds = seconds;
        } else if (arg == "-o") {
            directory = args[++i];
            directoryGiven = true;
        } else if (arg == "--mix") {
            if (mixGiven)
                return fail("--mix is given twice; it writes one file");
            mixGiven = true;
            StemOutput output;
            if (!parseChannelList(args[i + 1], channelCount, output.channels, selection.error))
                return fail(selection.error);
            output.path = args[i + 2];
            selection.outputs.push_back(output);
            // Skips the list and the path so they are not read again as channel lists.
            i += 2;
        } else if (arg.size() > 1 && arg[0] == '-' && (arg[1] < '0' || arg[1] > '9')) {
            return fail("unknown option '" + arg + "'");
        } else {
            std::vector<int> listed;
            if (!parseChannelList(arg, channelCount, listed, selection.error))
                return fail(selection.error);
            chosen.insert(chosen.end(), listed.begin(), listed.end());
        }
    }
    if (mixGiven) {
        // Checked only after every word is read, so -o or a list given before --mix is refused
        // too.
        if (directoryGiven || !chosen.empty())
            return fail("--mix writes one file; it takes no -o and no other channel list");
        return selection;
    }
    if (chosen.empty())
        for (int c = 0; c < channelCount; ++c)
            chosen.push_back(c);
    std::sort(chosen.begin(), chosen.end());
    // Lists from separate words merge, so "0-3" and "2" give channels 0 to 3 once each.
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    // Without -o, folder stays empty while the paths still use ".".
    if (directoryGiven)
        selection.folder = directory;
    for (int c : chosen)
        selection.outputs.push_back({{c}, directory + "/" + stemFileName(c)});
    return selection;
}

} // namespace synth
