// What the song compiler adds to the module registry: the instrument settings and the reference.
#pragma once

#include <span>
#include <string>

#include "framework/module_descriptor.h"

namespace synth {

// The module and settings reference as Markdown, for the format description.
std::string moduleReference();

// The five instrument settings, addressed as parameters 1..5 of the settings record.
std::span<const ParameterDescriptor> instrumentSettings();

} // namespace synth
