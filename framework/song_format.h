// The song format, defined once for the song compiler, its dumper, the player and the engine.
#pragma once

#include <cstdint>

namespace synth {

// Which graphs a patch record, a parameter id or a patch command addresses.
constexpr int32_t targetVoiceAudio = 0;
constexpr int32_t targetInstrumentAudio = 1;
constexpr int32_t targetControl = 2;
constexpr int32_t targetInstrumentSettings = 3;
constexpr int patchTargets = 4;

// The piece: every channel plays one pattern in each order position, and every position is the
// same number of rows long.
constexpr int songChannelCount = 11;
constexpr int songPositions = 18;
constexpr int songPositionRows = 256;
constexpr int songRows = songPositions * songPositionRows;
constexpr int noteOffRowLimit = 2 * songRows; // note-offs may ring on past the last row
constexpr int maxEventsPerRow = 10;           // per channel and row, for each kind of event
constexpr int maxPatterns = 63;               // pattern 0 is the silent one

// The one tempo the row timing is built for. 331 is exact in float and in double, so the float
// the tables store and the double beside it (the row clock's divisor) are the same number.
constexpr float songTempoBpm = 331.0f;
constexpr double songTempoBpmDouble = static_cast<double>(songTempoBpm);

// Stored patch records: slot, type, parameter count, connection count and, for target-2
// records only, route count. A connection is destination port, source slot, source output.
constexpr uint8_t noModuleType = 255; // a patch record that creates nothing
constexpr int patchRecordBytes = 4;
constexpr int controlPatchRecordBytes = 5;
constexpr int connectionBytes = 3;

// Event codes: below firstParameterCode a note event x rows after the previous event, otherwise
// a parameter event x - firstParameterCode rows after it. Codes are 16 bits wide.
constexpr int firstParameterCode = 256;
constexpr int eventCodeLimit = 65536;
constexpr int maxNoteDelta = firstParameterCode - 1;
constexpr int maxParameterDelta = eventCodeLimit - firstParameterCode - 1;
constexpr int maxNoteValue = 127;    // note numbers and velocities
constexpr int maxNoteLength = 65535; // rows, stored in 16 bits

// Parameter ids: target × 1000000 + slot × 1000 + three parameter digits. A parameter change
// puts the parameter number × 10 in those digits; a modulation route's target puts the number
// itself there. The part below the target is the graph-local id a graph takes.
constexpr int32_t paramIdTargetScale = 1000000;
constexpr int32_t paramIdSlotScale = 1000;
constexpr int32_t paramIdNumberScale = 10;

constexpr int32_t parameterId(int32_t target, int32_t slot, int32_t number)
{
    return target * paramIdTargetScale + slot * paramIdSlotScale + number * paramIdNumberScale;
}

// `number` counts from 1.
constexpr int32_t routeParameterId(int32_t target, int32_t slot, int32_t number)
{
    return target * paramIdTargetScale + slot * paramIdSlotScale + number;
}

// Decoding divides with truncation toward zero, so a negative id yields negative parts rather
// than wrapping into another target.
constexpr int32_t paramIdTarget(int32_t id)
{
    return id / paramIdTargetScale;
}

constexpr int32_t paramIdLocal(int32_t id)
{
    return id - paramIdTarget(id) * paramIdTargetScale;
}

constexpr int32_t localIdSlot(int32_t localId)
{
    return localId / paramIdSlotScale;
}

// The last three digits: a route's parameter number, or ten times a change's.
constexpr int32_t localIdDigits(int32_t localId)
{
    return localId % paramIdSlotScale;
}

// A parameter change's number; ignores a route's last digit.
constexpr int32_t localIdNumber(int32_t localId)
{
    return localIdDigits(localId) / paramIdNumberScale;
}

constexpr int32_t paramIdSlot(int32_t id)
{
    return localIdSlot(paramIdLocal(id));
}

constexpr int32_t paramIdNumber(int32_t id)
{
    return localIdNumber(paramIdLocal(id));
}

constexpr int32_t routeIdNumber(int32_t id)
{
    return localIdDigits(paramIdLocal(id));
}

// The key a route gives its source: output 0 of control module `slot`.
constexpr int32_t controlSourceKey(int32_t slot)
{
    return targetControl * paramIdTargetScale + slot * paramIdSlotScale;
}

// Only the slot digits of a key name the source; the target digits are not looked at.
constexpr int32_t sourceKeySlot(int32_t key)
{
    return paramIdSlot(key);
}

} // namespace synth
