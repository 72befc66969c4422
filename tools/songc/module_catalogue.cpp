// The instrument settings and the Markdown reference of every registered module type.
#include "tools/songc/module_catalogue.h"

#include <cstdio>

#include "modules/module_registry.h"

namespace synth {

namespace {

// Words that voiceMode accepts in place of its numbers, as in 'voiceMode: mono'.
constexpr ValueWord voiceModes[] = {{"poly", 0}, {"mono", 1}};

// emitSettings pushes the values in this array's order, and resolveChangeTarget finds settings by
// these names. The numbers 1..5 must therefore stay in step with their positions here.
constexpr ParameterDescriptor settings[] = {
    {"voiceMode", 1, "0 polyphonic, 1 monophonic", 0, voiceModes},
    {"glideTime", 2, "seconds", 0},
    {"glideCurve", 3, "fraction of the way covered at half the glide time", 0},
    {"retriggerVelocity", 4, "mono: velocities at or above it start a new attack", 0},
    {"velocityMode", 5, "1 scales voice output by velocity", 0, onOffWords},
};

} // namespace

std::span<const ParameterDescriptor> instrumentSettings()
{
    return settings;
}

namespace {

// Writes one Markdown row per parameter. Values are printed with %g, so 0.5 shows as 0.5 and
// 0.00001 as 1e-05. The words appear joined, as in "poly = 0, mono = 1". The default column shows
// each descriptor's fillValue.
void appendParameterTable(std::string& out, std::span<const ParameterDescriptor> parameters)
{
    out += "| No. | Name | Units and range | Default | Words |\n|---|---|---|---|---|\n";
    for (const ParameterDescriptor& parameter : parameters) {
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

// Builds the reference in this order: the instrument settings, then each registered module in the
// order moduleDescriptors returns them. Each module gets a heading with its type number and
// description, then its parameter table or "No parameters.", then its modulation inputs when it
// has any.
std::string moduleReference()
{
    std::string out = "### Instrument settings (`settings`)\n\n";
    appendParameterTable(out, settings);
    for (const ModuleDescriptor* descriptor : moduleDescriptors()) {
        const ModuleDescriptor& info = *descriptor;
        out += "\n### `" + std::string(info.name) + "` (type " + std::to_string(info.type) +
               "): " + std::string(info.description) + "\n\n";
        if (info.parameters.empty())
            out += "No parameters.\n";
        else
            appendParameterTable(out, info.parameters);
        if (!info.routeInputs.empty()) {
            out += "\nModulation inputs:";
            // The separator depends on route.number == 1. The first input gets a leading space and
            // each later input a comma, which assumes the inputs are numbered from 1.
            for (const RouteInputDescriptor& route : info.routeInputs)
                out += std::string(route.number == 1 ? " " : ", ") + "`" + std::string(route.name) +
                       "`";
            out += "\n";
        }
    }
    return out;
}

} // namespace synth
