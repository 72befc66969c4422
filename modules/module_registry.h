// Every module type this build can make, found by type number or by its name in the song source.
#pragma once

#include <span>
#include <string_view>

#include "framework/module_descriptor.h"

namespace synth {

// In type order.
std::span<const ModuleDescriptor* const> moduleDescriptors();

// Null when no registered type matches.
const ModuleDescriptor* moduleDescriptorByType(int type);
const ModuleDescriptor* moduleDescriptorByName(std::string_view name);

} // namespace synth
