// What one module type is: ports, parameters, the levels it may live at and how it is made.
#pragma once

#include <initializer_list>
#include <limits>
#include <span>
#include <string_view>

namespace synth {

class InstrumentContext;
class Module;
class VoiceState;

// The four graphs a module can be created in.
enum class ModuleLevel { voiceAudio, instrumentAudio, instrumentControl, voiceControl };

// The level of a module placed in `slot` of a patch command's target graph: control slots below
// the first voice-level one belong to the Instrument.
ModuleLevel moduleLevelOf(int target, int slot);

inline constexpr ModuleLevel allModuleLevels[] = {
    ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio, ModuleLevel::instrumentControl,
    ModuleLevel::voiceControl};

// A set of levels, one bit each.
class ModuleLevels {
public:
    constexpr ModuleLevels(std::initializer_list<ModuleLevel> levels)
    {
        for (ModuleLevel level : levels)
            bits |= bitOf(level);
    }

    constexpr bool contains(ModuleLevel level) const { return (bits & bitOf(level)) != 0; }

private:
    static constexpr unsigned bitOf(ModuleLevel level) { return 1u << static_cast<int>(level); }

    unsigned bits = 0;
};

// A word the song source may write instead of a number for a parameter value.
struct ValueWord {
    std::string_view word;
    float value;
};

inline constexpr ValueWord onOffWords[] = {{"off", 0}, {"on", 1}};

// The values a parameter may take; unbounded unless the engine has a hard limit there.
struct ParameterRange {
    float minimum = -std::numeric_limits<float>::infinity();
    float maximum = std::numeric_limits<float>::infinity();

    constexpr bool contains(float value) const { return value >= minimum && value <= maximum; }
};

// A selector that indexes one of `count` tables or modes: 0..count - 1.
constexpr ParameterRange selectorRange(int count)
{
    return ParameterRange{0.0f, static_cast<float>(count - 1)};
}

struct ParameterDescriptor {
    std::string_view name;
    int number; // the 1-based index that setParameter receives
    std::string_view unit;
    float fillValue; // written when the source skips it but sets a later one
    std::span<const ValueWord> words = {};
    ParameterRange range = {};
};

// A parameter input that a modulation route can drive; numbered from 1 like route targets.
struct RouteInputDescriptor {
    std::string_view name;
    int number;
};

// Everything a creation function may hand on to a module's constructor.
struct ModuleSite {
    VoiceState* owner; // null at instrument level
    InstrumentContext* instrument;
    int slot;
    int type;
    int patchTarget; // the graph the patch command names
};

struct ModuleDescriptor {
    int type;
    std::string_view name;
    std::string_view description;
    int outputCount;
    int inputCount;
    int parameterInputCount;  // what modulation routes may drive
    bool inputsReleasedFirst; // false: an output never shares a buffer with an input
    ModuleLevels levels;
    std::span<const ParameterDescriptor> parameters;
    std::span<const RouteInputDescriptor> routeInputs;
    Module* (*create)(const ModuleSite& site);

    // Null when nothing matches.
    const ParameterDescriptor* parameterByName(std::string_view parameterName) const;
    const ParameterDescriptor* parameterByNumber(int number) const;
    const RouteInputDescriptor* routeInputByName(std::string_view inputName) const;
    const RouteInputDescriptor* routeInputByNumber(int number) const;
};

// The usual creation functions: a class built from (owner, instrument, slot), or from
// (instrument, slot) for one that only lives at instrument level.
template <typename ModuleClass> Module* createWithOwner(const ModuleSite& site)
{
    return new ModuleClass(site.owner, site.instrument, site.slot);
}

template <typename ModuleClass> Module* createWithoutOwner(const ModuleSite& site)
{
    return new ModuleClass(site.instrument, site.slot);
}

} // namespace synth
