// The module type table.
#include "framework/module_types.h"

namespace synth {

namespace {

struct TypeEntry {
    int type;
    ModuleTypeInfo info;
};

// Outputs, input ports, parameters, in-place.
constexpr TypeEntry typeTable[] = {
    {1, {1, 1, 4, true}},  // filter
    {2, {1, 1, 0, true}},  // amplitude envelope
    {3, {1, 4, 4, false}}, // gain mixer, four inputs
    {4, {1, 0, 0, true}},  // voice bus
    {5, {1, 1, 4, false}}, // gain mixer, one input
    {6, {1, 1, 1, true}},  // stereo panner
    {7, {2, 1, 1, false}}, // channel splitter
    {8, {1, 1, 1, true}},  // stereo width
    {9, {1, 2, 1, false}}, // crossfader
    {10, {1, 1, 4, true}}, // stereo delay
    {11, {1, 1, 9, true}}, // chorus
    {12, {1, 1, 1, true}}, // reverb
    {13, {1, 1, 4, true}}, // shelving equaliser
    {15, {1, 1, 3, true}}, // waveshaper
    {16, {1, 0, 1, true}}, // spectral oscillator
    {17, {1, 3, 0, true}}, // low-frequency oscillator
    {18, {1, 0, 0, true}}, // control envelope
    {19, {1, 1, 0, true}}, // sample-and-hold
    {20, {1, 0, 0, true}}, // instrument controller source
    {22, {1, 0, 0, true}}, // note source
};

} // namespace

const ModuleTypeInfo* moduleTypeInfo(int type)
{
    for (const TypeEntry& entry : typeTable) {
        if (entry.type == type)
            return &entry.info;
    }
    return nullptr;
}

} // namespace synth
