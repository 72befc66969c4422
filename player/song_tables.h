// The embedded piece: every channel's patch and the notes and parameter changes, as constant
// tables.
#pragma once

#include <cstdint>

namespace synth {

constexpr int songChannelCount = 11;
constexpr int patchTargets = 4; // voice audio, instrument audio, control, instrument settings
constexpr int songPositions = 18;
constexpr int maxPatterns = 63;
constexpr uint8_t noModuleType = 255; // a patch record that creates nothing
constexpr int patchRecordBytes = 4;
constexpr int controlPatchRecordBytes = 5; // target 2 records also count their routes

struct SongRouting {
    int32_t targetParam;
    float amount;
};

struct SongParameterChange {
    int32_t paramId;
    float value;
};

// Field order follows the stored order of the tables; all multi-byte values are little-endian.
struct SongTables {
    const uint8_t* patchRecordCounts; // [4c + k]: records of channel c for target k
    const uint16_t* positionLengths;  // rows of each song position
    const uint8_t* patchRecords;  // slot, type, parameter count, connection count[, route count]
    const uint8_t* connections;   // triples: destination port, source slot, source output
    const float* parameterValues; // consumed in record order
    const SongRouting* routings;  // consumed by target-2 records in record order
    const uint32_t* patternEventCounts;
    const uint8_t* noteNumbers;
    const uint8_t* noteVelocities;
    const uint16_t* noteLengths;
    const SongParameterChange* parameterChanges;
    const uint16_t*
        eventCodes; // below 256: note event x rows on; otherwise a parameter event x - 256 rows on
    const uint8_t* orderTable; // [18c + s]: pattern of channel c in position s
    float tempo;
    double tempoDouble;
};

// The piece compiled into the player.
extern const SongTables songTables;

} // namespace synth
