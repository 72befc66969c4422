// Walks the song's tables the way the patch loader and the row decoder will, without trusting a
// count, an index or a value on the way.
#include "player/song_table_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/event_queue.h"
#include "framework/module_descriptor.h"
#include "framework/module_graph.h"
#include "modules/module_registry.h"

namespace synth {

namespace {

// Instrument settings are numbered 1 to this count, both in the settings record and in changes.
constexpr int instrumentSettingCount = 5;
// Settings are converted to 32-bit integers; beyond this they have no integer value.
constexpr float settingMagnitudeLimit = 2147483520.0f;
constexpr int graphTargets = 3; // the targets that hold modules
// Every graph's slot array has this length. A slot is checked against capacityOf before it indexes
// one.
constexpr int largestGraph = 33;

// Every target other than the two audio graphs gets the voice control graph's capacity.
constexpr int capacityOf(int target)
{
    return target == targetVoiceAudio        ? voiceAudioGraphSettings.capacity
           : target == targetInstrumentAudio ? instrumentAudioGraphSettings.capacity
                                             : voiceControlGraphSettings.capacity;
}

// What a channel's patch puts in each slot of each graph.
struct Placed {
    // A slot stays present even when its kind is null. Connections, routes and changes that name
    // it are therefore not refused as empty.
    bool present = false;
    const ModuleDescriptor* kind = nullptr; // null: a type the loader refuses
};
using ChannelSlots = std::array<std::array<Placed, largestGraph>, graphTargets>;

// These are the record's bytes in stored order. routeCount comes only from control records and is
// 0 for the rest.
struct Record {
    int target;
    int slot;
    int type;
    int parameterCount;
    int connectionCount;
    int routeCount;
};

std::string inChannel(int channel, const std::string& what)
{
    return "channel " + std::to_string(channel) + ": " + what;
}

std::string moduleText(int target, int slot)
{
    return "the module in slot " + std::to_string(slot) + " of graph " + std::to_string(target);
}

// Empty when `value` may be given to `parameter`.
std::string valueProblem(const ParameterDescriptor& parameter, float value)
{
    // isfinite runs first, so NaN and the infinities fail whatever the range would answer.
    if (std::isfinite(value) && parameter.range.contains(value))
        return {};
    return "parameter " + std::string(parameter.name) + " is " + std::to_string(value) +
           ", outside its range";
}

// The four list offsets advance across all channels in record order. The lists are then consumed
// in the same sequence as the loader consumes them. slots keeps each channel's placements from
// checkPatch for checkChange to read later.
class Checker {
public:
    Checker(const SongTables& song, const SongTableSizes& sizes) : song(song), sizes(sizes) {}

    std::string run()
    {
        // The tempo is compared in both of its stored forms, float and double, against the
        // constants the row clock is computed from.
        if (song.tempo != songTempoBpm || song.tempoDouble != songTempoBpmDouble)
            return "the tempo is not " + std::to_string(static_cast<int>(songTempoBpm)) +
                   " beats per minute, the one the row clock is built for";
        for (int s = 0; s < songPositions; ++s)
            if (song.positionLengths[s] != songPositionRows)
                return "position " + std::to_string(s) + " is not " +
                       std::to_string(songPositionRows) + " rows long";
        // Patches come before events because checkChange reads the slots that checkPatch fills.
        for (int c = 0; c < songChannelCount; ++c)
            if (std::string problem = checkPatch(c); !problem.empty())
                return inChannel(c, problem);
        return checkEvents();
    }

private:
    std::string checkPatch(int channel);
    std::string checkRecord(const Record& record, const ChannelSlots& placed);
    std::string checkEvents();
    std::string checkChange(int channel, const SongParameterChange& change) const;

    const SongTables& song;
    const SongTableSizes& sizes;
    // Value-initialized, so no slot is present until a record places it.
    std::array<ChannelSlots, songChannelCount> slots{};
    std::size_t recordBytes = 0;
    std::size_t connections = 0;
    std::size_t values = 0;
    std::size_t routes = 0;
};

std::string Checker::checkPatch(int channel)
{
    // Created first, as the loader's first pass does, so connections may name later records.
    std::vector<Record> records;
    ChannelSlots& placed = slots[channel];
    // Record counts are indexed [patchTargets × channel + target], so each channel's records are
    // read target by target.
    for (int k = 0; k < patchTargets; ++k) {
        const bool control = k == targetControl;
        // A control record carries one more byte, its route count.
        const std::size_t bytes = control ? controlPatchRecordBytes : patchRecordBytes;
        for (int r = 0; r < song.patchRecordCounts[patchTargets * channel + k]; ++r) {
            // The room left is compared, not a sum, so the default SIZE_MAX size cannot overflow.
            // recordBytes never exceeds the size, so the subtraction stays non-negative.
            if (sizes.patchRecordBytes - recordBytes < bytes)
                return "the patch records end before their counts do";
            const uint8_t* at = song.patchRecords + recordBytes;
            recordBytes += bytes;
            const Record record{k, at[0], at[1], at[2], at[3], control ? at[4] : 0};
            records.push_back(record);
            // The settings record places no module, so it is only shape-checked here. Its values
            // are checked in checkRecord.
            if (k == targetInstrumentSettings) {
                if (record.type != noModuleType || record.slot != 0 ||
                    record.parameterCount > instrumentSettingCount || record.connectionCount != 0)
                    return "the settings record is not slot 0 with at most 5 settings";
                continue;
            }
            if (record.type == noModuleType)
                return "a record of graph " + std::to_string(k) + " creates no module";
            // The slot is bounded before it indexes placed.
            if (record.slot >= capacityOf(k))
                return "slot " + std::to_string(record.slot) + " is outside graph " +
                       std::to_string(k) + " (" + std::to_string(capacityOf(k)) + " slots)";
            Placed& place = placed[k][record.slot];
            if (place.present)
                return moduleText(k, record.slot) + " is created twice";
            place.present = true;
            // A kind is kept only when the registry knows the type and allows it at this slot's
            // level. Otherwise it stays null, and the later checks skip what the loader will
            // refuse.
            const ModuleDescriptor* kind = moduleDescriptorByType(record.type);
            if (kind != nullptr && kind->levels.contains(moduleLevelOf(k, record.slot)))
                place.kind = kind;
        }
    }
    // Each created module, connection, parameter value and route costs one queue event. A module
    // with 2 connections, 3 values and 1 route needs 7.
    std::size_t events = 0;
    for (const Record& record : records) {
        if (std::string problem = checkRecord(record, placed); !problem.empty())
            return problem;
        events += (record.type != noModuleType ? 1 : 0) + record.connectionCount +
                  record.parameterCount + record.routeCount;
    }
    if (events > static_cast<std::size_t>(eventQueueCapacity))
        return "the patch needs " + std::to_string(events) + " events; a queue holds " +
               std::to_string(eventQueueCapacity);
    return {};
}

std::string Checker::checkRecord(const Record& record, const ChannelSlots& placed)
{
    // Every list's room is checked before any offset moves. The subtraction form keeps unbounded
    // sizes from overflowing.
    if (sizes.connections - connections < static_cast<std::size_t>(record.connectionCount) ||
        sizes.parameterValues - values < static_cast<std::size_t>(record.parameterCount) ||
        sizes.routings - routes < static_cast<std::size_t>(record.routeCount))
        return "the connections, parameter values or routes end before the records do";
    const uint8_t* connection = song.connections + connections * connectionBytes;
    const float* value = song.parameterValues + values;
    const SongRouting* route = song.routings + routes;
    // Offsets advance even for a module of unknown kind. The lists therefore stay aligned for the
    // records that follow.
    connections += record.connectionCount;
    values += record.parameterCount;
    routes += record.routeCount;

    if (record.target == targetInstrumentSettings) {
        // Written as a negated comparison, so NaN fails as well as values too large.
        for (int j = 0; j < record.parameterCount; ++j)
            if (!(std::fabs(value[j]) <= settingMagnitudeLimit))
                return "instrument setting " + std::to_string(j + 1) + " is " +
                       std::to_string(value[j]);
        return {};
    }
    const ModuleDescriptor* kind = placed[record.target][record.slot].kind;
    if (kind == nullptr)
        return {}; // refused when loaded; nothing of it is rendered
    const std::string module = moduleText(record.target, record.slot);
    for (int i = 0; i < record.connectionCount; ++i, connection += connectionBytes) {
        const int port = connection[0];
        const int source = connection[1];
        const int output = connection[2];
        if (port >= kind->inputCount)
            return module + " has no input port " + std::to_string(port);
        // A source must lie in a lower slot. For example, slot 5 may be fed from slots 0 to 4.
        // Because of this, source also stays inside the graph when it indexes placed.
        if (source >= record.slot)
            return module + " is fed from slot " + std::to_string(source) +
                   ", which is not below it";
        const Placed& from = placed[record.target][source];
        if (!from.present)
            return module + " is fed from the empty slot " + std::to_string(source);
        // Output numbers can only be checked against a source whose kind is known.
        if (from.kind != nullptr && output >= from.kind->outputCount)
            return module + " is fed from output " + std::to_string(output) + " of slot " +
                   std::to_string(source) + ", which has no such output";
    }
    if (record.parameterCount > static_cast<int>(kind->parameters.size()))
        return module + " is given " + std::to_string(record.parameterCount) + " parameters; a " +
               std::string(kind->name) + " has " + std::to_string(kind->parameters.size());
    // Parameters are numbered from 1, while their values are stored from index 0.
    for (int j = 1; j <= record.parameterCount; ++j) {
        const ParameterDescriptor* parameter = kind->parameterByNumber(j);
        if (parameter == nullptr)
            return module + " has no parameter " + std::to_string(j);
        if (std::string problem = valueProblem(*parameter, value[j - 1]); !problem.empty())
            return module + ": " + problem;
    }
    for (int i = 0; i < record.routeCount; ++i, ++route) {
        // The id is split into its parts and rebuilt below. Any id that does not round-trip
        // exactly is refused.
        const int32_t id = route->targetParam;
        const int32_t target = paramIdTarget(id);
        const int32_t slot = paramIdSlot(id);
        const int32_t number = routeIdNumber(id);
        // Only the two audio graphs take routes. The slot is bounded before it indexes placed.
        if ((target != targetVoiceAudio && target != targetInstrumentAudio) || slot < 0 ||
            slot >= capacityOf(target) || routeParameterId(target, slot, number) != id)
            return module + " routes to " + std::to_string(id) + ", no audio module's input";
        // Modules from firstVoiceControlSlot upward may route only into the voice audio graph.
        if (target == targetInstrumentAudio && record.slot >= firstVoiceControlSlot)
            return module + " is a voice control module routed to the instrument graph";
        const Placed& to = placed[target][slot];
        // Modulation inputs are numbered 1 to parameterInputCount. They can be checked only when
        // the target module's kind is known.
        if (!to.present ||
            (to.kind != nullptr && (number < 1 || number > to.kind->parameterInputCount)))
            return module + " routes to " + std::to_string(id) + ", no modulation input";
        if (!std::isfinite(route->amount))
            return module + " has a route amount that is not a number";
    }
    return {};
}

std::string Checker::checkChange(int channel, const SongParameterChange& change) const
{
    const int32_t id = change.paramId;
    const int32_t target = paramIdTarget(id);
    const int32_t slot = paramIdSlot(id);
    const int32_t number = paramIdNumber(id);
    const std::string where = "change " + std::to_string(id);
    // As with routes, the id must rebuild from its decoded parts, and its target must be one of
    // the patch targets.
    if (target < 0 || target >= patchTargets || slot < 0 || number < 1 ||
        parameterId(target, slot, number) != id)
        return where + " names no parameter";
    // A setting change must name slot 0 and a setting 1 to 5, with a magnitude that converts to a
    // 32-bit integer.
    if (target == targetInstrumentSettings) {
        if (slot != 0 || number > instrumentSettingCount ||
            !(std::fabs(change.value) <= settingMagnitudeLimit))
            return where + " sets no instrument setting, or sets it to " +
                   std::to_string(change.value);
        return {};
    }
    // The slot is bounded before it indexes this channel's placements.
    if (slot >= capacityOf(target) || !slots[channel][target][slot].present)
        return where + " names an empty slot";
    const ModuleDescriptor* kind = slots[channel][target][slot].kind;
    if (kind == nullptr)
        return {};
    const ParameterDescriptor* parameter = kind->parameterByNumber(number);
    if (parameter == nullptr)
        return where + ": a " + std::string(kind->name) + " has no parameter " +
               std::to_string(number);
    if (std::string problem = valueProblem(*parameter, change.value); !problem.empty())
        return where + ": " + problem;
    return {};
}

std::string Checker::checkEvents()
{
    // Where each pattern's events start, and how many notes and changes come before it.
    std::array<uint64_t, maxPatterns + 1> patternStart{};
    for (int p = 0; p < maxPatterns; ++p)
        patternStart[p + 1] = patternStart[p] + song.patternEventCounts[p];
    // The total is bounded before any event code is read.
    if (patternStart[maxPatterns] > sizes.eventCodes)
        return "the patterns hold more events than there are event codes";
    std::array<uint64_t, maxPatterns + 1> notesBefore{};
    std::array<uint64_t, maxPatterns + 1> changesBefore{};
    // These prefix sums give each pattern's first note and first change. If pattern 0 holds 4
    // events and 3 of them are notes, notesBefore[1] is 3 and changesBefore[1] is 1.
    for (int p = 0; p < maxPatterns; ++p) {
        uint64_t notes = 0;
        for (uint64_t e = patternStart[p]; e < patternStart[p + 1]; ++e)
            notes += song.eventCodes[e] < firstParameterCode ? 1 : 0;
        notesBefore[p + 1] = notesBefore[p] + notes;
        changesBefore[p + 1] = changesBefore[p] + song.patternEventCounts[p] - notes;
    }
    if (notesBefore[maxPatterns] > sizes.notes ||
        changesBefore[maxPatterns] > sizes.parameterChanges)
        return "the patterns hold more notes or changes than the note and change lists";
    // Only notes that some pattern reaches are read and checked.
    for (uint64_t n = 0; n < notesBefore[maxPatterns]; ++n)
        if (song.noteNumbers[n] > maxNoteValue || song.noteVelocities[n] > maxNoteValue ||
            song.noteLengths[n] < 1)
            return "note " + std::to_string(n) +
                   " has a number or velocity above 127, or no length";

    // One buffer holds three per-row counters, for note-ons, note-offs and changes. It is cleared
    // for each channel because the limits apply per channel.
    std::vector<uint8_t> counts(static_cast<std::size_t>(noteOffRowLimit) * 3);
    for (int c = 0; c < songChannelCount; ++c) {
        std::fill(counts.begin(), counts.end(), uint8_t{0});
        uint8_t* ons = counts.data();
        uint8_t* offs = ons + noteOffRowLimit;
        uint8_t* changes = offs + noteOffRowLimit;
        int64_t positionStart = 0;
        for (int s = 0; s < songPositions; ++s) {
            const int p = song.orderTable[songPositions * c + s];
            const std::string where = inChannel(c, "position " + std::to_string(s) + ": ");
            // The pattern number is bounded before it indexes the prefix arrays.
            if (p >= maxPatterns)
                return where + "pattern " + std::to_string(p) + " does not exist";
            uint64_t note = notesBefore[p];
            uint64_t change = changesBefore[p];
            int64_t row = positionStart;
            for (uint64_t e = patternStart[p]; e < patternStart[p + 1]; ++e) {
                const int code = song.eventCodes[e];
                if (code < firstParameterCode) {
                    row += code;
                    const int64_t offRow = row + song.noteLengths[note++];
                    // A note-on must fall inside the song's rows, while its note-off may reach to
                    // noteOffRowLimit. These are the bounds of the tables decodeRows fills.
                    if (row >= songRows || offRow >= noteOffRowLimit)
                        return where + "a note lies past the song's rows";
                    // The check returns on the first row that goes over the limit, so a counter
                    // never climbs more than one past maxEventsPerRow.
                    if (++ons[row] > maxEventsPerRow || ++offs[offRow] > maxEventsPerRow)
                        return where + "more than 10 notes start or end on row " +
                               std::to_string(row);
                } else {
                    row += code - firstParameterCode;
                    if (row >= songRows)
                        return where + "a change lies past the song's rows";
                    if (++changes[row] > maxEventsPerRow)
                        return where + "more than 10 changes on row " + std::to_string(row);
                    // The change must name a parameter of this channel's patch, because it is sent
                    // to the channel that plays it.
                    if (std::string problem = checkChange(c, song.parameterChanges[change++]);
                        !problem.empty())
                        return where + problem;
                }
            }
            positionStart += song.positionLengths[s];
        }
    }
    return {};
}

} // namespace

std::string songTablesProblem(const SongTables& song, const SongTableSizes& sizes)
{
    return Checker(song, sizes).run();
}

} // namespace synth
