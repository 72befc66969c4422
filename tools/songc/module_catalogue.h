// What the song compiler knows about every module type: readable names, parameter numbers, units.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace synth {

// A word the source may write instead of a number for a parameter value.
struct ValueWord {
    std::string_view word;
    float value;
};

struct ParameterInfo {
    std::string_view name;
    int number; // the 1-based index that setParameter receives
    std::string_view unit;
    float fillValue; // written when the source skips it but sets a later one
    std::span<const ValueWord> words = {};
};

// A parameter input that a modulation route can drive; numbered from 1 like route targets.
struct RouteInputInfo {
    std::string_view name;
    int number;
};

struct ModuleClassInfo {
    int type;
    std::string_view name;
    std::string_view description;
    std::span<const ParameterInfo> parameters;
    std::span<const RouteInputInfo> routeInputs;
};

// Every module type the engine knows, in type order.
std::span<const ModuleClassInfo> moduleCatalogue();

// Null when nothing matches.
const ModuleClassInfo* moduleClassByName(std::string_view name);
const ModuleClassInfo* moduleClassByType(int type);
const ParameterInfo* parameterByName(const ModuleClassInfo& module, std::string_view name);
const ParameterInfo* parameterByNumber(const ModuleClassInfo& module, int number);
const RouteInputInfo* routeInputByName(const ModuleClassInfo& module, std::string_view name);
const RouteInputInfo* routeInputByNumber(const ModuleClassInfo& module, int number);

// The module and settings reference as Markdown, for the format description.
std::string moduleReference();

// The five instrument settings, addressed as parameters 1..5 of the settings record.
std::span<const ParameterInfo> instrumentSettings();

} // namespace synth
