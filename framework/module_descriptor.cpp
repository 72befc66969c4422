// Lookups within one module type's parameters and modulation inputs.
#include "framework/module_descriptor.h"

#include "framework/module_graph.h"
#include "framework/song_format.h"

namespace synth {

namespace {

// A linear scan that returns the first entry whose chosen field equals key, so with duplicates the
// earlier entry wins; an empty span gives null.
template <typename Entry, typename Key, typename Field>
const Entry* findIn(std::span<const Entry> entries, Key key, Field field)
{
    for (const Entry& entry : entries)
        if (entry.*field == key)
            return &entry;
    return nullptr;
}

} // namespace

ModuleLevel moduleLevelOf(int target, int slot)
{
    // The two audio targets are decided by target alone; any other target counts as control, and
    // the slot then picks instrument or voice level.
    if (target == targetVoiceAudio)
        return ModuleLevel::voiceAudio;
    if (target == targetInstrumentAudio)
        return ModuleLevel::instrumentAudio;
    return slot < firstVoiceControlSlot ? ModuleLevel::instrumentControl
                                        : ModuleLevel::voiceControl;
}

const ParameterDescriptor* ModuleDescriptor::parameterByName(std::string_view parameterName) const
{
    // string_view equality compares contents exactly, with case significant.
    return findIn(parameters, parameterName, &ParameterDescriptor::name);
}

const ParameterDescriptor* ModuleDescriptor::parameterByNumber(int number) const
{
    // Matches the descriptor's own 1-based number field, not its position in the span.
    return findIn(parameters, number, &ParameterDescriptor::number);
}

const RouteInputDescriptor* ModuleDescriptor::routeInputByName(std::string_view inputName) const
{
    return findIn(routeInputs, inputName, &RouteInputDescriptor::name);
}

const RouteInputDescriptor* ModuleDescriptor::routeInputByNumber(int number) const
{
    return findIn(routeInputs, number, &RouteInputDescriptor::number);
}

} // namespace synth
