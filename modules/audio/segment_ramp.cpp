// Segment ramp set-up: immediate values and per-frame increments.
#include "modules/audio/segment_ramp.h"

namespace synth {

void SegmentRamp::setNow(double value)
{
    current = static_cast<float>(value);
    saved = current;
}

void SegmentRamp::rampTo(double value, int32_t frames)
{
    target = static_cast<float>(value);
    length = frames;
    increment =
        static_cast<float>((value - static_cast<double>(current)) / static_cast<double>(frames));
}

} // namespace synth
