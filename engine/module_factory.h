// Creates modules through the registry, refusing a type the level does not allow.
#pragma once

#include <optional>

#include "framework/module_descriptor.h"
#include "framework/patch_command.h"

namespace synth {

constexpr int exitBadInstrumentControlType = -10;
constexpr int exitBadVoiceControlType = -11;

// Why a patch's module was not created.
struct PatchRefusal {
    int type = 0;
    ModuleLevel level = ModuleLevel::voiceAudio;
    // The type may live at this level, but this build has no class that makes it.
    bool notBuilt = false;
};

// Empty when `type` may be created at `level`.
std::optional<PatchRefusal> refusalOf(ModuleLevel level, int type);

// The process exit code for a type refused at `level`: the type number for audio graphs,
// -10 or -11 for control graphs.
int refusedTypeExitCode(ModuleLevel level, int type);

// Creates the module of command.moduleType for slot command.moduleIndex; null when refusalOf
// names a refusal.
Module* createModule(ModuleLevel level, const PatchCommand& command, VoiceState* owner,
                     InstrumentContext* instrument);

} // namespace synth
