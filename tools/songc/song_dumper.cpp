// Reads the song tables the way the player does and writes them out as one song source file.
#include "tools/songc/song_dumper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "framework/patch_command.h"
#include "framework/song_format.h"
#include "modules/module_registry.h"
#include "tools/songc/module_catalogue.h"
#include "tools/songc/nearest_rounding.h"

namespace synth {

namespace {

constexpr int semitonesPerOctave = 12;
// Indexed directly by patch target number, so its order has to follow the target numbering that
// readPatches, changeTarget, routeTarget and dump all index it with.
constexpr const char* graphKeys[] = {"voice", "instrument", "control"};

// Thrown by fail and caught only in dumpSong, which turns the message into DumpResult::error, so
// any check anywhere in the dump abandons the whole text.
struct DumpFailure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message)
{
    throw DumpFailure{message};
}

// Refuses NaN and infinities through fail, so such a value stops the whole dump instead of being
// printed. The 32-byte buffer holds any "%.9g" rendering of a float: a sign, nine digits, a point
// and a three-digit exponent.
std::string decimal(float value)
{
    if (!std::isfinite(value))
        fail("a table holds a value that is not a finite number");
    char text[32];
    // Nine significant digits bring every float back to the same bits.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Octave numbering starts at -1 for note 0. For example, note 61 gives names[61 % 12] = "C#" and
// 61 / 12 - 1 = 4, so "C#4"; note 0 gives "C--1".
std::string noteName(int note)
{
    static constexpr const char* names[] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                            "F#", "G-", "G#", "A-", "A#", "B-"};
    return std::string(names[note % semitonesPerOctave]) +
           std::to_string(note / semitonesPerOctave - 1);
}

// One patch record as read back. parameters[i] holds parameter number i + 1, and routes is filled
// only for control records.
struct DumpModule {
    int target = 0;
    int slot = 0;
    const ModuleDescriptor* kind = nullptr;
    std::vector<float> parameters;
    std::vector<Connection> connections;
    std::vector<SongRouting> routes;
};

// settings takes the values of the channel's single settings record; patterns stays empty until
// dump assigns each pattern number to one channel.
struct DumpChannel {
    std::string name;
    std::vector<DumpModule> modules;
    std::vector<float> settings;
    std::vector<int> patterns; // pattern numbers this channel's section defines

    // A linear search that returns the first module with this target and slot, or nullptr. Whether
    // a change or route resolves in a channel rests on this lookup.
    const DumpModule* find(int target, int slot) const
    {
        for (const DumpModule& module : modules)
            if (module.target == target && module.slot == slot)
                return &module;
        return nullptr;
    }
};

// row is absolute within the pattern, summed from the per-event deltas. The note fields are
// meaningful only when isNote is set, change only otherwise.
struct DumpEvent {
    long row = 0;
    bool isNote = false;
    int note = 0;
    int velocity = 0;
    int length = 0;
    SongParameterChange change{};
};

// Takes table entries in order, failing instead of reading past the end.
template <typename T> class Cursor {
public:
    // Keeps a reference to the table, so the CompiledSong must outlive the cursor.
    Cursor(const std::vector<T>& table, const char* name) : table(table), name(name) {}
    const T& next()
    {
        if (position >= table.size())
            fail(std::string("the ") + name + " table ends before the records that use it");
        return table[position++];
    }
    // Checked after every record has been read: a cursor that is not finished means table entries
    // no record claimed.
    bool finished() const { return position == table.size(); }

private:
    const std::vector<T>& table;
    const char* name;
    std::size_t position = 0;
};

// Walks channels, then targets, then records, taking the counts from patchRecordCounts. Each
// record consumes its connections, then its parameter values, then (control only) its routings
// from shared cursors. The tables must therefore be laid out in exactly this interleaved order, or
// values land in the wrong modules.
std::vector<DumpChannel> readPatches(const CompiledSong& song)
{
    std::vector<DumpChannel> channels(songChannelCount);
    Cursor<PatchRecord> records(song.patchRecords, "patch record");
    Cursor<float> values(song.parameterValues, "parameter value");
    Cursor<Connection> connections(song.connections, "connection");
    Cursor<SongRouting> routings(song.routings, "routing");
    for (int c = 0; c < songChannelCount; ++c) {
        DumpChannel& channel = channels[c];
        channel.name = "ch" + std::to_string(c);
        for (int target = 0; target < patchTargets; ++target) {
            // Counts are stored channel-major: channel c's counts start at c * patchTargets, one
            // per target.
            const int count = song.patchRecordCounts[c * patchTargets + target];
            // The source form has exactly one settings map per channel, so a channel with zero or
            // two settings records could not be written back.
            if (target == targetInstrumentSettings && count != 1)
                fail("channel " + std::to_string(c) + " has " + std::to_string(count) +
                     " settings records; the source form has exactly one");
            for (int r = 0; r < count; ++r) {
                const PatchRecord& record = records.next();
                DumpModule module;
                module.target = target;
                module.slot = record.slot;
                for (int k = 0; k < record.connectionCount; ++k)
                    module.connections.push_back(connections.next());
                for (int k = 0; k < record.parameterCount; ++k)
                    module.parameters.push_back(values.next());
                if (target == targetControl)
                    for (int k = 0; k < record.routeCount; ++k)
                        module.routes.push_back(routings.next());
                // A settings record must look like what a settings map compiles to: slot 0, no
                // module type, one value per instrument setting and no wires. Its values become
                // channel.settings, and continue keeps it out of channel.modules.
                if (target == targetInstrumentSettings) {
                    if (record.slot != 0 || record.type != noModuleType ||
                        record.parameterCount != instrumentSettings().size() ||
                        record.connectionCount != 0)
                        fail("channel " + std::to_string(c) +
                             ": the settings record must be slot 0, no module, five values");
                    channel.settings = module.parameters;
                    continue;
                }
                // An unknown or missing type fails here because writeModule prints kind->name and
                // looks parameters up through kind without further checks.
                module.kind = moduleDescriptorByType(record.type);
                if (record.type == noModuleType || module.kind == nullptr)
                    fail("channel " + std::to_string(c) + ": a record in slot " +
                         std::to_string(record.slot) + " creates no known module type (" +
                         std::to_string(record.type) + ")");
                // Every stored index must map to a named parameter, since writeModule dereferences
                // parameterByNumber(i + 1) unchecked.
                for (int k = 1; k <= record.parameterCount; ++k)
                    if (module.kind->parameterByNumber(k) == nullptr)
                        fail("channel " + std::to_string(c) + ": a " +
                             std::string(module.kind->name) + " has no parameter " +
                             std::to_string(k));
                channel.modules.push_back(module);
            }
        }
    }
    // Leftover entries are data the source form cannot produce, so the dump would not compile back
    // to the same tables.
    if (!records.finished() || !values.finished() || !connections.finished() ||
        !routings.finished())
        fail("the patch tables hold entries that no record uses");
    return channels;
}

// Event codes are read in order across all patterns, each pattern taking patternEventCounts[p] of
// them. A code below firstParameterCode is a note whose value is the row delta, and it takes the
// next entry of each note table. Any other code is a change with delta x - firstParameterCode. For
// example, the codes 0, 3, firstParameterCode + 2 give a note at row 0, a note at row 3 and a
// change at row 5.
std::vector<std::vector<DumpEvent>> readPatterns(const CompiledSong& song)
{
    std::vector<std::vector<DumpEvent>> patterns(maxPatterns);
    // These three indices run on across patterns, because all patterns share the same tables in
    // order.
    std::size_t code = 0;
    std::size_t note = 0;
    std::size_t change = 0;
    for (int p = 0; p < maxPatterns; ++p) {
        // Rows restart in every pattern, since each delta is relative to the previous event of the
        // same pattern.
        long row = 0;
        for (uint32_t e = 0; e < song.patternEventCounts[p]; ++e, ++code) {
            if (code >= song.eventCodes.size())
                fail("the event codes end before the pattern counts say");
            DumpEvent event;
            const int x = song.eventCodes[code];
            if (x < firstParameterCode) {
                // The three note tables are indexed together, so all three must still have an
                // entry.
                if (note >= song.noteNumbers.size() || note >= song.noteVelocities.size() ||
                    note >= song.noteLengths.size())
                    fail("the note tables end before the event codes say");
                row += x;
                event.isNote = true;
                event.note = song.noteNumbers[note];
                event.velocity = song.noteVelocities[note];
                event.length = song.noteLengths[note];
                ++note;
            } else {
                if (change >= song.parameterChanges.size())
                    fail("the parameter changes end before the event codes say");
                row += x - firstParameterCode;
                event.change = song.parameterChanges[change++];
            }
            event.row = row;
            patterns[p].push_back(event);
        }
    }
    // Codes remaining after the last pattern's count belong to no pattern.
    if (code != song.eventCodes.size())
        fail("event codes beyond the last pattern");
    return patterns;
}

// The readable name of a parameter id within a channel, or empty when it names nothing there.
std::string changeTarget(const DumpChannel& channel, int32_t paramId)
{
    // A negative id names nothing; the caller treats the empty result as "not in this channel".
    if (paramId < 0)
        return {};
    const int target = paramIdTarget(paramId);
    const int local = paramIdLocal(paramId);
    const int slot = localIdSlot(local);
    // A change's id ends in 0; any other last digit names no parameter.
    if (localIdDigits(local) % paramIdNumberScale != 0)
        return {};
    const int numberOf = localIdNumber(local);
    // A settings parameter matches only in slot 0 and by its descriptor number, giving for example
    // "settings." followed by that setting's name.
    if (target == targetInstrumentSettings) {
        for (const ParameterDescriptor& info : instrumentSettings())
            if (slot == 0 && info.number == numberOf)
                return "settings." + std::string(info.name);
        return {};
    }
    // Targets past control have no graph key, so such an id cannot be written.
    if (target > targetControl)
        return {};
    // The module must exist in this channel, which is how dump decides whether a pattern's changes
    // fit a channel.
    const DumpModule* module = channel.find(target, slot);
    if (module == nullptr)
        return {};
    const ParameterDescriptor* info = module->kind->parameterByNumber(numberOf);
    if (info == nullptr)
        return {};
    // For example, a change to parameter name of slot 3 on target 1 reads "instrument.3.name".
    return std::string(graphKeys[target]) + "." + std::to_string(slot) + "." +
           std::string(info->name);
}

// Unlike changeTarget, this fails rather than returning empty. A route must name a voice-audio or
// instrument-audio module of the same channel and one of its modulation inputs; otherwise the
// source form has no way to write it.
std::string routeTarget(const DumpChannel& channel, int32_t targetParam)
{
    const int target = paramIdTarget(targetParam);
    const int slot = paramIdSlot(targetParam);
    const DumpModule* module = target == targetVoiceAudio || target == targetInstrumentAudio
                                   ? channel.find(target, slot)
                                   : nullptr;
    const RouteInputDescriptor* input =
        module != nullptr ? module->kind->routeInputByNumber(routeIdNumber(targetParam)) : nullptr;
    if (input == nullptr)
        fail(channel.name + ": route target " + std::to_string(targetParam) +
             " names no modulation input");
    return std::string(graphKeys[target]) + "." + std::to_string(slot) + "." +
           std::string(input->name);
}

// Writes one flow-mapping line and leaves out the inputs, params and routes keys when they are
// empty. A wire prints "port: slot" and adds ".output" only for a nonzero output: port 1 from slot
// 4 output 2 reads "1: 4.2", and output 0 reads "1: 4".
void writeModule(std::string& out, const DumpChannel& channel, const DumpModule& module)
{
    out += "      - {slot: " + std::to_string(module.slot) +
           ", type: " + std::string(module.kind->name);
    if (!module.connections.empty()) {
        out += ", inputs: {";
        for (std::size_t i = 0; i < module.connections.size(); ++i) {
            const Connection& wire = module.connections[i];
            out += (i ? ", " : "") + std::to_string(wire.port) + ": " +
                   std::to_string(wire.sourceSlot);
            if (wire.sourceOutput != 0) {
                out += '.';
                out += std::to_string(wire.sourceOutput);
            }
        }
        out += "}";
    }
    if (!module.parameters.empty()) {
        out += ", params: {";
        for (std::size_t i = 0; i < module.parameters.size(); ++i)
            out += (i ? ", " : "") +
                   std::string(module.kind->parameterByNumber(static_cast<int>(i) + 1)->name) +
                   ": " + decimal(module.parameters[i]);
        out += "}";
    }
    if (!module.routes.empty()) {
        out += ", routes: [";
        for (std::size_t i = 0; i < module.routes.size(); ++i)
            out += std::string(i ? ", " : "") +
                   "{to: " + routeTarget(channel, module.routes[i].targetParam) +
                   ", amount: " + decimal(module.routes[i].amount) + "}";
        out += "]";
    }
    out += "}\n";
}

// An empty pattern is written as an empty quoted string. Otherwise each group of events sharing a
// row goes on one line, headed by the row number padded to four columns after eight spaces. For
// example, a note and a change at row 0 and a note at row 4 give two lines. The pattern's owner
// was chosen so that every change resolves there, so the name before "=" is never empty.
void writePattern(std::string& out, const DumpChannel& channel, int number,
                  const std::vector<DumpEvent>& events)
{
    out += "      p" + std::to_string(number) + ":";
    if (events.empty()) {
        out += " \"\"\n";
        return;
    }
    out += " |\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
        const DumpEvent& event = events[i];
        if (i == 0 || events[i - 1].row != event.row) {
            if (i != 0)
                out += '\n';
            char row[16];
            std::snprintf(row, sizeof row, "        %-4ld", event.row);
            out += row;
        }
        if (event.isNote)
            out += "  " + noteName(event.note) + " " + std::to_string(event.velocity) + " " +
                   std::to_string(event.length);
        else
            out += "  " + changeTarget(channel, event.change.paramId) + "=" +
                   decimal(event.change.value);
    }
    out += "\n";
}

std::string dump(const CompiledSong& song)
{
    // The source states a single rowsPerPosition, so every position has to be exactly that long.
    for (int s = 0; s < songPositions; ++s)
        if (song.positionLengths[s] != songPositionRows)
            fail("position " + std::to_string(s) + " is not " + std::to_string(songPositionRows) +
                 " rows long");
    std::vector<DumpChannel> channels = readPatches(song);
    const std::vector<std::vector<DumpEvent>> patterns = readPatterns(song);
    // The order writes pattern 0 as "--", so events in it have no place in the source.
    if (!patterns[0].empty())
        fail("pattern 0 has events; the source form keeps it as the silent pattern");

    // This covers both patterns with events and patterns that are only named in the order, so a
    // played empty pattern still gets a "pN" entry.
    int lastPattern = 0;
    for (int p = 1; p < maxPatterns; ++p)
        if (!patterns[p].empty())
            lastPattern = p;
    for (uint8_t p : song.orderTable) {
        if (p >= maxPatterns)
            fail("the order table names pattern " + std::to_string(p) + ", beyond " +
                 std::to_string(maxPatterns - 1));
        lastPattern = std::max(lastPattern, static_cast<int>(p));
    }
    // Patterns are numbered in the order their channels define them, so the channel that holds
    // each pattern never decreases with its number. Among such placements, put as many patterns
    // as possible in a channel that plays them; a pattern's changes must name modules there.
    constexpr int unreachable = -1;
    // best[p][c] is the largest number of patterns 1..p placed in a channel that plays them, given
    // that p goes in channel c and owners never decrease with p. It is unreachable when p cannot
    // go there. For example, if pattern 1 fits every channel but only channel 1 plays it, best[1]
    // starts 0, 1, 0, and the backtrack picks channel 1.
    std::vector<std::array<int, songChannelCount>> best(lastPattern + 1);
    // Pattern 0 is never placed; zeros let pattern 1 go into any channel.
    best[0].fill(0);
    for (int p = 1; p <= lastPattern; ++p) {
        int bestBefore = unreachable;
        for (int c = 0; c < songChannelCount; ++c) {
            // bestBefore is the best of pattern p - 1 over channels 0..c, which keeps owners
            // nondecreasing.
            bestBefore = std::max(bestBefore, best[p - 1][c]);
            bool fits = bestBefore != unreachable;
            for (const DumpEvent& event : patterns[p])
                if (!event.isNote && changeTarget(channels[c], event.change.paramId).empty())
                    fits = false;
            bool plays = false;
            for (int s = 0; s < songPositions; ++s)
                plays = plays || song.orderTable[c * songPositions + s] == p;
            best[p][c] = fits ? bestBefore + (plays ? 1 : 0) : unreachable;
        }
    }
    // The backtrack runs from the last pattern down. Each pattern picks the highest best among
    // channels up to the next pattern's owner; on a tie the lowest channel wins because the
    // comparison is strict.
    std::vector<int> owners(lastPattern + 1, songChannelCount - 1);
    for (int p = lastPattern; p >= 1; --p) {
        const int limit = p == lastPattern ? songChannelCount - 1 : owners[p + 1];
        int chosen = unreachable;
        for (int c = 0; c <= limit; ++c)
            if (best[p][c] != unreachable &&
                (chosen == unreachable || best[p][c] > best[p][chosen]))
                chosen = c;
        // No channel at or below the limit can resolve all of this pattern's changes.
        if (chosen == unreachable)
            fail("pattern " + std::to_string(p) + " changes a parameter no channel has");
        owners[p] = chosen;
    }
    // Pushing in increasing p keeps each channel's pattern list ascending.
    for (int p = 1; p <= lastPattern; ++p)
        channels[owners[p]].patterns.push_back(p);

    std::string out;
    out += "# The song printed back from its compiled tables (songc --dump).\n";
    out += "tempo: " + decimal(song.tempo) + "\n";
    out += "rowsPerPosition: " + std::to_string(songPositionRows) + "\n";
    out += "channels:\n";
    for (const DumpChannel& channel : channels) {
        out += "  - name: " + channel.name + "\n";
        out += "    settings: {";
        // Settings are printed by position, in the order of instrumentSettings(), matching how
        // readPatches stored them.
        for (std::size_t i = 0; i < channel.settings.size(); ++i)
            out += (i ? ", " : "") + std::string(instrumentSettings()[i].name) + ": " +
                   decimal(channel.settings[i]);
        out += "}\n";
        // The settings target was already written as the settings map above; each graph key
        // appears only if the channel has a module for that target.
        for (int target = 0; target < patchTargets - 1; ++target) {
            bool any = false;
            for (const DumpModule& module : channel.modules) {
                if (module.target != target)
                    continue;
                if (!any)
                    out += "    " + std::string(graphKeys[target]) + ":\n";
                any = true;
                writeModule(out, channel, module);
            }
        }
        if (!channel.patterns.empty()) {
            out += "    patterns:\n";
            for (int p : channel.patterns)
                writePattern(out, channel, p, patterns[p]);
        }
    }
    // The order table is channel-major, songPositions entries per channel, with 0 written as "--".
    out += "order:\n";
    for (int c = 0; c < songChannelCount; ++c) {
        out += "  " + channels[c].name + ": [";
        for (int s = 0; s < songPositions; ++s) {
            const int p = song.orderTable[c * songPositions + s];
            out += s ? ", " : "";
            out += p == 0 ? std::string("--") : std::string("p") + std::to_string(p);
        }
        out += "]\n";
    }
    return out;
}

} // namespace

DumpResult dumpSong(const CompiledSong& song)
{
    // rounding stays in scope for the whole dump call, including every decimal conversion.
    const NearestRounding rounding;
    DumpResult result;
    // If any helper throws, the assignment never happens, so text stays empty and only error is
    // set.
    try {
        result.text = dump(song);
    } catch (const DumpFailure& failure) {
        result.error = failure.message;
    }
    return result;
}

} // namespace synth
