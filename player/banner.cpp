// Banner text.
#include "player/banner.h"

namespace synth {

// The adjacent literals join into one array whose size comes from this initializer, so the extern
// declaration needs no length.
const char banner[] = "\"Lanterns over Saltmarsh\" by the Saltmarsh Signal Orchestra\n"
                      "Written for the Winter Demo Evening 2026\n"
                      "\n"
                      "\n"
                      "Played live by the Saltmarsh modular synthesis engine\n"
                      "\n";

} // namespace synth
