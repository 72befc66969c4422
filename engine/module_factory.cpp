// Which module class each type number is comes from the registry; this file only asks it.
#include "engine/module_factory.h"

#include "modules/module_registry.h"

namespace synth {

// An unknown type, or one whose descriptor lacks this level, is refused with notBuilt false. A
// known type with no create function is refused with notBuilt true.
std::optional<PatchRefusal> refusalOf(ModuleLevel level, int type)
{
    const ModuleDescriptor* descriptor = moduleDescriptorByType(type);
    if (descriptor == nullptr || !descriptor->levels.contains(level))
        return PatchRefusal{type, level, false};
    if (descriptor->create == nullptr)
        return PatchRefusal{type, level, true};
    return std::nullopt;
}

int refusedTypeExitCode(ModuleLevel level, int type)
{
    switch (level) {
    case ModuleLevel::instrumentControl:
        return exitBadInstrumentControlType;
    case ModuleLevel::voiceControl:
        return exitBadVoiceControlType;
    default:
        // Audio levels report the refused type number itself.
        return type;
    }
}

Module* createModule(ModuleLevel level, const PatchCommand& command, VoiceState* owner,
                     InstrumentContext* instrument)
{
    const int type = command.moduleType;
    // Because of this check, the descriptor and its create function both exist when create is
    // called below.
    if (refusalOf(level, type))
        return nullptr;
    const ModuleSite site{owner, instrument, command.moduleIndex, type, command.target};
    return moduleDescriptorByType(type)->create(site);
}

} // namespace synth
