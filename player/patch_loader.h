// Turning the song's patch tables into events on every Instrument's queue.
#pragma once

#include "player/song_tables.h"

namespace synth {

class Instrument;

// Pass 1 pushes every channel's module creations; pass 2 then pushes, record by record,
// the connections, parameter values and modulation routes. A channel whose entry is null is
// passed over.
void loadPatches(const SongTables& song, Instrument* const* instruments);

} // namespace synth
