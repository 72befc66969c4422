// A valid song with no patches and no events: eighteen empty positions at the song tempo.
#pragma once

#include "player/song_tables.h"

namespace synth {

const SongTables& emptySong();

} // namespace synth
