// The embedded piece: every channel's patch and the notes and parameter changes, as constant
// tables.
#pragma once

#include <cstdint>

#include "framework/song_format.h"

namespace synth {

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
    const uint16_t* eventCodes; // note or parameter events, see firstParameterCode
    const uint8_t* orderTable;  // [songPositions × c + s]: pattern of channel c in position s
    float tempo;
    double tempoDouble;
};

// The piece compiled into the player.
extern const SongTables songTables;

} // namespace synth
