// Construction shape of every module type: ports, parameters and whether it may process in place.
#pragma once

#include <cstdint>

namespace synth {

struct ModuleTypeInfo {
    int32_t outputCount;
    int32_t inputCount;
    int32_t parameterCount;
    bool inputsReleasedFirst; // false: an output never shares a buffer with an input
};

// Null for a type number that names no module class.
const ModuleTypeInfo* moduleTypeInfo(int type);

} // namespace synth
