// Per-channel gain ramps and the pan law shared by the stereo panner and the crossfader.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/module_descriptor.h"

namespace synth {

class ParameterInput;

// A gain carried from block to block: the value for the next frame and its per-frame step.
struct GainRamp {
    float current = 0.0f;
    float increment = 0.0f;
};

// Centre gain c = 10^(a * 0.05) of a pan-law setting, in single precision: truncated to 0..4
// the setting picks a centre attenuation a of 0, -1.5, -3, -4.5 or -6 dB; any other setting
// is a itself, in dB.
float panLawCentreGain(float setting);

// The pan-law parameter of both modules, as the song source writes it.
inline constexpr ValueWord panLawWords[] = {
    {"linear", 0}, {"minus1.5dB", 1}, {"minus3dB", 2}, {"minus4.5dB", 3}, {"minus6dB", 4}};
inline constexpr std::string_view panLawUnit =
    "centre attenuation: 0..4 for 0/-1.5/-3/-4.5/-6 dB, other values are dB";

// Curvature d of the law through centre gain c: 2 - 4c.
float panLawCurve(float centreGain);

// Gain of one side at a frame of the block: side 1 follows the position, side 0 its mirror.
// position is the parameter's base value, modulated through `modulation`; it is clamped to
// 0..1 and the result x * (1 - d + d * x) to 0..1.
float panLaw(const ParameterInput& modulation, float position, float lawCurve, int side, int frame);

} // namespace synth
