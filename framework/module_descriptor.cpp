// Lookups within one module type's parameters and modulation inputs.
#include "framework/module_descriptor.h"

namespace synth {

namespace {

template <typename Entry, typename Key, typename Field>
const Entry* findIn(std::span<const Entry> entries, Key key, Field field)
{
    for (const Entry& entry : entries)
        if (entry.*field == key)
            return &entry;
    return nullptr;
}

} // namespace

const ParameterDescriptor* ModuleDescriptor::parameterByName(std::string_view parameterName) const
{
    return findIn(parameters, parameterName, &ParameterDescriptor::name);
}

const ParameterDescriptor* ModuleDescriptor::parameterByNumber(int number) const
{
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
