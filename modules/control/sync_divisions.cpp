// Rate and phase of a cycle locked to the song tempo and position.
#include "modules/control/sync_divisions.h"

#include <cmath>
#include <numbers>

namespace synth {

namespace {

// A division counts cycles per bar of four beats.
constexpr double barsPerBeat = 0.25;
// 2 pi radians per cycle times a quarter bar per beat, as a multiple of pi.
constexpr double piRadiansPerBeat = 0.5;

} // namespace

float cycleRateHz(int32_t syncIndex, float freeRateHz, float beatsPerSecond)
{
    if (syncIndex == 0)
        return freeRateHz;
    return static_cast<float>(static_cast<double>(syncDivisions[syncIndex]) *
                              static_cast<double>(beatsPerSecond) * barsPerBeat);
}

float songAlignedPhase(int32_t syncIndex, float freeRateHz, float songPosition,
                       float beatsPerSecond)
{
    float phase;
    if (syncIndex == 0)
        phase = static_cast<float>(
            2.0 * std::numbers::pi * static_cast<double>(freeRateHz) *
            (static_cast<double>(songPosition) / static_cast<double>(beatsPerSecond)));
    else
        phase = static_cast<float>(static_cast<double>(syncDivisions[syncIndex]) *
                                   static_cast<double>(songPosition) * piRadiansPerBeat *
                                   std::numbers::pi);
    return static_cast<float>(std::fmod(static_cast<double>(phase), twoPiSingle));
}

} // namespace synth
