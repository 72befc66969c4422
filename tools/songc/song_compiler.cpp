// Turns the readable song source into song tables, checking every limit the player relies on.
#include "tools/songc/song_compiler.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <vector>

#include "engine/event_queue.h"
#include "framework/module_descriptor.h"
#include "framework/module_graph.h"
#include "framework/patch_command.h"
#include "framework/song_format.h"
#include "modules/audio/spectral_oscillator_module.h"
#include "modules/module_registry.h"
#include "spectral/spectrum_chain.h"
#include "spectral/spectrum_operators.h"
#include "tools/songc/module_catalogue.h"
#include "tools/songc/nearest_rounding.h"

namespace synth {

namespace {

// "an ampEnvelope", "a filter": the article a module kind's name takes.
std::string withArticle(std::string_view name)
{
    // An empty name gets "a", since a space is not a vowel. Only lowercase vowels count, so a name
    // starting with "E" also takes "a".
    const char first = name.empty() ? ' ' : name[0];
    const bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o' || first == 'u';
    return (vowel ? "an " : "a ") + std::string(name);
}

// Patch record fields are single bytes, so a count above 255 cannot be stored.
constexpr int maxRecordByte = 255;
// Pattern number 0 in the order table plays nothing. The source's patterns are numbered from 1.
constexpr int silencePattern = 0;
constexpr const char* silenceName = "--"; // in the order table
constexpr long maxRowNumber = 1000000;    // far beyond any row the player reaches; keeps sums small
// When a spectral oscillator stage's operator value truncates to this number, checkBumpSpacings
// checks that stage.
constexpr int randomGaussianGainsOperator = 26;

// Wrapping the error in its own type lets compileSong tell located failures apart from library
// exceptions.
struct CompileFailure {
    SongError error;
};

// Every check reports by throwing, so the first failure ends the whole compile and becomes the
// result's error.
[[noreturn]] void fail(const std::string& file, int line, const std::string& message)
{
    throw CompileFailure{SongError{file, line, message}};
}

// The 1-based line of byte `offset`.
int lineAt(const std::string& text, std::size_t offset)
{
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

int lineOf(const YAML::Node& node)
{
    return node.Mark().line >= 0 ? node.Mark().line + 1 : 0;
}

// Where a node came from, for messages.
struct Place {
    std::string file;
    int line = 0;
};

Place placeOf(const std::string& file, const YAML::Node& node)
{
    return Place{file, lineOf(node)};
}

// Sequences, mappings and null nodes are refused with a message naming the expected value, so
// callers only ever receive text.
std::string scalarText(const std::string& file, const YAML::Node& node, const std::string& what)
{
    if (!node.IsScalar())
        fail(file, lineOf(node), what + " must be a single value");
    return node.Scalar();
}

// Reads base 10 only, so "010" is 10 and "0x10" fails. Leading whitespace and a sign pass through
// strtol. Trailing text such as "12abc" is refused, and so are values outside long's range (errno
// ERANGE).
bool parseInteger(const std::string& text, long& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtol(begin, &end, 10);
    return errno == 0 && end != begin && *end == '\0';
}

// Follows the same rules as parseInteger. In addition, results that are not finite are refused, so
// "inf" and "nan" fail even though strtof reads them.
bool parseFloat(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtof(begin, &end);
    return errno == 0 && end != begin && *end == '\0' && std::isfinite(value);
}

// A value quoted in a message: on one line and short, however much text the source gave.
std::string shown(const std::string& text)
{
    // Tabs and line breaks become spaces, so the message stays on one line. Text longer than 60
    // characters is cut to its first 60 followed by "...", so 70 characters become 63.
    constexpr std::size_t longest = 60;
    std::string line;
    for (char ch : text)
        line += ch == '\n' || ch == '\r' || ch == '\t' ? ' ' : ch;
    return line.size() <= longest ? line : line.substr(0, longest) + "...";
}

// The failure message quotes the text as the source gave it, shortened by shown.
long integerValue(const std::string& file, const YAML::Node& node, const std::string& what)
{
    long value = 0;
    if (!parseInteger(scalarText(file, node, what), value))
        fail(file, lineOf(node),
             what + " must be a whole number, not '" + shown(node.Scalar()) + "'");
    return value;
}

// A number, or one of the words the parameter accepts.
bool parameterValue(const ParameterDescriptor& parameter, const std::string& text, float& value)
{
    // Words are tried before the text is read as a number, so a word that also reads as a number
    // takes the word's value.
    for (const ValueWord& word : parameter.words) {
        if (word.word == text) {
            value = word.value;
            return true;
        }
    }
    return parseFloat(text, value);
}

// Returns an empty string for a parameter without words. Otherwise it returns text such as " or
// one of poly, mono", ready to follow "must be a number".
std::string wordsHint(const ParameterDescriptor& parameter)
{
    std::string hint;
    for (const ValueWord& word : parameter.words)
        hint += (hint.empty() ? " or one of " : ", ") + std::string(word.word);
    return hint;
}

// Rejects keys the format does not know and keys given twice, so typos do not pass silently.
void checkKeys(const std::string& file, const YAML::Node& map, const std::string& what,
               std::initializer_list<const char*> known)
{
    // Each key is compared with the keys seen earlier in the same mapping, so a duplicate is
    // reported at its second occurrence. An unknown key's message lists every known key.
    if (!map.IsMap())
        fail(file, lineOf(map), what + " must be a mapping of keys to values");
    std::vector<std::string> seen;
    for (const auto& entry : map) {
        const std::string key = scalarText(file, entry.first, "a key");
        bool ok = false;
        for (const char* name : known)
            ok = ok || key == name;
        if (!ok) {
            std::string list;
            for (const char* name : known)
                list += (list.empty() ? "" : ", ") + std::string(name);
            fail(file, lineOf(entry.first),
                 "unknown key '" + key + "' in " + what + " (known: " + list + ")");
        }
        for (const std::string& earlier : seen)
            if (earlier == key)
                fail(file, lineOf(entry.first), "key '" + key + "' given twice in " + what);
        seen.push_back(key);
    }
}

// The first character must be a letter or '_'. Later characters may also be digits or '-'. So
// "bass-2" and "_x" pass, while "2bass", "" and "a.b" fail, which keeps dots free to separate
// module and parameter.
bool isIdentifier(const std::string& text)
{
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
        return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

// The three graphs a channel's module lists describe, by their names in the source.
struct GraphInfo {
    const char* key;
    int target;
    int firstSlot;
    // Valid slots run from firstSlot to firstSlot + slotCount - 1. For example, a firstSlot of 0
    // with a slotCount of 16 accepts 0..15.
    int slotCount;
};
// Code indexes this array by target (graphs[target].key) and indexes ChannelDef::slots by the same
// values. Each entry's target must therefore equal its position, within 0..2.
constexpr GraphInfo graphs[] = {
    {"voice", targetVoiceAudio, 0, voiceAudioGraphSettings.capacity},
    {"instrument", targetInstrumentAudio, 0, instrumentAudioGraphSettings.capacity},
    // The voice control graph's slots hold the instrument control graph's below them.
    {"control", targetControl, 0, voiceControlGraphSettings.capacity},
};
constexpr const char* settingsKey = "settings";

// The names are reserved because resolveChangeTarget reads a module part of "settings" as the
// instrument settings before it looks up any module name.
bool isReservedName(const std::string& name)
{
    for (const GraphInfo& graph : graphs)
        if (name == graph.key)
            return true;
    return name == settingsKey;
}

const char* levelName(ModuleLevel level)
{
    switch (level) {
    case ModuleLevel::voiceAudio:
        return "the voice audio graph";
    case ModuleLevel::instrumentAudio:
        return "the instrument audio graph";
    case ModuleLevel::instrumentControl:
        return "the instrument control graph (control slots 0..15)";
    case ModuleLevel::voiceControl:
        return "the voice control graph (control slots 16..31)";
    }
    return "";
}

// Stream output keeps six significant digits, so 0.1234567 prints as 0.123457 and a value just
// outside a bound can print the same as that bound.
std::string numberText(float value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

// Every value the source gives a parameter, in a patch or a pattern, passes here: the limits
// come from the module's descriptor, so a type with a new limit needs no check of its own.
void checkInRange(const std::string& file, int line, const ParameterDescriptor& parameter,
                  float value)
{
    // The range test belongs to the descriptor. This function only builds the message, as in
    // "cutoff is 200, outside 0..127".
    const ParameterRange& range = parameter.range;
    if (!range.contains(value))
        fail(file, line,
             std::string(parameter.name) + " is " + numberText(value) + ", outside " +
                 numberText(range.minimum) + ".." + numberText(range.maximum));
}

// A parameter value the patch sets, and the line that sets it.
struct GivenValue {
    float value = 0;
    int line = 0;
};

struct ModuleDef {
    int target = 0;
    int slot = 0;
    const ModuleDescriptor* kind = nullptr;
    std::string name;
    Place place;
    // The module's source node is kept so that emitModule can read inputs, params and routes once
    // every module of the channel is known, since inputs name other modules.
    YAML::Node node;
    // Only emitModule fills this map. checkBumpSpacings reads it as the oscillator's starting
    // values, so every patch must be emitted before that check runs.
    std::map<int, GivenValue> given; // by parameter number, filled when the patch is emitted
};

struct PatternDef {
    std::string name;
    int channel = 0;
    Place place;       // the pattern's key
    // For a block pattern this is one past the key's line. parsePattern adds each text line's
    // index to it to blame the right line.
    int firstLine = 0; // line of the first text line
    std::string text;
};

struct ChannelDef {
    std::string name;
    std::string file;
    Place place;
    YAML::Node node;
    std::vector<ModuleDef> modules;
    // Module of each slot per target; -1 when empty.
    std::array<std::vector<int>, 3> slots;
};

// A resolved parameter address.
struct ParameterTarget {
    // For an instrument setting, target is targetInstrumentSettings and slot stays 0.
    int target = 0;
    int slot = 0;
    int number = 0;
    const ParameterDescriptor* parameter = nullptr;
};

int32_t paramIdOf(const ParameterTarget& target)
{
    return parameterId(target.target, target.slot, target.number);
}

// row counts from the pattern's start. The note fields apply when isNote is true, and change and
// value apply otherwise.
struct PatternEvent {
    long row = 0;
    bool isNote = false;
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint16_t length = 0;
    ParameterTarget change;
    float value = 0;
    int line = 0;
    // The change as written, such as "filter.cutoff". checkRows quotes it when another channel
    // plays the pattern and lacks the parameter.
    std::string targetText;
};

struct PatternCode {
    std::vector<PatternEvent> events;
};

// run drives every step. The members fill in order: texts and channels with their modules and
// patterns, then the song's patch tables, then codes with one entry per pattern, then the order
// table. Later steps read what earlier ones stored.
class Compiler {
public:
    Compiler(const std::string& songPath, const SourceLoader& load, std::string& reading)
        : load(load), songPath(songPath), reading(reading)
    {
    }

    CompiledSong run();

private:
    YAML::Node loadYaml(const std::string& path, int fromLine, const std::string& fromFile);
    void readChannel(int index, const YAML::Node& entry);
    void readModules(ChannelDef& channel, const GraphInfo& graph, const YAML::Node& list);
    const ModuleDef* findModule(const ChannelDef& channel, int target, int slot) const;
    const ModuleDef* resolveModuleRef(const ChannelDef& channel, int target,
                                      const std::string& text, const Place& place) const;
    void emitPatch(int channelIndex, ChannelDef& channel);
    void emitSettings(ChannelDef& channel);
    void emitModule(ChannelDef& channel, ModuleDef& module);
    ParameterTarget resolveChangeTarget(const ChannelDef& channel, const std::string& text,
                                        const Place& place) const;
    void readPatterns(ChannelDef& channel, int channelIndex, const YAML::Node& list);
    PatternCode parsePattern(const PatternDef& pattern) const;
    void emitPatterns();
    void readOrder(const YAML::Node& order);
    void checkRows();
    void checkBumpSpacings(int channelIndex, const ModuleDef& oscillator) const;

    // Held by reference, so the caller's loader must outlive the Compiler. compileSong keeps it
    // for the whole run.
    const SourceLoader& load;
    std::string songPath;
    // A reference to compileSong's variable, so the name of the last file read outlives the
    // Compiler when bad_alloc unwinds it.
    std::string& reading; // the file last read, for a report of running out of memory
    // Raw file texts keyed by path. readPatterns looks up the character at a node's offset here to
    // tell block scalars apart.
    std::map<std::string, std::string> texts;
    std::vector<ChannelDef> channels;
    std::vector<PatternDef> patterns; // index + 1 is the pattern number
    // codes[i] holds the parsed events of patterns[i], filled by emitPatterns. checkRows and
    // checkBumpSpacings index both with pattern number - 1.
    std::vector<PatternCode> codes;
    CompiledSong song;
};

YAML::Node Compiler::loadYaml(const std::string& path, int fromLine, const std::string& fromFile)
{
    SourceFile source = load(path);
    if (!source.text)
        fail(fromFile, fromLine,
             source.problem.empty() ? "cannot read '" + path + "'" : source.problem);
    // Set before parsing, so an out-of-memory report during parsing names this file.
    reading = path;
    // The text is moved into texts and referred to there. The reference stays valid because
    // std::map never moves its elements when others are inserted.
    const std::string& text = texts[path] = std::move(*source.text);
    // The parser reads a NUL as the end of a quoted escape and reports something unrelated.
    if (const std::size_t nul = text.find('\0'); nul != std::string::npos)
        fail(path, lineAt(text, nul),
             "the file holds a NUL byte (character 0), which no text file has; is it a song "
             "file?");
    // DeepRecursion is caught before the general YAML::Exception handler. In the reverse order the
    // general handler would take it and the depth message would be lost.
    try {
        YAML::Node root = YAML::Load(text);
        if (!root.IsMap())
            fail(path, 1, "the file must be a mapping of keys to values");
        return root;
    } catch (const YAML::DeepRecursion& error) {
        fail(path, error.mark.line >= 0 ? error.mark.line + 1 : 0,
             "lists and mappings are nested too deep (more than " +
                 std::to_string(error.depth() - 1) + " levels)");
    } catch (const YAML::Exception& error) {
        fail(path, error.mark.line >= 0 ? error.mark.line + 1 : 0, error.msg);
    }
}

// The steps run in a fixed order. All channels (modules and patterns) are read first. Then the
// patches are emitted, which fills ModuleDef::given. Then the patterns are parsed into codes. Then
// the order table is read, which needs every pattern name. Last come checkRows and the bump
// checks, which need the order table and codes.
CompiledSong Compiler::run()
{
    const YAML::Node root = loadYaml(songPath, 0, songPath);
    checkKeys(songPath, root, "the song", {"tempo", "rowsPerPosition", "channels", "order"});

    const YAML::Node tempo = root["tempo"];
    float tempoValue = 0;
    if (!tempo || !parseFloat(scalarText(songPath, tempo, "tempo"), tempoValue) ||
        tempoValue != songTempoBpm)
        fail(songPath, tempo ? lineOf(tempo) : 1,
             "tempo must be " + numberText(songTempoBpm) +
                 " beats per minute: the player's row timing is built for it");
    const YAML::Node rows = root["rowsPerPosition"];
    if (!rows || integerValue(songPath, rows, "rowsPerPosition") != songPositionRows)
        fail(songPath, rows ? lineOf(rows) : 1,
             "rowsPerPosition must be " + std::to_string(songPositionRows) +
                 ": the player's song length is built for it");
    // Both tempo fields are stored from the constants. They equal the parsed value, and
    // tempoDouble cannot be read from the float without losing precision.
    song.tempo = songTempoBpm;
    song.tempoDouble = songTempoBpmDouble;
    song.positionLengths.fill(songPositionRows);

    const YAML::Node list = root["channels"];
    // list.size() must equal songChannelCount exactly. An entry can be a file name or an inline
    // mapping, and readChannel sorts out which.
    if (!list || !list.IsSequence() || list.size() != songChannelCount)
        fail(songPath, list ? lineOf(list) : 1,
             "channels must list exactly " + std::to_string(songChannelCount) +
                 " channels (a file name or the channel itself each)");
    // readChannel appends to channels, so channels[c] is the channel just read.
    for (int c = 0; c < songChannelCount; ++c) {
        readChannel(c, list[c]);
        song.channelNames[static_cast<std::size_t>(c)] = channels[c].name;
    }

    // Patches are emitted in channel order, so patchRecords, parameterValues, connections and
    // routings follow the same order as patchRecordCounts. storedPatchRecords relies on this when
    // it walks the counts.
    for (int c = 0; c < songChannelCount; ++c)
        emitPatch(c, channels[c]);
    emitPatterns();

    const YAML::Node order = root["order"];
    if (!order)
        fail(songPath, 1, "the song has no order table ('order')");
    readOrder(order);
    checkRows();
    for (int c = 0; c < songChannelCount; ++c)
        for (const ModuleDef& module : channels[c].modules)
            if (module.kind->type == SpectralOscillatorModule::type)
                checkBumpSpacings(c, module);
    return song;
}

// A scalar entry is a path relative to the song file's folder. The channel's default name is the
// file's stem, so "channels/bass.yaml" gives "bass", and a 'name' key can override it. An inline
// channel has no default name, so it must give 'name'.
void Compiler::readChannel(int index, const YAML::Node& entry)
{
    ChannelDef channel;
    if (entry.IsScalar()) {
        const std::filesystem::path base = std::filesystem::path(songPath).parent_path();
        channel.file = (base / entry.Scalar()).lexically_normal().string();
        channel.node = loadYaml(channel.file, lineOf(entry), songPath);
        channel.place = Place{channel.file, 1};
        channel.name = std::filesystem::path(entry.Scalar()).stem().string();
    } else {
        channel.file = songPath;
        channel.node = entry;
        channel.place = placeOf(songPath, entry);
    }
    const std::string& file = channel.file;
    const YAML::Node& node = channel.node;
    checkKeys(file, node, "a channel",
              {"name", "settings", "voice", "instrument", "control", "patterns"});
    if (const YAML::Node name = node["name"])
        channel.name = scalarText(file, name, "the channel name");
    if (!isIdentifier(channel.name))
        fail(file, channel.place.line,
             "channel " + std::to_string(index) +
                 " needs a name made of letters, digits, '_' "
                 "and '-' (give 'name:')");
    // At this point channels holds only the earlier channels, so a duplicate is reported at its
    // second use.
    for (const ChannelDef& other : channels)
        if (other.name == channel.name)
            fail(file, channel.place.line, "two channels are called '" + channel.name + "'");

    // Every graph's slot table is sized to its slotCount with every slot empty (-1) before any
    // module is read, so findModule can index any target.
    for (const GraphInfo& graph : graphs)
        channel.slots[graph.target].assign(graph.slotCount, -1);
    for (const GraphInfo& graph : graphs)
        if (const YAML::Node modules = node[graph.key])
            readModules(channel, graph, modules);
    // Stored before its patterns are read. readPatterns takes the stored copy, and patterns refer
    // to their channel only by index.
    channels.push_back(channel);
    if (const YAML::Node list = node["patterns"])
        readPatterns(channels.back(), index, list);
}

void Compiler::readModules(ChannelDef& channel, const GraphInfo& graph, const YAML::Node& list)
{
    const std::string& file = channel.file;
    if (!list.IsSequence())
        fail(file, lineOf(list), std::string(graph.key) + " must be a list of modules");
    for (const YAML::Node& entry : list) {
        checkKeys(file, entry, "a module", {"slot", "type", "name", "inputs", "params", "routes"});
        ModuleDef module;
        module.target = graph.target;
        module.place = placeOf(file, entry);
        module.node = entry;
        const YAML::Node slot = entry["slot"];
        if (!slot)
            fail(file, module.place.line, "the module has no 'slot'");
        const long slotValue = integerValue(file, slot, "slot");
        if (slotValue < graph.firstSlot || slotValue >= graph.firstSlot + graph.slotCount)
            fail(file, lineOf(slot),
                 "slot " + std::to_string(slotValue) + " is outside the " + graph.key +
                     " graph (slots " + std::to_string(graph.firstSlot) + ".." +
                     std::to_string(graph.firstSlot + graph.slotCount - 1) + ")");
        module.slot = static_cast<int>(slotValue);
        const YAML::Node type = entry["type"];
        if (!type)
            fail(file, module.place.line, "the module has no 'type'");
        const std::string typeName = scalarText(file, type, "type");
        module.kind = moduleDescriptorByName(typeName);
        if (module.kind == nullptr) {
            std::string known;
            for (const ModuleDescriptor* info : moduleDescriptors())
                known += (known.empty() ? "" : ", ") + std::string(info->name);
            fail(file, lineOf(type),
                 "unknown module type '" + typeName + "' (known: " + known + ")");
        }
        // The level depends on the slot as well as the target. Within the control graph, slots
        // 0..15 are instrument control and 16..31 voice control, as levelName's texts say.
        const ModuleLevel level = moduleLevelOf(graph.target, module.slot);
        if (!module.kind->levels.contains(level))
            fail(file, lineOf(type),
                 withArticle(module.kind->name) + " cannot be created in " + levelName(level));
        if (module.kind->type == 4 && module.slot != 0)
            fail(file, lineOf(slot), "the voice bus must be in slot 0 of the instrument graph");
        if (const YAML::Node name = entry["name"]) {
            module.name = scalarText(file, name, "name");
            if (!isIdentifier(module.name) || isReservedName(module.name))
                fail(file, lineOf(name),
                     "module name '" + module.name +
                         "' must start with a letter and use letters, digits, '_' and '-', and "
                         "must not be voice, instrument, control or settings");
            for (const ModuleDef& other : channel.modules)
                if (other.name == module.name)
                    fail(file, lineOf(name),
                         "two modules of this channel are called '" + module.name + "'");
        }
        // Routes are refused on audio modules at the module's own line, before emitModule would
        // read them.
        if (entry["routes"] && graph.target != targetControl)
            fail(file, lineOf(entry["routes"]), "only control modules have modulation routes");
        std::vector<int>& slots = channel.slots[graph.target];
        // The message gives the line of the module that took the slot first.
        if (slots[module.slot] >= 0)
            fail(file, lineOf(slot),
                 "slot " + std::to_string(module.slot) + " of the " + graph.key +
                     " graph is already taken (line " +
                     std::to_string(channel.modules[slots[module.slot]].place.line) + ")");
        // Stores the index the module will have once push_back has run.
        slots[module.slot] = static_cast<int>(channel.modules.size());
        channel.modules.push_back(module);
    }
}

// Returns null rather than failing for a target outside 0..targetControl, a slot outside the
// graph, or an empty slot. Each caller words its own message.
const ModuleDef* Compiler::findModule(const ChannelDef& channel, int target, int slot) const
{
    if (target < 0 || target > targetControl || slot < 0 ||
        slot >= static_cast<int>(channel.slots[target].size()))
        return nullptr;
    const int index = channel.slots[target][slot];
    return index < 0 ? nullptr : &channel.modules[index];
}

// A module given by its name, or by slot number within graph `target`.
const ModuleDef* Compiler::resolveModuleRef(const ChannelDef& channel, int target,
                                            const std::string& text, const Place& place) const
{
    // A text that reads as an integer is always a slot and never a name, and names cannot be
    // digits because identifiers start with a letter. A slot outside the graph gets the same
    // message as an empty slot.
    long slot = 0;
    if (parseInteger(text, slot)) {
        if (const ModuleDef* module = findModule(channel, target, static_cast<int>(slot)))
            return module;
        fail(place.file, place.line,
             "no module in slot " + text + " of the " + graphs[target].key + " graph");
    }
    // Names are searched across all graphs, so a name in the wrong graph gets its own message
    // instead of "no module called".
    for (const ModuleDef& module : channel.modules) {
        if (module.name == text) {
            if (module.target != target)
                fail(place.file, place.line,
                     "module '" + text + "' is in the " + graphs[module.target].key +
                         " graph, not the " + graphs[target].key + " graph");
            return &module;
        }
    }
    fail(place.file, place.line, "no module called '" + text + "' in this channel");
}

// Records for the three graphs are written in target order, and within a target in source order.
// The settings record is counted separately as targetInstrumentSettings with a count of 1. The
// event total counts one event per created module, per stored parameter value (settings and fill
// values included), per connection and per route.
void Compiler::emitPatch(int channelIndex, ChannelDef& channel)
{
    const std::size_t valuesBefore = song.parameterValues.size();
    const std::size_t connectionsBefore = song.connections.size();
    const std::size_t routesBefore = song.routings.size();
    int creations = 0;
    for (int target = 0; target < patchTargets - 1; ++target) {
        int records = 0;
        for (ModuleDef& module : channel.modules) {
            if (module.target != target)
                continue;
            emitModule(channel, module);
            ++records;
            ++creations;
        }
        song.patchRecordCounts[channelIndex * patchTargets + target] =
            static_cast<uint8_t>(records);
    }
    emitSettings(channel);
    song.patchRecordCounts[channelIndex * patchTargets + targetInstrumentSettings] = 1;

    // The sizes saved at the start isolate this channel's share. For example, 3 modules, 14
    // values, 2 connections and 1 route make 20 events, which must not exceed eventQueueCapacity.
    const std::size_t events = creations + (song.parameterValues.size() - valuesBefore) +
                               (song.connections.size() - connectionsBefore) +
                               (song.routings.size() - routesBefore);
    if (events > static_cast<std::size_t>(eventQueueCapacity))
        fail(channel.file, channel.place.line,
             "channel '" + channel.name + "' needs " + std::to_string(events) +
                 " patch events; an instrument's queue holds " +
                 std::to_string(eventQueueCapacity));
}

// All five settings are required, with no fill values. Their values are pushed in
// instrumentSettings order, so parameterCount ends at 5. The record uses slot 0 and noModuleType,
// unlike a module record.
void Compiler::emitSettings(ChannelDef& channel)
{
    const std::string& file = channel.file;
    const YAML::Node& node = channel.node;
    const YAML::Node settings = node[settingsKey];
    if (!settings)
        fail(file, channel.place.line,
             "channel '" + channel.name +
                 "' has no 'settings' (voiceMode, glideTime, glideCurve, retriggerVelocity, "
                 "velocityMode)");
    checkKeys(file, settings, "the settings",
              {"voiceMode", "glideTime", "glideCurve", "retriggerVelocity", "velocityMode"});
    PatchRecord record;
    record.slot = 0;
    record.type = noModuleType;
    for (const ParameterDescriptor& info : instrumentSettings()) {
        const YAML::Node value = settings[std::string(info.name)];
        if (!value)
            fail(file, lineOf(settings),
                 "the settings lack " + std::string(info.name) + " (" + std::string(info.unit) +
                     ")");
        float number = 0;
        if (!parameterValue(info, scalarText(file, value, std::string(info.name)), number))
            fail(file, lineOf(value),
                 std::string(info.name) + " must be a number" + wordsHint(info) + ", not '" +
                     shown(value.Scalar()) + "'");
        checkInRange(file, lineOf(value), info, number);
        song.parameterValues.push_back(number);
        ++record.parameterCount;
    }
    song.patchRecords.push_back(record);
}

void Compiler::emitModule(ChannelDef& channel, ModuleDef& module)
{
    const std::string& file = channel.file;
    const ModuleDescriptor& shape = *module.kind;
    PatchRecord record;
    record.slot = static_cast<uint8_t>(module.slot);
    record.type = static_cast<uint8_t>(module.kind->type);

    // Connections: port <- module[.output].
    if (const YAML::Node inputs = module.node["inputs"]) {
        // Both input forms become (port, source) pairs. In the list form, positions become port
        // numbers, and a null entry leaves its port unwired while still taking a number. So [osc,
        // ~, lfo] wires port 0 to osc and port 2 to lfo.
        std::vector<std::pair<YAML::Node, YAML::Node>> wires;
        if (inputs.IsSequence()) {
            long port = 0;
            for (const YAML::Node& source : inputs) {
                if (!source.IsNull())
                    wires.emplace_back(YAML::Node(std::to_string(port)), source);
                ++port;
            }
        } else if (inputs.IsMap()) {
            for (const auto& wire : inputs)
                wires.emplace_back(wire.first, wire.second);
        } else {
            fail(file, lineOf(inputs),
                 "inputs must be a list of sources by port or a mapping 'port: source'");
        }
        std::vector<long> ports;
        for (const auto& [portNode, sourceNode] : wires) {
            // A port node built from a list position has no position in the source (negative
            // line), so its errors point at the 'inputs' line instead.
            const int line = portNode.Mark().line >= 0 ? lineOf(portNode) : lineOf(inputs);
            long port = 0;
            if (!parseInteger(scalarText(file, portNode, "an input port"), port))
                fail(file, line, "input port '" + portNode.Scalar() + "' must be a number");
            if (port < 0 || port >= shape.inputCount)
                fail(file, line,
                     withArticle(module.kind->name) + " has " + std::to_string(shape.inputCount) +
                         " input port(s); port " + std::to_string(port) + " does not exist");
            for (long earlier : ports)
                if (earlier == port)
                    fail(file, line, "input port " + std::to_string(port) + " is wired twice");
            ports.push_back(port);
            std::string source = scalarText(file, sourceNode, "an input source");
            long output = 0;
            // The first dot splits off the output number. "osc.1" is output 1 of osc, and "3"
            // alone is output 0 of slot 3. A module name cannot contain a dot, since identifiers
            // exclude it.
            const std::size_t dot = source.find('.');
            if (dot != std::string::npos) {
                if (!parseInteger(source.substr(dot + 1), output))
                    fail(file, line, "'" + source + "': the output after '.' must be a number");
                source = source.substr(0, dot);
            }
            const Place place{file, line};
            const ModuleDef* from = resolveModuleRef(channel, module.target, source, place);
            // The test also refuses a module feeding itself, since its own slot is not lower.
            if (from->slot >= module.slot)
                fail(file, line,
                     "input from slot " + std::to_string(from->slot) + " into slot " +
                         std::to_string(module.slot) +
                         ": a module can only be fed from a lower slot");
            if (output < 0 || output >= from->kind->outputCount)
                fail(file, line,
                     withArticle(from->kind->name) + " has " +
                         std::to_string(from->kind->outputCount) + " output(s); output " +
                         std::to_string(output) + " does not exist");
            // Connections are stored in wiring order. For the mapping form this is source order,
            // not port order, so "2: a" before "0: b" stores port 2 first.
            song.connections.push_back(Connection{static_cast<uint8_t>(port),
                                                  static_cast<uint8_t>(from->slot),
                                                  static_cast<uint8_t>(output)});
            ++record.connectionCount;
        }
    }

    // Parameters 1..n; the ones skipped below the highest given get their fill value.
    if (const YAML::Node params = module.node["params"]) {
        if (!params.IsMap())
            fail(file, lineOf(params), "params must be a mapping 'name: value'");
        // std::map keeps the numbers sorted, so the highest one decides how many values are
        // stored. Given only parameters 1 and 4, the stored values are 1's value, 2's fill, 3's
        // fill and 4's value, and parameterCount is 4. Parameters above the highest given one are
        // not stored.
        std::map<int, float> given;
        for (const auto& entry : params) {
            const std::string name = scalarText(file, entry.first, "a parameter name");
            const ParameterDescriptor* info = module.kind->parameterByName(name);
            if (info == nullptr) {
                std::string known;
                for (const ParameterDescriptor& p : module.kind->parameters)
                    known += (known.empty() ? "" : ", ") + std::string(p.name);
                fail(file, lineOf(entry.first),
                     withArticle(module.kind->name) + " has no parameter '" + name + "'" +
                         (known.empty() ? " (it has none)" : " (it has: " + known + ")"));
            }
            float value = 0;
            if (!parameterValue(*info, scalarText(file, entry.second, name), value))
                fail(file, lineOf(entry.second),
                     name + " must be a number" + wordsHint(*info) + ", not '" +
                         shown(entry.second.Scalar()) + "'");
            checkInRange(file, lineOf(entry.second), *info, value);
            // Catches one parameter set twice in the same mapping, since the key is its number
            // rather than the text.
            if (!given.emplace(info->number, value).second)
                fail(file, lineOf(entry.first), "parameter '" + name + "' given twice");
            // The line is kept alongside the value so that checkBumpSpacings can blame the line
            // that set an oscillator's starting value.
            module.given[info->number] = GivenValue{value, lineOf(entry.first)};
        }
        if (!given.empty()) {
            const int highest = given.rbegin()->first;
            for (int number = 1; number <= highest; ++number) {
                const auto found = given.find(number);
                song.parameterValues.push_back(
                    found != given.end() ? found->second
                                         : module.kind->parameterByNumber(number)->fillValue);
            }
            record.parameterCount = static_cast<uint8_t>(highest);
        }
    }

    // Modulation routes from this control module.
    if (const YAML::Node routes = module.node["routes"]) {
        if (!routes.IsSequence())
            fail(file, lineOf(routes), "routes must be a list of {to: target, amount: x}");
        for (const YAML::Node& route : routes) {
            checkKeys(file, route, "a route", {"to", "amount"});
            const YAML::Node to = route["to"];
            const YAML::Node amount = route["amount"];
            if (!to || !amount)
                fail(file, lineOf(route), "a route needs 'to' and 'amount'");
            const std::string text = scalarText(file, to, "to");
            const Place place = placeOf(file, to);
            const std::size_t dot = text.rfind('.');
            if (dot == std::string::npos)
                fail(file, place.line,
                     "route target '" + text + "' must be module.input, e.g. filter.cutoff");
            const std::string moduleText = text.substr(0, dot);
            const std::string inputName = text.substr(dot + 1);
            const ModuleDef* targetModule = nullptr;
            const std::size_t firstDot = moduleText.find('.');
            if (firstDot != std::string::npos) {
                const std::string graphName = moduleText.substr(0, firstDot);
                int target = -1;
                for (const GraphInfo& graph : graphs)
                    if (graphName == graph.key)
                        target = graph.target;
                // An unknown graph name leaves target at -1 and fails here, as does "control",
                // since routes reach only audio graphs.
                if (target != targetVoiceAudio && target != targetInstrumentAudio)
                    fail(file, place.line,
                         "route target '" + text + "' must lie in the voice or instrument graph");
                targetModule =
                    resolveModuleRef(channel, target, moduleText.substr(firstDot + 1), place);
            } else {
                for (const ModuleDef& candidate : channel.modules)
                    if (candidate.name == moduleText)
                        targetModule = &candidate;
                if (targetModule == nullptr)
                    fail(file, place.line, "no module called '" + moduleText + "' in this channel");
            }
            // A module found by name may sit in the control graph, so this is checked after the
            // lookup.
            if (targetModule->target == targetControl)
                fail(file, place.line,
                     "routes modulate audio modules; '" + moduleText + "' is a control module");
            // Control modules at firstVoiceControlSlot and above may modulate only the voice
            // graph. Instrument control modules may reach either audio graph.
            if (targetModule->target == targetInstrumentAudio &&
                module.slot >= firstVoiceControlSlot)
                fail(file, place.line,
                     "a voice control module (slot 16..31) cannot modulate the instrument graph");
            const RouteInputDescriptor* input = targetModule->kind->routeInputByName(inputName);
            // An input whose number exceeds the module's parameterInputCount is refused as though
            // it had no such name.
            if (input == nullptr || input->number > targetModule->kind->parameterInputCount) {
                std::string known;
                for (const RouteInputDescriptor& r : targetModule->kind->routeInputs)
                    known += (known.empty() ? "" : ", ") + std::string(r.name);
                fail(file, place.line,
                     withArticle(targetModule->kind->name) + " has no modulation input '" +
                         inputName + "'" +
                         (known.empty() ? " (it has none)" : " (it has: " + known + ")"));
            }
            // The amount only has to parse as a finite float. No range is checked here.
            float value = 0;
            if (!parseFloat(scalarText(file, amount, "amount"), value))
                fail(file, lineOf(amount),
                     "amount must be a number, not '" + shown(amount.Scalar()) + "'");
            const int32_t targetParam =
                routeParameterId(targetModule->target, targetModule->slot, input->number);
            song.routings.push_back(SongRouting{targetParam, value});
            // Tested before the increment, so the 256th route of a module fails and routeCount
            // never wraps past 255.
            if (record.routeCount == maxRecordByte)
                fail(file, lineOf(route), "a control module can have at most 255 routes");
            ++record.routeCount;
        }
    }
    // The record is pushed after its connections, values and routings. Its three counts tell the
    // reader how many of each belong to it.
    song.patchRecords.push_back(record);
}

// `name.param`, `graph.slot.param` or `settings.param`.
ParameterTarget Compiler::resolveChangeTarget(const ChannelDef& channel, const std::string& text,
                                              const Place& place) const
{
    // The last dot splits off the parameter name. "voice.2.cutoff" gives module text "voice.2" and
    // parameter "cutoff". "settings.glideTime" resolves to the instrument settings, with slot 0.
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos)
        fail(place.file, place.line, "parameter change '" + text + "' must name module.parameter");
    const std::string moduleText = text.substr(0, dot);
    const std::string parameterName = text.substr(dot + 1);
    ParameterTarget target;
    if (moduleText == settingsKey) {
        for (const ParameterDescriptor& info : instrumentSettings()) {
            if (info.name == parameterName) {
                target.target = targetInstrumentSettings;
                target.number = info.number;
                target.parameter = &info;
                return target;
            }
        }
        fail(place.file, place.line, "there is no instrument setting '" + parameterName + "'");
    }
    const ModuleDef* module = nullptr;
    const std::size_t firstDot = moduleText.find('.');
    // The control graph is allowed here, unlike in routes, so a change can address a control
    // module by "control.slot.param".
    if (firstDot != std::string::npos) {
        const std::string graphName = moduleText.substr(0, firstDot);
        int graphTarget = -1;
        for (const GraphInfo& graph : graphs)
            if (graphName == graph.key)
                graphTarget = graph.target;
        if (graphTarget < 0)
            fail(place.file, place.line,
                 "'" + graphName + "' is no graph (voice, instrument, control)");
        module = resolveModuleRef(channel, graphTarget, moduleText.substr(firstDot + 1), place);
    } else {
        for (const ModuleDef& candidate : channel.modules)
            if (candidate.name == moduleText)
                module = &candidate;
        // The message names the channel, because a pattern is resolved against its own channel but
        // may be played by another.
        if (module == nullptr)
            fail(place.file, place.line,
                 "no module called '" + moduleText + "' in channel '" + channel.name + "'");
    }
    const ParameterDescriptor* info = module->kind->parameterByName(parameterName);
    if (info == nullptr)
        fail(place.file, place.line,
             withArticle(module->kind->name) + " has no parameter '" + parameterName + "'");
    target.target = module->target;
    target.slot = module->slot;
    target.number = info->number;
    target.parameter = info;
    return target;
}

// Pattern names are unique across the whole song, because the order table refers to patterns by
// name alone. Any channel may play any pattern, and checkRows then checks the pattern's changes
// against that channel.
void Compiler::readPatterns(ChannelDef& channel, int channelIndex, const YAML::Node& list)
{
    const std::string& file = channel.file;
    if (!list.IsMap())
        fail(file, lineOf(list), "patterns must be a mapping 'name: rows'");
    const std::string& raw = texts[file];
    for (const auto& entry : list) {
        PatternDef pattern;
        pattern.name = scalarText(file, entry.first, "a pattern name");
        pattern.channel = channelIndex;
        pattern.place = placeOf(file, entry.first);
        if (!isIdentifier(pattern.name))
            fail(file, pattern.place.line,
                 "pattern name '" + pattern.name +
                     "' must start with a letter and use letters, digits, '_' and '-'");
        for (const PatternDef& other : patterns)
            if (other.name == pattern.name)
                fail(file, pattern.place.line,
                     "pattern '" + pattern.name + "' is defined twice (also " + other.place.file +
                         ":" + std::to_string(other.place.line) + ")");
        const YAML::Node body = entry.second;
        // A null body is a pattern with no events. It still takes a number and can be placed in
        // the order.
        if (!body.IsNull()) {
            pattern.text = scalarText(file, body, "a pattern");
            // A block scalar ('|') starts on the line after its indicator.
            const int position = body.Mark().pos;
            const bool block = position >= 0 && position < static_cast<int>(raw.size()) &&
                               (raw[position] == '|' || raw[position] == '>');
            pattern.firstLine = lineOf(body) + (block ? 1 : 0);
        }
        patterns.push_back(pattern);
        // Checked after the push. Numbers run 1..maxPatterns-1 because 0 is silence, so the
        // pattern that brings the count to maxPatterns is refused.
        if (patterns.size() >= static_cast<std::size_t>(maxPatterns))
            fail(file, pattern.place.line,
                 "too many patterns: the song holds " + std::to_string(maxPatterns - 1) +
                     " besides the silent one");
    }
}

// Reads a letter A..G in either case, then '#', 'b' or '-', then an octave from -1 to 9, and
// computes note = semitone + accidental + 12 * (octave + 1). "A-4" gives 9 + 0 + 60 = 69, and
// "C--1" gives 0. "Cb-1" gives -1, which the caller's range check refuses.
bool parseNoteName(const std::string& token, int& note)
{
    static constexpr int semitones[] = {9, 11, 0, 2, 4, 5, 7}; // A..G
    if (token.size() < 3)
        return false;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
    if (letter < 'A' || letter > 'G')
        return false;
    int accidental = 0;
    if (token[1] == '#')
        accidental = 1;
    else if (token[1] == 'b')
        accidental = -1;
    else if (token[1] != '-')
        return false;
    long octave = 0;
    if (!parseInteger(token.substr(2), octave) || octave < -1 || octave > 9)
        return false;
    note = semitones[letter - 'A'] + accidental + 12 * (static_cast<int>(octave) + 1);
    return true;
}

// Each line is a row number followed by events. A token starting with '#' ends the line, so "C#4"
// is safe. Rows may repeat but never decrease. "0 C-4 100 2 filter.cutoff=60" is a note of
// velocity 100 lasting 2 rows plus a change, both on row 0.
PatternCode Compiler::parsePattern(const PatternDef& pattern) const
{
    PatternCode code;
    const ChannelDef& channel = channels[pattern.channel];
    std::istringstream lines(pattern.text);
    std::string lineText;
    long lastRow = 0;
    // index counts every line, blank ones included, so place.line stays matched to the source
    // file.
    for (int index = 0; std::getline(lines, lineText); ++index) {
        const Place place{channel.file, pattern.firstLine + index};
        std::vector<std::string> tokens;
        std::istringstream words(lineText);
        std::string token;
        while (words >> token) {
            if (token[0] == '#')
                break;
            tokens.push_back(token);
        }
        if (tokens.empty())
            continue;
        long row = 0;
        // maxRowNumber keeps later sums such as positionStart + row small, and it refuses negative
        // rows.
        if (!parseInteger(tokens[0], row) || row < 0 || row > maxRowNumber)
            fail(place.file, place.line,
                 "a pattern line starts with its row number, not '" + tokens[0] + "'");
        if (row < lastRow)
            fail(place.file, place.line,
                 "row " + std::to_string(row) + " comes after row " + std::to_string(lastRow) +
                     "; rows must not go backwards");
        lastRow = row;
        for (std::size_t t = 1; t < tokens.size(); ++t) {
            PatternEvent event;
            event.row = row;
            event.line = place.line;
            const std::size_t equals = tokens[t].find('=');
            // A token containing '=' is always a change. It is tested before note names, and its
            // value passes the same word and range checks as in a patch.
            if (equals != std::string::npos) {
                event.targetText = tokens[t].substr(0, equals);
                event.change = resolveChangeTarget(channel, event.targetText, place);
                const std::string valueText = tokens[t].substr(equals + 1);
                if (!parameterValue(*event.change.parameter, valueText, event.value))
                    fail(place.file, place.line,
                         "'" + tokens[t] + "': the value must be a number" +
                             wordsHint(*event.change.parameter));
                checkInRange(place.file, place.line, *event.change.parameter, event.value);
                code.events.push_back(event);
                continue;
            }
            int note = 0;
            if (!parseNoteName(tokens[t], note))
                fail(place.file, place.line,
                     "'" + tokens[t] +
                         "' is neither a note (like C-4, F#3, Bb2; A-4 is note 69) nor a change "
                         "(like filter.cutoff=60)");
            if (note < 0 || note > maxNoteValue)
                fail(place.file, place.line,
                     "note " + tokens[t] + " is " + std::to_string(note) + ", outside 0.." +
                         std::to_string(maxNoteValue));
            // A note needs two more tokens, velocity and length. After a note is read, t skips
            // past them.
            if (t + 2 >= tokens.size())
                fail(place.file, place.line,
                     "note " + tokens[t] + " needs a velocity and a length in rows after it");
            long velocity = 0;
            long length = 0;
            if (!parseInteger(tokens[t + 1], velocity) || velocity < 0 || velocity > maxNoteValue)
                fail(place.file, place.line,
                     "velocity '" + tokens[t + 1] + "' of " + tokens[t] + " must be 0.." +
                         std::to_string(maxNoteValue));
            if (!parseInteger(tokens[t + 2], length) || length < 1 || length > maxNoteLength)
                fail(place.file, place.line,
                     "length '" + tokens[t + 2] + "' of " + tokens[t] + " must be 1.." +
                         std::to_string(maxNoteLength) + " rows");
            event.isNote = true;
            event.note = static_cast<uint8_t>(note);
            event.velocity = static_cast<uint8_t>(velocity);
            event.length = static_cast<uint16_t>(length);
            code.events.push_back(event);
            t += 2;
        }
    }
    return code;
}

// Stores each event as a code holding its distance in rows from the previous event, starting from
// row 0 in each pattern. A note's code is the distance itself. A change's code is the distance
// plus firstParameterCode. A note on row 4 followed by a change on row 6 gives codes 4 and 2 +
// firstParameterCode. Note data and change data go to their own arrays in event order.
void Compiler::emitPatterns()
{
    codes.clear();
    // Pattern 0 is the silent one; the source's patterns follow in the order written.
    song.patternEventCounts.fill(0);
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        PatternCode code = parsePattern(patterns[p]);
        const std::string& file = channels[patterns[p].channel].file;
        long previous = 0;
        for (const PatternEvent& event : code.events) {
            const long delta = event.row - previous;
            previous = event.row;
            if (event.isNote) {
                if (delta > maxNoteDelta)
                    fail(file, event.line,
                         "the note on row " + std::to_string(event.row) + " lies " +
                             std::to_string(delta) +
                             " rows after the pattern's previous event; a note can be at most " +
                             std::to_string(maxNoteDelta) + " rows after it");
                song.eventCodes.push_back(static_cast<uint16_t>(delta));
                song.noteNumbers.push_back(event.note);
                song.noteVelocities.push_back(event.velocity);
                song.noteLengths.push_back(event.length);
            } else {
                if (delta > maxParameterDelta)
                    fail(file, event.line,
                         "the change on row " + std::to_string(event.row) + " lies " +
                             std::to_string(delta) +
                             " rows after the pattern's previous event; at most " +
                             std::to_string(maxParameterDelta) + " fit");
                song.eventCodes.push_back(static_cast<uint16_t>(delta + firstParameterCode));
                song.parameterChanges.push_back(
                    SongParameterChange{paramIdOf(event.change), event.value});
            }
        }
        // Index p + 1, because pattern 0 is the silent one and its count stays 0.
        song.patternEventCounts[p + 1] = static_cast<uint32_t>(code.events.size());
        codes.push_back(std::move(code));
    }
}

// Each channel must appear exactly once, by name, with exactly songPositions entries. Each entry
// is stored as a pattern number at orderTable[channel * songPositions + position], with 0 for
// "--".
void Compiler::readOrder(const YAML::Node& order)
{
    if (!order.IsMap())
        fail(songPath, lineOf(order),
             "order must map each channel name to its " + std::to_string(songPositions) +
                 " patterns");
    std::vector<bool> seen(songChannelCount, false);
    for (const auto& entry : order) {
        const std::string name = scalarText(songPath, entry.first, "a channel name");
        int channel = -1;
        for (int c = 0; c < songChannelCount; ++c)
            if (channels[c].name == name)
                channel = c;
        if (channel < 0)
            fail(songPath, lineOf(entry.first), "the order names no channel '" + name + "'");
        if (seen[channel])
            fail(songPath, lineOf(entry.first), "channel '" + name + "' is in the order twice");
        seen[channel] = true;
        const YAML::Node list = entry.second;
        if (!list.IsSequence() || list.size() != songPositions)
            fail(songPath, lineOf(list),
                 "channel '" + name + "' must list exactly " + std::to_string(songPositions) +
                     " positions ('--' is silence)");
        for (int s = 0; s < songPositions; ++s) {
            const std::string pattern = scalarText(songPath, list[s], "a pattern name");
            int number = -1;
            // No pattern can be named "--" since names must be identifiers, so this never shadows
            // a real pattern.
            if (pattern == silenceName)
                number = silencePattern;
            for (std::size_t p = 0; p < patterns.size() && number < 0; ++p)
                if (patterns[p].name == pattern)
                    number = static_cast<int>(p) + 1;
            if (number < 0)
                fail(songPath, lineOf(list[s]), "no pattern called '" + pattern + "'");
            song.orderTable[channel * songPositions + s] = static_cast<uint8_t>(number);
        }
    }
    for (int c = 0; c < songChannelCount; ++c)
        if (!seen[c])
            fail(songPath, lineOf(order), "channel '" + channels[c].name + "' is not in the order");
}

// Plays the order table as the player's decoder will and checks every row it fills.
void Compiler::checkRows()
{
    // The song row is positionStart plus the pattern row, so rows past a position's length carry
    // into later positions. If positions were 64 rows, row 70 of a pattern at position 2 would be
    // song row 198. The counters are kept per channel, with note starts, note ends and changes
    // each limited to maxEventsPerRow per row.
    for (int c = 0; c < songChannelCount; ++c) {
        const ChannelDef& channel = channels[c];
        std::vector<int> noteOns(noteOffRowLimit, 0);
        std::vector<int> noteOffs(noteOffRowLimit, 0);
        std::vector<int> changes(noteOffRowLimit, 0);
        long positionStart = 0;
        for (int s = 0; s < songPositions; ++s) {
            const int number = song.orderTable[c * songPositions + s];
            if (number != silencePattern) {
                const PatternDef& pattern = patterns[number - 1];
                const std::string& file = channels[pattern.channel].file;
                const std::string where = " (channel '" + channel.name + "', position " +
                                          std::to_string(s) + ", pattern '" + pattern.name + "')";
                for (const PatternEvent& event : codes[number - 1].events) {
                    const long row = positionStart + event.row;
                    if (event.isNote) {
                        if (row >= songRows)
                            fail(file, event.line,
                                 "a note starts on song row " + std::to_string(row) +
                                     ", past the last row " + std::to_string(songRows - 1) + where);
                        // A note's off row is its start plus its length, so a note on row 10 of
                        // length 4 ends on row 14. The off row is checked against noteOffRowLimit
                        // rather than songRows.
                        const long off = row + event.length;
                        if (off >= noteOffRowLimit)
                            fail(file, event.line,
                                 "a note ends on song row " + std::to_string(off) +
                                     "; note-offs must fall before row " +
                                     std::to_string(noteOffRowLimit) + where);
                        if (++noteOns[row] > maxEventsPerRow)
                            fail(file, event.line,
                                 "more than " + std::to_string(maxEventsPerRow) +
                                     " notes start on song row " + std::to_string(row) + where);
                        if (++noteOffs[off] > maxEventsPerRow)
                            fail(file, event.line,
                                 "more than " + std::to_string(maxEventsPerRow) +
                                     " notes end on song row " + std::to_string(off) + where);
                    } else {
                        if (row >= songRows)
                            fail(file, event.line,
                                 "a change falls on song row " + std::to_string(row) +
                                     ", past the last row " + std::to_string(songRows - 1) + where);
                        if (++changes[row] > maxEventsPerRow)
                            fail(file, event.line,
                                 "more than " + std::to_string(maxEventsPerRow) +
                                     " parameter changes on song row " + std::to_string(row) +
                                     where);
                        // The change must address a parameter that exists in this channel too.
                        const ParameterTarget& target = event.change;
                        // Settings changes always have a target. A module change was resolved in
                        // the pattern's own channel, so the channel playing it must hold a module
                        // in the same target and slot with that parameter number.
                        if (target.target != targetInstrumentSettings) {
                            const ModuleDef* module =
                                findModule(channel, target.target, target.slot);
                            if (module == nullptr ||
                                module->kind->parameterByNumber(target.number) == nullptr)
                                fail(file, event.line,
                                     "change '" + event.targetText +
                                         "' has no matching module "
                                         "parameter in channel '" +
                                         channel.name + "'" + where);
                        }
                    }
                }
            }
            // The start advances for silent positions too, so the positions keep their place in
            // the song.
            positionStart += song.positionLengths[s];
        }
    }
}

// randomGaussianGains leaves the spectrum alone when its spacing cannot carry the bump walk to
// its end. Plays the oscillator's patch and then its changes in song order, as the player will,
// and checks every stage that runs the operator once all changes of a row are made (the
// spectrum is evaluated when the oscillator next renders, after all of the row's changes).
void Compiler::checkBumpSpacings(int channelIndex, const ModuleDef& oscillator) const
{
    // Every stage starts from the values the patch gave the oscillator. Any value the patch leaves
    // out starts at 0, and the blame falls on the module's line.
    const ChannelDef& channel = channels[channelIndex];
    struct Stage {
        int operatorNumber = 0; // parameter numbers
        int spacingNumber = 0;
        float operatorValue = 0;
        float spacing = 0;
        std::string spacingName;
        Place place; // of the value that last changed
        bool changed = true;
    };
    // Each spectrum stage's operator and spacing are found by name, "stage1Operator" and
    // "stage1P2" for the first stage, and so on up to stageCount.
    std::vector<Stage> stages(SpectrumChain::stageCount);
    for (int s = 0; s < SpectrumChain::stageCount; ++s) {
        Stage& stage = stages[s];
        const std::string prefix = "stage" + std::to_string(s + 1);
        stage.operatorNumber = oscillator.kind->parameterByName(prefix + "Operator")->number;
        stage.spacingNumber = oscillator.kind->parameterByName(prefix + "P2")->number;
        stage.spacingName = prefix + "P2";
        // Blamed on the spacing's line, else the operator's, else the module's.
        stage.place = oscillator.place;
        const auto op = oscillator.given.find(stage.operatorNumber);
        if (op != oscillator.given.end()) {
            stage.operatorValue = op->second.value;
            stage.place.line = op->second.line;
        }
        const auto spacing = oscillator.given.find(stage.spacingNumber);
        if (spacing != oscillator.given.end()) {
            stage.spacing = spacing->second.value;
            stage.place.line = spacing->second.line;
        }
    }
    // Checks only the stages that changed since the last check. Each bad setting is therefore
    // reported at its first offending row. changed starts true so that the first call checks the
    // patch's own values.
    auto check = [&](const std::string& where) {
        for (Stage& stage : stages) {
            // The player truncates the operator number.
            const bool runsBumps = stage.operatorValue >= randomGaussianGainsOperator &&
                                   stage.operatorValue < randomGaussianGainsOperator + 1;
            if (stage.changed && runsBumps &&
                !bumpSpacingAdvances(stage.spacing, SpectrumChain::binCount))
                fail(stage.place.file, stage.place.line,
                     stage.spacingName + " is " + numberText(stage.spacing) +
                         " while its stage runs randomGaussianGains, whose bumps need a "
                         "spacing of at least 2^-15 bins (about 0.0000305)" +
                         where);
            stage.changed = false;
        }
    };
    check("");

    for (int s = 0; s < songPositions; ++s) {
        const int number = song.orderTable[channelIndex * songPositions + s];
        if (number == silencePattern)
            continue;
        const PatternDef& pattern = patterns[number - 1];
        const std::string where = " (channel '" + channel.name + "', position " +
                                  std::to_string(s) + ", pattern '" + pattern.name + "')";
        const std::vector<PatternEvent>& events = codes[number - 1].events;
        for (std::size_t e = 0; e < events.size(); ++e) {
            const PatternEvent& event = events[e];
            // Only changes addressed to this oscillator's target and slot count. Changes to other
            // modules do not alter its stages.
            if (!event.isNote && event.change.target == oscillator.target &&
                event.change.slot == oscillator.slot) {
                for (Stage& stage : stages) {
                    if (event.change.number == stage.operatorNumber)
                        stage.operatorValue = event.value;
                    else if (event.change.number == stage.spacingNumber)
                        stage.spacing = event.value;
                    else
                        continue;
                    // Blame moves to the line of the latest change to the operator or spacing.
                    stage.place = Place{channels[pattern.channel].file, event.line};
                    stage.changed = true;
                }
            }
            // Checks after the last event of each row, since a row's events are consecutive. All
            // of a row's changes apply before the check, and the state carries on across positions
            // in song order.
            if (e + 1 == events.size() || events[e + 1].row != event.row)
                check(where);
        }
    }
}

} // namespace

// Always includes the line, so an unknown line prints as ":0". errorLine leaves that part out
// instead.
std::string SongError::text() const
{
    return file + ":" + std::to_string(line) + ": " + message;
}

CompileResult compileSong(const std::string& songPath, const SourceLoader& load)
{
    // Held for the whole compile, so strtof and stream output round to nearest whatever mode the
    // caller set. The destructor restores the caller's mode.
    const NearestRounding rounding;
    CompileResult result;
    std::string reading = songPath;
    try {
        Compiler compiler(songPath, load, reading);
        result.song = compiler.run();
    } catch (const CompileFailure& failure) {
        result.error = failure.error;
    } catch (const std::bad_alloc&) {
        result.song = CompiledSong{};
        // Names the file most recently handed to the parser, kept in the outer variable because
        // the Compiler is already gone.
        result.error = SongError{reading, 0, "out of memory", true};
    } catch (const YAML::Exception& error) {
        // A YAML exception that escapes loadYaml's own handlers, such as one raised while nodes
        // are read, is blamed on the song file with the exception's own line.
        result.error =
            SongError{songPath, error.mark.line >= 0 ? error.mark.line + 1 : 0, error.msg};
    } catch (const std::exception& error) {
        result.error = SongError{songPath, 0, error.what()};
    }
    return result;
}

namespace {

// What a path that is not a regular file is, in the words of the refusal.
std::string kindOf(const std::filesystem::file_status& status)
{
    namespace fs = std::filesystem;
    switch (status.type()) {
    case fs::file_type::directory:
        return "is a directory, not a file";
    case fs::file_type::fifo:
        return "is a named pipe (FIFO), not a regular file";
    case fs::file_type::character:
    case fs::file_type::block:
        return "is a device, not a regular file";
    case fs::file_type::socket:
        return "is a socket, not a regular file";
    default:
        return "is not a regular file";
    }
}

std::string tooBig(std::uintmax_t bytes)
{
    // The KiB figure is rounded down by the shift. 65536 bytes prints as 64 KiB.
    return "is " + std::to_string(bytes) + " bytes; a song file may be at most " +
           std::to_string(maxSourceFileBytes) + " bytes (" +
           std::to_string(maxSourceFileBytes >> 10) + " KiB)";
}

} // namespace

// Each read takes these steps: the status is checked first, then the file is opened, then at most
// maxSourceFileBytes + 1 bytes are read. Each refusal carries its reason text for loadYaml to
// report.
SourceLoader diskLoader()
{
    return [](const std::string& path) -> SourceFile {
        namespace fs = std::filesystem;
        // Looked at before opening: opening a named pipe would wait for a writer, and a device
        // never ends.
        std::error_code code;
        const fs::file_status status = fs::status(path, code);
        const std::string quoted = "'" + path + "' ";
        // A failed status (for example a missing file) is reported with the system's message for
        // the error code.
        if (code)
            return SourceFile::refused("cannot read '" + path + "': " + code.message());
        if (!fs::is_regular_file(status))
            return SourceFile::refused(quoted + kindOf(status));
        const std::uintmax_t size = fs::file_size(path, code);
        // If the size cannot be read, this check is skipped, and the read limit below still caps
        // the text.
        if (!code && size > maxSourceFileBytes)
            return SourceFile::refused(quoted + tooBig(size));
        // errno is cleared so that a value left over from earlier does not appear as the reason
        // for this open failing.
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        // The stream keeps no reason, but the failed open leaves the system's in errno.
        auto reason = [] { return errno != 0 ? std::string(": ") + std::strerror(errno) : ""; };
        if (!in)
            return SourceFile::refused("cannot read '" + path + "'" + reason());
        // One byte more than allowed, so a file that grew since it was looked at is still
        // refused without reading it whole.
        std::string text(maxSourceFileBytes + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A short read sets eof and fail but not bad, so only bad() is treated as a read error.
        // gcount then gives the bytes actually read.
        if (in.bad())
            return SourceFile::refused("cannot read '" + path + "'" + reason());
        text.resize(static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxSourceFileBytes)
            return SourceFile::refused(quoted + "has grown past " +
                                       std::to_string(maxSourceFileBytes) +
                                       " bytes, the most a song file may have");
        // Gives back the unused part of the buffer sized at maxSourceFileBytes + 1.
        text.shrink_to_fit();
        return SourceFile(std::move(text));
    };
}

std::string errorLine(const SongError& error, std::string_view program)
{
    // An out-of-memory error ignores the line and message and names only the file being read.
    if (error.outOfMemory)
        return std::string(program) + ": out of memory while compiling " + error.file;
    const std::string line = error.line > 0 ? ":" + std::to_string(error.line) : "";
    return error.file + line + ": error: " + error.message;
}

} // namespace synth
