// Text meters drawn with plain ASCII and the two most common terminal controls.
#include "tools/audition/level_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/console.h"
#include "platform/terminal_keys.h"

namespace synth {

namespace {

constexpr int meterCells = 30;
constexpr double meterFloorDb = -60.0; // the meter's left end; every cell is 2 dB
constexpr std::size_t newsShown = 3;

std::string meter(float peak)
{
    const double db = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : meterFloorDb;
    const int cells =
        std::clamp(static_cast<int>(std::lround((db - meterFloorDb) / -meterFloorDb * meterCells)),
                   0, meterCells);
    return std::string(static_cast<std::size_t>(cells), '#') +
           std::string(static_cast<std::size_t>(meterCells - cells), '.');
}

// One number in a printf pattern.
std::string format(const char* pattern, double value)
{
    char text[80];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// "-12.3" dB for a peak, "-inf" for silence.
std::string decibelText(float peak)
{
    if (peak <= 0.0f)
        return "-inf";
    return format("%.1f", 20.0 * std::log10(static_cast<double>(peak)));
}

} // namespace

namespace {

// A message of several lines as one.
std::string oneLine(const std::string& text)
{
    std::string line;
    for (char ch : text)
        if (ch == '\n') {
            if (!line.empty() && line.back() != ' ')
                line += "; ";
        } else if (ch != '\r') {
            line += ch;
        }
    while (!line.empty() && (line.back() == ' ' || line.back() == ';'))
        line.pop_back();
    return line;
}

} // namespace

std::vector<std::string> displayLines(const DisplayState& state, int columns)
{
    std::vector<std::string> lines{state.title};
    if (state.sounding) {
        const int minutes = static_cast<int>(state.pieceSeconds / 60.0);
        std::string where = "position " + std::to_string(state.position) + "  row " +
                            std::to_string(state.row) + "  " + std::to_string(minutes) +
                            format(":%04.1f", state.pieceSeconds - minutes * 60.0);
        if (state.pass > 0)
            where += "  pass " + std::to_string(state.pass + 1);
        lines.push_back(where);
    } else if (state.leadInTotal > 0) {
        std::string progress = "rendering up to the start: " +
                               std::to_string(state.leadInDone * 100 / state.leadInTotal) + "%";
        // The rest at the pace so far.
        if (state.leadInDone > 0 && state.leadInSeconds > 0)
            progress += format(", about %.0f s left",
                               state.leadInSeconds *
                                   static_cast<double>(state.leadInTotal - state.leadInDone) /
                                   static_cast<double>(state.leadInDone));
        lines.push_back(progress + format(" (%.1f s so far)", state.waitedSeconds));
    } else {
        lines.push_back(format("rendering up to the start ... %.1f s", state.waitedSeconds));
    }
    for (int c = 0; c < songChannelCount; ++c) {
        const float peak = state.channelPeaks[static_cast<std::size_t>(c)];
        char head[64];
        std::snprintf(head, sizeof head, "%2d %-9.9s ", c,
                      state.names[static_cast<std::size_t>(c)].c_str());
        std::string line = head + meter(peak);
        char level[32];
        std::snprintf(level, sizeof level, " %6s dB", decibelText(peak).c_str());
        line += level;
        if (peak >= 1.0f)
            line += " CLIP";
        if (!state.heard[static_cast<std::size_t>(c)])
            line += " (muted)";
        lines.push_back(line);
    }
    char head[64];
    std::snprintf(head, sizeof head, "   %-9s ", "out");
    char level[32];
    std::snprintf(level, sizeof level, " %6s dB", decibelText(state.mixPeak).c_str());
    lines.push_back(head + meter(state.mixPeak) + level + (state.mixPeak >= 1.0f ? " CLIP" : ""));
    const std::size_t first = state.news.size() > newsShown ? state.news.size() - newsShown : 0;
    for (std::size_t i = first; i < state.news.size(); ++i)
        lines.push_back(oneLine(state.news[i]));
    lines.push_back("q quits");
    if (columns > 0)
        for (std::string& line : lines)
            if (line.size() > static_cast<std::size_t>(columns))
                line.resize(static_cast<std::size_t>(columns));
    return lines;
}

void LevelDisplay::draw(const DisplayState& state)
{
    const int columns = outputTerminalColumns();
    // The last column is left free: a line that fills it would wrap on some terminals.
    const std::vector<std::string> lines = displayLines(state, columns > 1 ? columns - 1 : 0);
    std::string text;
    if (columns != drawnColumns && drawnLines > 0) {
        text += "\x1b[H\x1b[2J";
        drawnLines = 0;
    }
    drawnColumns = columns;
    // Back to the first line drawn last time; every line is cleared before it is written, and
    // lines left over from a longer screen are cleared below.
    if (drawnLines > 0)
        text += "\r\x1b[" + std::to_string(drawnLines) + "A";
    for (const std::string& line : lines)
        text += "\r\x1b[K" + line + "\n";
    text += "\x1b[J";
    drawnLines = static_cast<int>(lines.size());
    writeConsole(text.c_str());
}

} // namespace synth
