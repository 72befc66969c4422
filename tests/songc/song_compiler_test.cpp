// The song compiler: the tables it builds from a small song, and every kind of error it reports.
#include <gtest/gtest.h>

#include <vector>

#include "framework/song_format.h"
#include "song_fixture.h"
#include "tools/songc/song_compiler.h"

namespace synth {
namespace {

// A settings record carries one value for each of voiceMode, glideTime, glideCurve,
// retriggerVelocity and velocityMode, in that order.
constexpr int32_t settingsRecordValues = 5;

// A small channel that touches every table: a splitter feeding a gain mixer in the voice graph,
// the bus and output mixer, an instrument-level LFO routed into both graphs, a chord, a change,
// a long note and an empty pattern.
const char* const tableSongFirst =
    R"(settings: {voiceMode: mono, glideTime: 0.25, glideCurve: 0.5, retriggerVelocity: 100, velocityMode: on}
voice:
  - {slot: 4, type: channelSplitter, name: split}
  - {slot: 32, type: gainMixer, name: voiceOut, inputs: {1: split.1, 0: split}, params: {gain2: -6}}
instrument:
  - {slot: 0, type: voiceBus, name: bus}
  - {slot: 29, type: gain, name: out, inputs: [bus], params: {gain1: -3.5}}
control:
  - slot: 2
    type: lfo
    name: wobble
    params: {waveform: triangle, rate: 2}
    routes: [{to: out.gain1, amount: 0.5}, {to: voice.32.gain2, amount: -1}]
patterns:
  a: |
    0   C-4 100 4   E-4 90 4    # a chord
    2   out.gain1=-6
    10  A-4 127 300
  b: ""
)";

// Checks every table the compiler builds, in detail, from tableSongFirst played at the first and
// last positions.
TEST(SongCompiler, BuildsEveryTableOfASmallSong)
{
    // Eighteen entries: pattern a at position 0, "--" (nothing) at positions 1..16, and the empty
    // pattern b at position 17.
    const CompileResult result = compileFirst(
        tableSongFirst, "[a, --, --, --, --, --, --, --, --, --, --, --, --, --, --, --, --, b]");
    ASSERT_TRUE(result.ok()) << result.error->text();
    const CompiledSong& song = result.song;

    // Counts are indexed as channel × patchTargets + target, with target 3 holding the settings.
    // Every other channel gets only a bus record and a settings record.
    std::array<uint8_t, songChannelCount * patchTargets> counts{};
    counts.fill(0);
    counts[0] = 2; // voice: splitter, mixer
    counts[1] = 2; // instrument: bus, output
    counts[2] = 1; // control: LFO
    counts[3] = 1; // settings
    for (int c = 1; c < songChannelCount; ++c) {
        counts[c * patchTargets + 1] = 1;
        counts[c * patchTargets + 3] = 1;
    }
    EXPECT_EQ(song.patchRecordCounts, counts);
    for (uint16_t length : song.positionLengths)
        EXPECT_EQ(length, songPositionRows);

    // Each record gives slot, type and parameterCount, then two counts that match the module's
    // inputs and routes. The mixer has 2 parameters (gain1 filled below gain2) and 2 inputs; the
    // LFO has 3 parameters and 2 routes. Unnamed parameters above the highest one given are not
    // stored, so the splitter has 0.
    std::vector<PatchRecord> records = {
        {4, 7, 0, 0, 0},  {32, 3, 2, 2, 0}, {0, 4, 0, 0, 0},
        {29, 5, 1, 1, 0}, {2, 17, 3, 0, 2}, {0, noModuleType, settingsRecordValues, 0, 0},
    };
    for (int c = 1; c < songChannelCount; ++c) {
        records.push_back({0, 4, 0, 0, 0});
        records.push_back({0, noModuleType, settingsRecordValues, 0, 0});
    }
    EXPECT_EQ(song.patchRecords, records);

    // Ports in the order written; output 0 when no output is named.
    const std::vector<Connection> connections = {{1, 4, 1}, {0, 4, 0}, {0, 0, 0}};
    EXPECT_EQ(song.connections, connections);

    // gain1 is filled with 0 below gain2; the LFO's sync is filled below its rate.
    std::vector<float> values = {0.0f, -6.0f, -3.5f, 1.0f,   0.0f, 2.0f,
                                 1.0f, 0.25f, 0.5f,  100.0f, 1.0f};
    for (int c = 1; c < songChannelCount; ++c)
        values.insert(values.end(), {0.0f, 0.0f, 0.5f, 128.0f, 1.0f});
    EXPECT_EQ(song.parameterValues, values);

    ASSERT_EQ(song.routings.size(), 2u);
    // Both ids fit graph × 1000000 + slot × 1000 + a parameter index: out.gain1 in the instrument
    // graph gives 1029001, and voice.32.gain2 gives 32002. The pattern change to the same
    // out.gain1 below uses 1029010, so route and change ids differ.
    EXPECT_EQ(song.routings[0].targetParam, 1029001);
    EXPECT_EQ(song.routings[0].amount, 0.5f);
    EXPECT_EQ(song.routings[1].targetParam, 32002);
    EXPECT_EQ(song.routings[1].amount, -1.0f);

    std::array<uint32_t, maxPatterns> eventCounts{};
    // Pattern a is numbered 1 and b is 2. The empty b holds no events, and a holds two chord
    // notes, one change and one note.
    eventCounts[1] = 4;
    EXPECT_EQ(song.patternEventCounts, eventCounts);
    // Codes carry the row distance from the previous event: 0 for the first note, 0 for the
    // chord's second note, 2 for the change (offset by firstParameterCode), and 8 for the note on
    // row 10 (10 − 2).
    EXPECT_EQ(song.eventCodes, (std::vector<uint16_t>{0, 0, firstParameterCode + 2, 8}));
    // C-4 is 60, E-4 is 64 and A-4 is 69.
    EXPECT_EQ(song.noteNumbers, (std::vector<uint8_t>{60, 64, 69}));
    EXPECT_EQ(song.noteVelocities, (std::vector<uint8_t>{100, 90, 127}));
    // The length of 300 is stored in full in its own table, separately from the event's row
    // distance.
    EXPECT_EQ(song.noteLengths, (std::vector<uint16_t>{4, 4, 300}));
    ASSERT_EQ(song.parameterChanges.size(), 1u);
    EXPECT_EQ(song.parameterChanges[0].paramId, 1029010);
    EXPECT_EQ(song.parameterChanges[0].value, -6.0f);

    std::array<uint8_t, songChannelCount * songPositions> order{};
    // The order table holds pattern numbers, with 0 for "--". Channel 0 plays a (1) at position 0
    // and b (2) at position 17.
    order[0] = 1;
    order[songPositions - 1] = 2;
    EXPECT_EQ(song.orderTable, order);
    EXPECT_EQ(song.tempo, songTempoBpm);
    EXPECT_EQ(song.tempoDouble, songTempoBpmDouble);
}

TEST(SongCompiler, DecimalValuesRoundToNearestWhateverTheCallersMode)
{
    // The tests run with truncating arithmetic; 0.1 must still become the nearest float.
    const CompileResult result = compileFirst(
        R"(settings: {voiceMode: 0, glideTime: 0.1, glideCurve: 0.7, retriggerVelocity: 128, velocityMode: 1}
instrument:
  - {slot: 0, type: voiceBus}
)",
        firstPositionOrder("--"));
    ASSERT_TRUE(result.ok()) << result.error->text();
    // Only the bus comes before the settings and it stores no parameters, so indices 1 and 2 are
    // glideTime and glideCurve.
    EXPECT_EQ(result.song.parameterValues[1], 0.1f);
    EXPECT_EQ(result.song.parameterValues[2], 0.7f);
}

TEST(SongCompiler, NoteNamesCountFromMinusOneOctave)
{
    const CompileResult result = compileFirst(
        R"(settings: {voiceMode: 0, glideTime: 0, glideCurve: 0.5, retriggerVelocity: 128, velocityMode: 1}
instrument:
  - {slot: 0, type: voiceBus}
patterns:
  a: |
    0  A-4 1 1  C--1 1 1  C#4 1 1  Db4 1 1  B-3 1 1  G-9 1 1  c-5 1 1
)",
        firstPositionOrder("a"));
    ASSERT_TRUE(result.ok()) << result.error->text();
    // A note is 12 × (octave + 1) + semitone. C--1 is 0, A-4 is 12 × 5 + 9 = 69, G-9 is 12 × 10 +
    // 7 = 127, C#4 and Db4 both give 61, and the lower-case c-5 is accepted as 72.
    EXPECT_EQ(result.song.noteNumbers, (std::vector<uint8_t>{69, 0, 61, 61, 59, 127, 72}));
}

// Channel 0's file with the given module lines and pattern lines; pattern lines start on line 7.
std::string firstWith(const std::string& modules, const std::string& patternLines)
{
    return "settings: {voiceMode: poly, glideTime: 0, glideCurve: 0.5, retriggerVelocity: 128, "
           "velocityMode: on}\n"
           "instrument:\n"
           "  - {slot: 0, type: voiceBus, name: bus}\n"
           "  - {slot: 29, type: gain, name: out, inputs: [bus]}\n" +
           modules + "patterns:\n  a: |\n" + patternLines;
}
constexpr int firstPatternLine = 7;

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// Seventeen "--" entries put the pattern at the last position, 17, whose rows start at 17 × 256 =
// 4352. A pattern row of 300 then lands at 4652, past the last row 4607, while row 200 lands at
// 4552 and fits.
std::string lastPositionOrder(const std::string& pattern)
{
    std::string list = "[";
    for (int s = 0; s < songPositions - 1; ++s)
        list += "--, ";
    return list + pattern + "]";
}

// A spectral oscillator whose first stage runs randomGaussianGains with a sound spacing; its
// pattern lines start on line 9.
const std::string bumpOscillator =
    "voice:\n  - {slot: 0, type: spectralOscillator, name: osc, params: {stage1Operator: 26, "
    "stage1P2: 6}}\n";
// bumpOscillator adds two lines before "patterns:", moving the first pattern line from 7 to 9.
constexpr int bumpPatternLine = 9;

// One compile of channel 0 that must fail, with the line and a fragment of the message it must
// report.
struct ErrorCase {
    const char* what;
    std::string first;      // channel 0's file
    std::string firstOrder; // channel 0's order row
    int line;               // expected line in first.yaml
    const char* message;    // part of the expected message
};

// Line numbers follow firstWith's layout: 5 for an added instrument entry, 6 for the first entry
// under a new section, and firstPatternLine plus the pattern row index for pattern lines.
std::vector<ErrorCase> channelErrorCases()
{
    const std::string playA = firstPositionOrder("a");
    // A multi-line value given in double quotes is folded into one line ('loud and long'), which
    // is why the message check below can demand a single line.
    std::vector<ErrorCase> cases = {
        {"eleven note-ons on one row", firstWith("", "    0" + repeat("  C-4 1 1", 11) + "\n"),
         playA, firstPatternLine, "more than 10 notes start on song row 0"},
        {"eleven changes on one row", firstWith("", "    0" + repeat("  out.gain1=0", 11) + "\n"),
         playA, firstPatternLine, "more than 10 parameter changes on song row 0"},
        {"note on a row past the piece", firstWith("", "    200  C-4 1 1\n    300  C-4 1 1\n"),
         lastPositionOrder("a"), firstPatternLine + 1, "past the last row 4607"},
        {"change on a row past the piece",
         firstWith("", "    200  C-4 1 1\n    300  out.gain1=1\n"), lastPositionOrder("a"),
         firstPatternLine + 1, "past the last row 4607"},
        {"note-off past the row tables", firstWith("", "    0  C-4 1 65535\n"),
         lastPositionOrder("a"), firstPatternLine, "note-offs must fall before row 9216"},
        {"note above 127", firstWith("", "    0  G#9 1 1\n"), playA, firstPatternLine,
         "outside 0..127"},
        {"velocity above 127", firstWith("", "    0  C-4 128 1\n"), playA, firstPatternLine,
         "must be 0..127"},
        {"length 0", firstWith("", "    0  C-4 1 0\n"), playA, firstPatternLine,
         "must be 1..65535 rows"},
        {"length 65536", firstWith("", "    0  C-4 1 65536\n"), playA, firstPatternLine,
         "must be 1..65535 rows"},
        {"note without velocity and length", firstWith("", "    0  C-4 1\n"), playA,
         firstPatternLine, "needs a velocity and a length"},
        {"neither note nor change", firstWith("", "    0  H-4 1 1\n"), playA, firstPatternLine,
         "is neither a note"},
        {"rows going backwards", firstWith("", "    8  C-4 1 1\n    4  C-4 1 1\n"), playA,
         firstPatternLine + 1, "rows must not go backwards"},
        {"note too far after the previous event",
         firstWith("", "    0  C-4 1 1\n    256  C-4 1 1\n"), playA, firstPatternLine + 1,
         "at most 255 rows after it"},
        {"change too far after the previous event",
         firstWith("", "    0  C-4 1 1\n    65280  out.gain1=0\n"), playA, firstPatternLine + 1,
         "at most 65279 fit"},
        {"change of a parameter the module lacks", firstWith("", "    0  out.cutoff=60\n"), playA,
         firstPatternLine, "a gain has no parameter 'cutoff'"},
        {"change of an unknown module", firstWith("", "    0  filter.cutoff=60\n"), playA,
         firstPatternLine, "no module called 'filter'"},
        {"change of an empty slot", firstWith("", "    0  voice.3.gain1=0\n"), playA,
         firstPatternLine, "no module in slot 3 of the voice graph"},
        {"voice slot beyond 32", firstWith("voice:\n  - {slot: 33, type: gainMixer}\n", ""), playA,
         6, "slot 33 is outside the voice graph (slots 0..32)"},
        {"instrument slot beyond 29", firstWith("  - {slot: 30, type: gainMixer}\n", ""), playA, 5,
         "slot 30 is outside the instrument graph (slots 0..29)"},
        {"control slot beyond 31", firstWith("control:\n  - {slot: 32, type: lfo}\n", ""), playA, 6,
         "slot 32 is outside the control graph (slots 0..31)"},
        {"slot used twice", firstWith("  - {slot: 29, type: gainMixer}\n", ""), playA, 5,
         "slot 29 of the instrument graph is already taken (line 4)"},
        {"amplitude envelope in the instrument graph",
         firstWith("  - {slot: 5, type: ampEnvelope}\n", ""), playA, 5,
         "an ampEnvelope cannot be created in the instrument audio graph"},
        {"voice bus in the voice graph", firstWith("voice:\n  - {slot: 3, type: voiceBus}\n", ""),
         playA, 6, "cannot be created in the voice audio graph"},
        {"control envelope at instrument level",
         firstWith("control:\n  - {slot: 3, type: controlEnvelope}\n", ""), playA, 6,
         "cannot be created in the instrument control graph"},
        {"controller source at voice level",
         firstWith("control:\n  - {slot: 20, type: controllerSource}\n", ""), playA, 6,
         "cannot be created in the voice control graph"},
        {"unknown module type", firstWith("  - {slot: 5, type: flanger}\n", ""), playA, 5,
         "unknown module type 'flanger'"},
        {"input port beyond the type's ports",
         firstWith("  - {slot: 5, type: gain, inputs: {1: bus}}\n", ""), playA, 5,
         "a gain has 1 input port(s); port 1 does not exist"},
        {"output beyond the source's outputs",
         firstWith("  - {slot: 5, type: gain, inputs: [bus.1]}\n", ""), playA, 5,
         "a voiceBus has 1 output(s); output 1 does not exist"},
        {"input from a higher slot",
         firstWith("voice:\n  - {slot: 5, type: gainMixer, inputs: [split]}\n"
                   "  - {slot: 6, type: channelSplitter, name: split}\n",
                   ""),
         playA, 6, "a module can only be fed from a lower slot"},
        {"input from another graph",
         firstWith("voice:\n  - {slot: 5, type: gainMixer, inputs: [bus]}\n", ""), playA, 6,
         "module 'bus' is in the instrument graph, not the voice graph"},
        {"parameter the type lacks",
         firstWith("  - {slot: 5, type: gain, params: {cutoff: 1}}\n", ""), playA, 5,
         "a gain has no parameter 'cutoff'"},
        {"parameter value that is no number",
         firstWith("  - {slot: 5, type: gain, params: {gain1: loud}}\n", ""), playA, 5,
         "gain1 must be a number"},
        {"value running on over lines",
         firstWith("  - {slot: 5, type: gain, params: {gain1: \"loud\n\n   and long\"}}\n", ""),
         playA, 5, "gain1 must be a number, not 'loud and long'"},
        {"routes on an audio module",
         firstWith("  - {slot: 5, type: gain, routes: [{to: out.gain1, amount: 1}]}\n", ""), playA,
         5, "only control modules have modulation routes"},
        {"route to a parameter without an input",
         firstWith("  - {slot: 5, type: reverb, name: room}\ncontrol:\n"
                   "  - {slot: 0, type: lfo, routes: [{to: room.roomSize, amount: 1}]}\n",
                   ""),
         playA, 7, "a reverb has no modulation input 'roomSize' (it has none)"},
        {"route from a voice control module into the instrument graph",
         firstWith("control:\n  - {slot: 16, type: lfo, routes: [{to: out.gain1, amount: 1}]}\n",
                   ""),
         playA, 6, "a voice control module (slot 16..31) cannot modulate the instrument graph"},
        {"route to a control module",
         firstWith("control:\n  - {slot: 0, type: lfo, name: slow}\n"
                   "  - {slot: 16, type: lfo, routes: [{to: slow.rate, amount: 1}]}\n",
                   ""),
         playA, 7, "routes modulate audio modules; 'slow' is a control module"},
        {"unknown key", firstWith("voice:\n  - {slot: 3, type: gainMixer, parms: {}}\n", ""), playA,
         6, "unknown key 'parms' in a module"},
        {"missing setting",
         "settings: {voiceMode: 0, glideTime: 0, glideCurve: 0.5, velocityMode: 1}\n", playA, 1,
         "the settings lack retriggerVelocity"},
        {"pattern missing from the order", firstWith("", "    0  C-4 1 1\n"),
         firstPositionOrder("b"), 16, "no pattern called 'b'"},
        {"YAML syntax error", "settings: {voiceMode: 0\n", playA, 2, ""},
        {"spectrum operator beyond the last",
         firstWith("voice:\n  - {slot: 0, type: spectralOscillator, params: {stage1Operator: "
                   "999}}\n",
                   ""),
         playA, 6, "stage1Operator is 999, outside 0..27"},
        {"filter type beyond the log-domain ladder",
         firstWith("voice:\n  - {slot: 0, type: filter, params: {cutoff: 60, type: 24}}\n", ""),
         playA, 6, "type is 24, outside 0..23"},
        {"negative tempo division",
         firstWith("control:\n  - {slot: 0, type: lfo, params: "
                   "{sync: -1}}\n",
                   ""),
         playA, 6, "sync is -1, outside 0..19"},
        {"chorus with a fifth tap",
         firstWith("  - {slot: 5, type: chorus, params: {taps: 5}}\n", ""), playA, 5,
         "taps is 5, outside 0..4"},
        {"reverb matrix changed beyond the last in a pattern",
         firstWith("  - {slot: 5, type: reverb, name: room}\n", "    0  room.matrix=6\n"), playA,
         firstPatternLine + 1, "matrix is 6, outside 0..5"},
        {"Gaussian bumps too close for their walk to advance",
         firstWith("voice:\n  - slot: 0\n    type: spectralOscillator\n    params:\n"
                   "      stage2Operator: 26\n      stage2P2: 0.00001\n",
                   ""),
         playA, 10, "stage2P2 is 1e-05 while its stage runs randomGaussianGains"},
        {"Gaussian bumps without a spacing",
         firstWith("voice:\n  - slot: 0\n    type: spectralOscillator\n    params:\n"
                   "      stage1Operator: 26\n",
                   ""),
         playA, 9, "stage1P2 is 0 while its stage runs randomGaussianGains"},
        {"Gaussian bumps given a negative spacing by a change",
         firstWith(bumpOscillator, "    0  C-4 1 1\n    4  osc.stage1P2=-1\n"), playA,
         bumpPatternLine + 1, "stage1P2 is -1 while its stage runs randomGaussianGains"},
        {"Gaussian bumps chosen on a row before their spacing",
         firstWith(bumpOscillator, "    0  osc.stage3Operator=26\n    1  osc.stage3P2=6\n"), playA,
         bumpPatternLine, "stage3P2 is 0 while its stage runs randomGaussianGains"},
    };

    // Eleven notes that all end on row 20: the eleventh note-off overflows that row.
    std::string endings;
    // Note i starts on row i with length 20 − i, so all eleven end on row 20. The error points at
    // the eleventh note's line, firstPatternLine + 10.
    for (int i = 0; i < 11; ++i)
        endings += "    " + std::to_string(i) + "  C-4 1 " + std::to_string(20 - i) + "\n";
    cases.push_back({"eleven note-offs on one row", firstWith("", endings), playA,
                     firstPatternLine + 10, "more than 10 notes end on song row 20"});

    // Sixteen LFOs with 170 routes each need 2744 patch events with the bus, output, its wire and
    // the settings.
    std::string lfos = "control:\n";
    for (int slot = 0; slot < 16; ++slot)
        lfos += "  - {slot: " + std::to_string(slot) + ", type: lfo, routes: [" +
                repeat("{to: out.gain1, amount: 1}, ", 169) + "{to: out.gain1, amount: 1}]}\n";
    cases.push_back({"more patch events than a queue holds", firstWith(lfos, "    0  C-4 1 1\n"),
                     playA, 1, "needs 2744 patch events; an instrument's queue holds 2560"});

    // The silent pattern plus 62 leaves no room for a 63rd.
    std::string many = firstWith("", "    0  C-4 1 1\n");
    for (int p = 2; p <= 63; ++p)
        many += "  p" + std::to_string(p) + ": \"\"\n";
    cases.push_back({"63 patterns", many, playA, firstPatternLine + 62, "too many patterns"});
    return cases;
}

// Runs every channel case through a fresh compile. Each must fail with the expected file, line and
// message fragment, and on a single line.
TEST(SongCompiler, ReportsEachErrorWithItsFileAndLine)
{
    for (const ErrorCase& c : channelErrorCases()) {
        const CompileResult result = compileFirst(c.first, c.firstOrder);
        ASSERT_FALSE(result.ok()) << c.what;
        const SongError& error = *result.error;
        // The order rows live in song.yaml, so only the case naming an unknown pattern there is
        // reported against that file.
        const bool inSong = std::string(c.what) == "pattern missing from the order";
        EXPECT_EQ(error.file, inSong ? "song.yaml" : "first.yaml") << c.what;
        EXPECT_EQ(error.line, c.line) << c.what << ": " << error.text();
        EXPECT_NE(error.message.find(c.message), std::string::npos)
            << c.what << ": " << error.text();
        EXPECT_EQ(error.message.find('\n'), std::string::npos) << c.what << ": one line";
    }
}

// The spacing is checked once a row's changes are all applied. Setting operator 26 and a positive
// spacing on the same row is accepted, whereas giving the spacing one row later fails on the
// operator's row.
TEST(SongCompiler, GaussianBumpsMayGetOperatorAndSpacingOnOneRow)
{
    const CompileResult result =
        compileFirst(firstWith(bumpOscillator, "    0  osc.stage3Operator=26  osc.stage3P2=0.05\n"),
                     firstPositionOrder("a"));
    EXPECT_TRUE(result.ok()) << result.error->text();
}

TEST(SongCompiler, ReportsErrorsOfTheSongFile)
{
    // Every case edits this song text by one find-and-replace and keeps channel 0's file valid, so
    // any error must come from the edit.
    const std::string first = firstWith("", "    0  C-4 1 1\n");
    const std::string song = songText(firstPositionOrder("a"));
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        int line;
        const char* message;
    } cases[] = {
        {"tempo other than 331", "tempo: 331", "tempo: 330", 1, "tempo must be 331"},
        {"positions other than 256 rows", "rowsPerPosition: 256", "rowsPerPosition: 128", 2,
         "rowsPerPosition must be 256"},
        {"order row of 17 positions", "first: [a, --,", "first: [a,", 16,
         "must list exactly 18 positions"},
        {"missing channel file", "- first.yaml", "- second.yaml", 4, "cannot read 'second.yaml'"},
        {"ten channels", "  - {name: c10", "  # - {name: c10", 4, "exactly 11 channels"},
        {"unknown channel in the order", "  c1: [", "  c11: [", 17, "no channel 'c11'"},
        {"unknown top-level key", "tempo: 331", "tempo: 331\ntempi: 3", 2, "unknown key 'tempi'"},
        // Channel c1 has no output mixer for pattern a's change to act on.
        {"change a playing channel cannot take", "  c1: [--,", "  c1: [a,", 7,
         "change 'out.gain1' has no matching module parameter in channel 'c1'"},
    };
    for (const Case& c : cases) {
        std::string text = song;
        const std::size_t at = text.find(c.from);
        // If the template text no longer contains the fragment, the case fails loudly instead of
        // compiling an unedited song.
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, c.from.size(), c.to);
        std::string firstText = first;
        // This case edits c1's order row to play pattern a, and channel 0's pattern a now changes
        // out.gain1, which c1 has no module for.
        if (std::string(c.what) == "change a playing channel cannot take")
            firstText = firstWith("", "    0  out.gain1=-1\n");
        const CompileResult result = compileTexts({{"song.yaml", text}, {"first.yaml", firstText}});
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error->line, c.line) << c.what << ": " << result.error->text();
        EXPECT_NE(result.error->message.find(c.message), std::string::npos)
            << c.what << ": " << result.error->text();
    }
}

TEST(SongCompiler, ErrorTextNamesFileAndLine)
{
    // The text is file, colon, line, colon, space, message.
    EXPECT_EQ((SongError{"song/a.yaml", 12, "bad"}).text(), "song/a.yaml:12: bad");
}

} // namespace
} // namespace synth
