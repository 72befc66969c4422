// The fifteen envelope settings a module keeps until the next note-on hands them to its envelope.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "framework/module_descriptor.h"

namespace synth {

class EnvelopeGenerator;

// Parameter numbers (from 1) whose value the two envelope modules convert differently.
constexpr int32_t sustainLevelParameter = 7;
constexpr int32_t sustainSlopeParameter = 9;

constexpr int envelopeParameterCount = 15;

inline constexpr ValueWord curveModeWords[] = {{"exponential", 0}, {"rational", 1}};
inline constexpr ValueWord releaseModeWords[] = {{"open", 0}, {"timed", 1}, {"cut", 2}};

// The parameters of both envelope modules; they share numbers and differ only in the units of
// the sustain level and slope.
constexpr std::array<ParameterDescriptor, envelopeParameterCount>
envelopeParameters(std::string_view sustainUnit, std::string_view slopeUnit)
{
    return {{
        {"curveMode", 1, "0 exponential, other rational", 0, curveModeWords},
        {"releaseMode", 2, "0 open, 1 reaches zero in releaseTime, 2 cut", 0, releaseModeWords},
        {"skipHoldAndSlope", 3, "non-zero ignores holdTime and sustainSlope", 0, onOffWords},
        {"skipDelays", 4, "non-zero ignores delayTime and releaseDelay", 0, onOffWords},
        {"attackTime", 5, "seconds", 0},
        {"decayTime", 6, "seconds", 0},
        {"sustainLevel", sustainLevelParameter, sustainUnit, 0},
        {"releaseTime", 8, "seconds", 0},
        {"sustainSlope", sustainSlopeParameter, slopeUnit, 0},
        {"holdTime", 10, "seconds", 0},
        {"attackShape", 11, "curve shape, normally 0..1", 0},
        {"decayShape", 12, "curve shape, normally 0..1", 0},
        {"releaseShape", 13, "curve shape, normally 0..1", 0},
        {"delayTime", 14, "seconds", 0},
        {"releaseDelay", 15, "seconds", 0},
    }};
}

struct EnvelopeSettings {
    // Stores parameter index 1..15: 1 to 4 truncated to integers, the others as given (the
    // caller converts the sustain level and slope first). Other indices are ignored.
    void set(int32_t index, float value);

    // Copies every setting into the envelope's settings of the same name.
    void copyInto(EnvelopeGenerator& envelope) const;

    float attackTime = 0.0f;
    float decayTime = 0.0f;
    float sustainLevel = 0.0f;
    float releaseTime = 0.0f;
    float attackShape = 0.0f;
    float decayShape = 0.0f;
    float releaseShape = 0.0f;
    int32_t curveMode = 0;
    int32_t releaseMode = 0;
    int32_t skipHoldAndSlope = 0;
    int32_t skipDelays = 0;
    float sustainSlope = 0.0f;
    float holdTime = 0.0f;
    float delayTime = 0.0f;
    float releaseDelay = 0.0f;
};

} // namespace synth
