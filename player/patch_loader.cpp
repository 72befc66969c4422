// Patch records to create, connect, parameter and routing events, in two passes.
#include "player/patch_loader.h"

#include "engine/instrument.h"
#include "framework/song_format.h"

namespace synth {

namespace {

// One record as read; only control-target records store a routing count, and it is 0 for every
// other target.
struct PatchRecord {
    uint8_t slot;
    uint8_t type;
    uint8_t parameterCount;
    uint8_t connectionCount;
    uint8_t routingCount;
};

// Walks the records in stored order: channel by channel, target 0 to 3 within a channel.
template <typename Visit> void forEachRecord(const SongTables& song, Visit visit)
{
    // `at` advances by a size that differs for the control target, so records can only be read by
    // walking them in stored order from the start.
    const uint8_t* at = song.patchRecords;
    for (int c = 0; c < songChannelCount; ++c) {
        for (int k = 0; k < patchTargets; ++k) {
            const bool control = k == targetControl;
            for (int r = 0; r < song.patchRecordCounts[patchTargets * c + k]; ++r) {
                // Bytes 0 to 3 are slot, type, parameter count and connection count; byte 4 exists
                // only in control records.
                const PatchRecord record{at[0], at[1], at[2], at[3], control ? at[4] : uint8_t{0}};
                at += control ? controlPatchRecordBytes : patchRecordBytes;
                visit(c, k, record);
            }
        }
    }
}

} // namespace

void loadPatches(const SongTables& song, Instrument* const* instruments)
{
    // Every channel's creations are pushed before any connection, so a connection may name a
    // module whose record comes later.
    forEachRecord(song, [&](int c, int k, const PatchRecord& record) {
        // A record with noModuleType creates nothing here, but pass 2 still consumes its
        // connections, parameters and routes.
        if (record.type == noModuleType || instruments[c] == nullptr)
            return;
        PatchCommand create{};
        create.target = k;
        create.operation = createModuleOperation;
        create.moduleType = record.type;
        create.moduleIndex = record.slot;
        instruments[c]->incoming->pushPatchCommand(create);
    });

    // Three cursors run through the flat connection, value and routing arrays, each consumed in
    // record order across all channels.
    const uint8_t* connection = song.connections;
    const float* value = song.parameterValues;
    const SongRouting* routing = song.routings;
    forEachRecord(song, [&](int c, int k, const PatchRecord& record) {
        // A null channel still moves every cursor past its record's data; otherwise later channels
        // would read entries belonging to this one.
        if (instruments[c] == nullptr) {
            connection += record.connectionCount * connectionBytes;
            value += record.parameterCount;
            routing += record.routingCount;
            return;
        }
        Instrument& instrument = *instruments[c];
        for (int i = 0; i < record.connectionCount; ++i, connection += connectionBytes) {
            PatchCommand connect{};
            connect.target = k;
            connect.operation = connectOperation;
            // Byte 1 names the source module and byte 2 its output; the destination is this
            // record's slot, at the input in byte 0.
            connect.moduleIndex = connection[1];
            connect.sourceOutput = connection[2];
            connect.destModule = record.slot;
            connect.destInput = connection[0];
            instrument.incoming->pushPatchCommand(connect);
        }
        // Parameters are numbered from 1, in the order their values are stored.
        for (int j = 1; j <= record.parameterCount; ++j, ++value)
            instrument.pushParameter(parameterId(k, record.slot, j), *value);
        for (int i = 0; i < record.routingCount; ++i, ++routing) {
            RoutingCommand route{};
            route.operation = addRouteOperation;
            route.targetParam = routing->targetParam;
            // The route's source key comes from this record's slot, its target and amount from the
            // stored routing.
            route.sourceKey = controlSourceKey(record.slot);
            route.newSourceKey = 0;
            route.amount = routing->amount;
            instrument.incoming->pushRouting(route);
        }
    });
}

} // namespace synth
