// Maps a module type number and the level it is created at to a module class.
#pragma once

#include "framework/patch_command.h"

namespace synth {

class InstrumentContext;
class Module;
class VoiceState;

enum class ModuleLevel { voiceAudio, instrumentAudio, instrumentControl, voiceControl };

constexpr int exitBadInstrumentControlType = -10;
constexpr int exitBadVoiceControlType = -11;

// True when `type` may be created at `level`.
bool isModuleTypeAllowed(ModuleLevel level, int type);

// The process exit code for a type refused at `level`: the type number for audio graphs,
// -10 or -11 for control graphs.
int refusedTypeExitCode(ModuleLevel level, int type);

// Creates the module of command.moduleType for slot command.moduleIndex. A type that is
// not allowed at this level ends the process with refusedTypeExitCode.
Module* createModule(ModuleLevel level, const PatchCommand& command, VoiceState* owner,
                     InstrumentContext* instrument);

} // namespace synth
