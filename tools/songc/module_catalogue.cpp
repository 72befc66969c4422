// The one table of module types and parameters that the song compiler reads and writes.
#include "tools/songc/module_catalogue.h"

#include <cstdio>

namespace synth {

namespace {

constexpr ValueWord filterTypes[] = {
    {"lowpass6", 0},   {"lowpass12", 1}, {"lowpass24", 2},  {"highpass6", 3},  {"highpass12", 4},
    {"highpass24", 5}, {"bandpass6", 6}, {"bandpass12", 7}, {"bandpass24", 8}, {"logLadder", 23},
};
constexpr ValueWord onOff[] = {{"off", 0}, {"on", 1}};
constexpr ValueWord panLaws[] = {
    {"linear", 0}, {"minus1.5dB", 1}, {"minus3dB", 2}, {"minus4.5dB", 3}, {"minus6dB", 4}};
constexpr ValueWord syncWords[] = {{"free", 0}};
constexpr ValueWord delayRoutings[] = {
    {"stereo", 0}, {"crossed", 1}, {"pingPongLeft", 2}, {"pingPongRight", 3}};
constexpr ValueWord filterSlopes[] = {{"off", 0}, {"onePole", 1}, {"twoPole", 2}};
constexpr ValueWord shapingCurves[] = {{"tanh", 0}, {"knee", 1}, {"clip", 2}};
constexpr ValueWord tableModes[] = {{"level", 0}, {"key", 1}};
constexpr ValueWord curveModes[] = {{"exponential", 0}, {"rational", 1}};
constexpr ValueWord releaseModes[] = {{"open", 0}, {"timed", 1}, {"cut", 2}};
constexpr ValueWord lfoWaveforms[] = {{"raisedCosine", 0},    {"triangle", 1},
                                      {"rampUp", 2},          {"rampDown", 3},
                                      {"squareHighFirst", 4}, {"squareLowFirst", 5}};
constexpr ValueWord voiceModes[] = {{"poly", 0}, {"mono", 1}};

constexpr ParameterInfo filterParameters[] = {
    {"type", 1,
     "0..23: 0-8 multimode low/high/band-pass at 6/12/24 dB per octave, 9-22 ladder "
     "mixes, 23 log-domain ladder",
     0, filterTypes},
    {"cutoff", 2, "note number (69 = 440 Hz); voice filters add the voice's pitch", 0},
    {"resonance", 3, "0..1 (peak gain in the multimode types)", 0},
    {"peakWidth", 4, "0..1 (multimode types)", 0},
    {"bandwidth", 5, "octaves 0..10 (band-pass types)", 0},
};
constexpr RouteInputInfo filterRoutes[] = {
    {"cutoff", 1}, {"bandwidth", 2}, {"resonance", 3}, {"peakWidth", 4}};

// Both envelope types share numbers; only the sustain units differ.
#define SYNTH_ENVELOPE_PARAMETERS(sustainUnit, slopeUnit)                                          \
    {"curveMode", 1, "0 exponential, other rational", 0, curveModes},                              \
        {"releaseMode", 2, "0 open, 1 reaches zero in releaseTime, 2 cut", 0, releaseModes},       \
        {"skipHoldAndSlope", 3, "non-zero ignores holdTime and sustainSlope", 0, onOff},           \
        {"skipDelays", 4, "non-zero ignores delayTime and releaseDelay", 0, onOff},                \
        {"attackTime", 5, "seconds", 0}, {"decayTime", 6, "seconds", 0},                           \
        {"sustainLevel", 7, sustainUnit, 0}, {"releaseTime", 8, "seconds", 0},                     \
        {"sustainSlope", 9, slopeUnit, 0}, {"holdTime", 10, "seconds", 0},                         \
        {"attackShape", 11, "curve shape, normally 0..1", 0},                                      \
        {"decayShape", 12, "curve shape, normally 0..1", 0},                                       \
        {"releaseShape", 13, "curve shape, normally 0..1", 0}, {"delayTime", 14, "seconds", 0},    \
    {                                                                                              \
        "releaseDelay", 15, "seconds", 0                                                           \
    }

constexpr ParameterInfo ampEnvelopeParameters[] = {
    SYNTH_ENVELOPE_PARAMETERS("dB", "about dB per second")};
constexpr ParameterInfo controlEnvelopeParameters[] = {
    SYNTH_ENVELOPE_PARAMETERS("linear level 0..1", "linear; converted to 20 log10(x + 1)")};
#undef SYNTH_ENVELOPE_PARAMETERS

constexpr ParameterInfo gainMixerParameters[] = {
    {"gain1", 1, "dB, input port 0", 0},
    {"gain2", 2, "dB, input port 1", 0},
    {"gain3", 3, "dB, input port 2", 0},
    {"gain4", 4, "dB, input port 3", 0},
};
constexpr RouteInputInfo gainMixerRoutes[] = {
    {"gain1", 1}, {"gain2", 2}, {"gain3", 3}, {"gain4", 4}};

constexpr ParameterInfo pannerParameters[] = {
    {"position", 1, "0 left, 0.5 centre, 1 right", 0},
    {"panLaw", 2, "centre attenuation: 0..4 for 0/-1.5/-3/-4.5/-6 dB, other values are dB", 0,
     panLaws},
};
constexpr ParameterInfo crossfaderParameters[] = {
    {"position", 1, "0 input port 0, 1 input port 1", 0},
    {"fadeLaw", 2, "centre attenuation: 0..4 for 0/-1.5/-3/-4.5/-6 dB, other values are dB", 0,
     panLaws},
};
constexpr RouteInputInfo positionRoutes[] = {{"position", 1}};

constexpr ParameterInfo widthParameters[] = {{"width", 1, "stereo width factor", 0}};
constexpr RouteInputInfo widthRoutes[] = {{"width", 1}};

constexpr ParameterInfo delayParameters[] = {
    {"sync", 1, "0 free time, 1..19 tempo division", 0, syncWords},
    {"time", 2, "seconds (free time)", 0},
    {"feedback", 3, "dB per second, normally negative", 0},
    {"dryGain", 4, "dB", 0},
    {"wetGain", 5, "dB", 0},
    {"routing", 6, "0 stereo, 1 crossed, 2 ping-pong from left, 3 from right", 0, delayRoutings},
    {"highpassSlope", 7, "0 off, 1 one pole, 2 two poles", 0, filterSlopes},
    {"highpassCutoff", 8, "note number", 0},
    {"lowpassSlope", 9, "0 off, 1 one pole, 2 two poles", 0, filterSlopes},
    {"lowpassCutoff", 10, "note number", 0},
};
constexpr RouteInputInfo delayRoutes[] = {
    {"time", 1}, {"feedback", 2}, {"dryGain", 3}, {"wetGain", 4}};

constexpr ParameterInfo chorusParameters[] = {
    {"taps", 1, "taps per channel 0..4", 0},
    {"baseDelay", 2, "seconds", 0},
    {"lfoDepth", 3, "seconds", 0},
    {"lfoRate", 4, "Hz", 0},
    {"tapSpread", 5, "cycles shared by all taps", 0},
    {"stereoOffset", 6, "tap spacings", 0},
    {"noiseDepth", 7, "seconds", 0},
    {"dryGain", 8, "dB", 0},
    {"wetGain", 9, "dB", 0},
    {"noiseRate", 10, "lattice units per second", 0},
    {"noisePersistence", 11, "amplitude factor per octave", 0},
};
constexpr RouteInputInfo chorusRoutes[] = {
    {"baseDelay", 1}, {"lfoDepth", 2},     {"lfoRate", 3},
    {"tapSpread", 4}, {"stereoOffset", 5}, {"noiseDepth", 6},
    {"dryGain", 7},   {"wetGain", 8},      {"noisePersistence", 9},
};

constexpr ParameterInfo reverbParameters[] = {
    {"roomType", 1, "0 or 1", 0},
    {"matrix", 2, "feedback matrix 0..5", 0},
    {"roomSize", 3, "metres", 0},
    {"lowDecay", 4, "dB per second, negative", 0},
    {"highDecay", 5, "dB per second, negative", 0},
    {"lfoRate", 6, "Hz", 0},
    {"modulationDepth", 7, "fraction of the first line's length", 0},
    {"inputAngle", 8, "degrees", 0},
    {"outputAngle", 9, "degrees", 0},
    {"dryGain", 10, "dB", 0},
    {"wetGain", 11, "dB", 0},
};

constexpr ParameterInfo shelvingEqParameters[] = {
    {"lowGain", 1, "dB", 0},
    {"highGain", 2, "dB", 0},
    {"lowFrequency", 3, "Hz", 0},
    {"highFrequency", 4, "Hz", 0},
};
constexpr RouteInputInfo shelvingEqRoutes[] = {
    {"lowGain", 1}, {"highGain", 2}, {"lowFrequency", 3}, {"highFrequency", 4}};

constexpr ParameterInfo waveshaperParameters[] = {
    {"shape", 1, "0 tanh, 1 knee, 2 clip", 0, shapingCurves},
    {"drive", 2, "dB", 0},
    {"level", 3, "dB", 0},
    // -1 leaves the stored amount at its starting 0.
    {"shapeAmount", 4, "-1..1", -1},
};
constexpr RouteInputInfo waveshaperRoutes[] = {{"drive", 1}, {"level", 2}, {"shapeAmount", 3}};

#define SYNTH_STAGE(s)                                                                             \
    {"stage" #s "Operator", 13 + 4 * s, "spectrum operator 0..27", 0},                             \
        {"stage" #s "P1", 14 + 4 * s, "operator argument", 0},                                     \
        {"stage" #s "P2", 15 + 4 * s, "operator argument (levels in dB)", 0},                      \
    {                                                                                              \
        "stage" #s "P3", 16 + 4 * s, "operator argument", 0                                        \
    }
constexpr ParameterInfo spectralOscillatorParameters[] = {
    {"coarseTune", 1, "semitones, rounded to whole", 0},
    {"fineTune", 2, "semitones", 0},
    {"unisonMode", 3, "oscillator layout 0..4", 0},
    {"detune", 4, "Hz", 0},
    {"detuneSpread", 5, "Hz", 0},
    {"tableMode", 6, "0 level tables, 1 key tables", 0, tableModes},
    {"keyStereo", 7, "key mode: 1 separate left and right oscillators", 0, onOff},
    {"peakShape", 8, "key tables: peak shape 0..3", 0},
    {"spreadAmount", 9, "key tables: band width scale", 0},
    {"spreadExponent", 10, "key tables", 0},
    {"spreadKeyBase", 11, "key tables", 0},
    {"logWidthScaling", 12, "key tables: 0 or 1", 0},
    {"detuneAmount", 13, "key tables", 0},
    {"detuneExponent", 14, "key tables", 0},
    {"seed", 15, "key tables: random seed", 0},
    {"stretch", 16, "key tables: inharmonic stretch per octave", 0},
    SYNTH_STAGE(1),
    SYNTH_STAGE(2),
    SYNTH_STAGE(3),
    SYNTH_STAGE(4),
    SYNTH_STAGE(5),
    SYNTH_STAGE(6),
    SYNTH_STAGE(7),
};
#undef SYNTH_STAGE
constexpr RouteInputInfo pitchRoutes[] = {{"pitch", 1}};

constexpr ParameterInfo lfoParameters[] = {
    {"waveform", 1, "0..5", 0, lfoWaveforms},
    {"sync", 2, "0 free rate, 1..19 tempo division", 0, syncWords},
    {"rate", 3, "Hz (free rate)", 0},
    {"amplitude", 4, "output scale", 0},
    {"phaseOffset", 5, "degrees", 0},
    {"rateModDepth", 6, "Hz per unit of input port 0", 0},
    {"ampModDepth", 7, "per unit of input port 1", 0},
    {"phaseModDepth", 8, "cycles per unit of input port 2", 0},
};
constexpr ParameterInfo sampleAndHoldParameters[] = {
    {"sync", 1, "0 free rate, 1..19 tempo division", 0, syncWords},
    {"rate", 2, "Hz (free rate)", 0},
    {"amplitude", 3, "output scale", 0},
};
constexpr ParameterInfo noteSourceParameters[] = {
    {"noteOffset", 1, "semitones subtracted before scaling by 1/127", 0}};

constexpr ModuleClassInfo catalogue[] = {
    {1, "filter", "filter (multimode and ladders)", filterParameters, filterRoutes},
    {2, "ampEnvelope", "amplitude envelope", ampEnvelopeParameters, {}},
    {3, "gainMixer", "gain mixer with four inputs", gainMixerParameters, gainMixerRoutes},
    {4, "voiceBus", "voice bus (instrument audio slot 0)", {}, {}},
    {5, "gain", "gain mixer with one input", gainMixerParameters, gainMixerRoutes},
    {6, "panner", "stereo panner", pannerParameters, positionRoutes},
    {7, "channelSplitter", "splits left to output 0 and right to output 1", {}, {}},
    {8, "stereoWidth", "stereo width", widthParameters, widthRoutes},
    {9, "crossfader", "crossfader between input ports 0 and 1", crossfaderParameters,
     positionRoutes},
    {10, "stereoDelay", "stereo delay", delayParameters, delayRoutes},
    {11, "chorus", "chorus", chorusParameters, chorusRoutes},
    {12, "reverb", "reverb", reverbParameters, {}},
    {13, "shelvingEq", "shelving equaliser", shelvingEqParameters, shelvingEqRoutes},
    {15, "waveshaper", "waveshaper", waveshaperParameters, waveshaperRoutes},
    {16, "spectralOscillator", "spectral oscillator", spectralOscillatorParameters, pitchRoutes},
    {17, "lfo", "low-frequency oscillator", lfoParameters, {}},
    {18, "controlEnvelope", "control envelope", controlEnvelopeParameters, {}},
    {19, "sampleAndHold", "sample-and-hold modulator", sampleAndHoldParameters, {}},
    {20, "controllerSource", "instrument controller source", {}, {}},
    {22, "noteSource", "note source", noteSourceParameters, {}},
};

constexpr ParameterInfo settings[] = {
    {"voiceMode", 1, "0 polyphonic, 1 monophonic", 0, voiceModes},
    {"glideTime", 2, "seconds", 0},
    {"glideCurve", 3, "fraction of the way covered at half the glide time", 0},
    {"retriggerVelocity", 4, "mono: velocities at or above it start a new attack", 0},
    {"velocityMode", 5, "1 scales voice output by velocity", 0, onOff},
};

} // namespace

std::span<const ModuleClassInfo> moduleCatalogue()
{
    return catalogue;
}

std::span<const ParameterInfo> instrumentSettings()
{
    return settings;
}

const ModuleClassInfo* moduleClassByName(std::string_view name)
{
    for (const ModuleClassInfo& info : catalogue)
        if (info.name == name)
            return &info;
    return nullptr;
}

const ModuleClassInfo* moduleClassByType(int type)
{
    for (const ModuleClassInfo& info : catalogue)
        if (info.type == type)
            return &info;
    return nullptr;
}

const ParameterInfo* parameterByName(const ModuleClassInfo& module, std::string_view name)
{
    for (const ParameterInfo& info : module.parameters)
        if (info.name == name)
            return &info;
    return nullptr;
}

const ParameterInfo* parameterByNumber(const ModuleClassInfo& module, int number)
{
    for (const ParameterInfo& info : module.parameters)
        if (info.number == number)
            return &info;
    return nullptr;
}

const RouteInputInfo* routeInputByName(const ModuleClassInfo& module, std::string_view name)
{
    for (const RouteInputInfo& info : module.routeInputs)
        if (info.name == name)
            return &info;
    return nullptr;
}

const RouteInputInfo* routeInputByNumber(const ModuleClassInfo& module, int number)
{
    for (const RouteInputInfo& info : module.routeInputs)
        if (info.number == number)
            return &info;
    return nullptr;
}

namespace {

void appendParameterTable(std::string& out, std::span<const ParameterInfo> parameters)
{
    out += "| No. | Name | Units and range | Default | Words |\n|---|---|---|---|---|\n";
    for (const ParameterInfo& parameter : parameters) {
        std::string words;
        for (const ValueWord& word : parameter.words) {
            char value[32];
            std::snprintf(value, sizeof value, "%g", static_cast<double>(word.value));
            words += (words.empty() ? "" : ", ") + std::string(word.word) + " = " + value;
        }
        char fill[32];
        std::snprintf(fill, sizeof fill, "%g", static_cast<double>(parameter.fillValue));
        out += "| " + std::to_string(parameter.number) + " | `" + std::string(parameter.name) +
               "` | " + std::string(parameter.unit) + " | " + fill + " | " + words + " |\n";
    }
}

} // namespace

std::string moduleReference()
{
    std::string out = "### Instrument settings (`settings`)\n\n";
    appendParameterTable(out, settings);
    for (const ModuleClassInfo& info : catalogue) {
        out += "\n### `" + std::string(info.name) + "` (type " + std::to_string(info.type) +
               "): " + std::string(info.description) + "\n\n";
        if (info.parameters.empty())
            out += "No parameters.\n";
        else
            appendParameterTable(out, info.parameters);
        if (!info.routeInputs.empty()) {
            out += "\nModulation inputs:";
            for (const RouteInputInfo& route : info.routeInputs)
                out += std::string(route.number == 1 ? " " : ", ") + "`" + std::string(route.name) +
                       "`";
            out += "\n";
        }
    }
    return out;
}

} // namespace synth
