// The refusal message and exit code the player has always used for a module it cannot create.
#include "player/patch_refusal_report.h"

#include "engine/instrument.h"
#include "player/song_tables.h"

namespace synth {

std::optional<PatchRefusalReport> firstPatchRefusal(const Instrument* const* instruments)
{
    for (int c = 0; c < songChannelCount; ++c) {
        if (!instruments[c]->patchRefusal)
            continue;
        const PatchRefusal& refusal = *instruments[c]->patchRefusal;
        return PatchRefusalReport{
            "player: the patch asks for module type " + std::to_string(refusal.type) + ", which " +
                (refusal.notBuilt ? "this build cannot make yet" : "is not allowed at this level") +
                "\n",
            refusedTypeExitCode(refusal.level, refusal.type)};
    }
    return std::nullopt;
}

} // namespace synth
