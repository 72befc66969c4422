// The builder's loop over the pending key tables.
#include "spectral/wavetable_builder.h"

#include "platform/recursive_lock.h"
#include "spectral/wavetable.h"
#include "spectral/wavetable_set.h"

namespace synth {

void WavetableBuilder::run()
{
    while (!stopRequested) {
        // A build uses the set's transform points, output buffer and generator, which
        // getTable uses too, so it runs under the lock that getTable takes for its builds.
        LockHolder hold(set->lock);
        Wavetable* table = set->pendingList.takeHead();
        if (table == nullptr)
            return;
        set->buildKeyTable(*table);
        table->dirty = false;
        set->doneList.append(table);
    }
}

} // namespace synth
