// Command-line parsing of the stems tool.
#include "tools/stems/stem_selection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace synth {

namespace {

// Channel numbers are read with this many digits at most; larger ones are refused anyway.
constexpr int channelDigits = 4;

} // namespace

bool readDecimal(const std::string& text, int maxDigits, int& value)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(maxDigits))
        return false;
    value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + (ch - '0');
    }
    return true;
}

bool parseChannelList(const std::string& text, int channelCount, std::vector<int>& channels,
                      std::string& error)
{
    channels.clear();
    if (text.empty()) {
        error = "empty channel list";
        return false;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        int first = 0;
        int last = 0;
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
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    return true;
}

std::string stemFileName(int channel)
{
    char name[16];
    std::snprintf(name, sizeof name, "stem-%02d.wav", channel);
    return name;
}

StemSelection parseStemArguments(const std::vector<std::string>& allArgs, int channelCount)
{
    StemSelection selection;
    std::vector<std::string> args = allArgs;
    if (!args.empty() && args[0] == "--seconds") {
        char* end = nullptr;
        selection.seconds = args.size() > 1 ? std::strtod(args[1].c_str(), &end) : 0;
        if (args.size() < 2 || end == args[1].c_str() || *end != '\0' || !(selection.seconds > 0)) {
            selection.error = "--seconds needs a positive number of seconds";
            return selection;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (!args.empty() && args[0] == "--mix") {
        if (args.size() != 3) {
            selection.error = "--mix takes a channel list and one output file";
            return selection;
        }
        StemOutput output;
        if (!parseChannelList(args[1], channelCount, output.channels, selection.error))
            return selection;
        output.path = args[2];
        selection.outputs.push_back(output);
        return selection;
    }

    std::string directory = ".";
    std::vector<int> chosen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o") {
            if (i + 1 == args.size()) {
                selection.error = "-o needs a directory";
                return selection;
            }
            directory = args[++i];
            continue;
        }
        std::vector<int> listed;
        if (!parseChannelList(args[i], channelCount, listed, selection.error))
            return selection;
        chosen.insert(chosen.end(), listed.begin(), listed.end());
    }
    if (chosen.empty())
        for (int c = 0; c < channelCount; ++c)
            chosen.push_back(c);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    for (int c : chosen)
        selection.outputs.push_back({{c}, directory + "/" + stemFileName(c)});
    return selection;
}

} // namespace synth
