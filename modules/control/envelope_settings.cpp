// Parameter numbers of the envelope settings and their hand-over to the envelope engine.
#include "modules/control/envelope_settings.h"

#include "dsp/envelope_generator.h"

namespace synth {

void EnvelopeSettings::set(int32_t index, float value)
{
    // Indices 1..4 are truncated toward zero to integers, and indices 5..15 are stored as they
    // arrive.
    switch (index) {
    case 1:
        curveMode = static_cast<int32_t>(value);
        break;
    case 2:
        releaseMode = static_cast<int32_t>(value);
        break;
    case 3:
        skipHoldAndSlope = static_cast<int32_t>(value);
        break;
    case 4:
        skipDelays = static_cast<int32_t>(value);
        break;
    case 5:
        attackTime = value;
        break;
    case 6:
        decayTime = value;
        break;
    // Indices 7 and 9 arrive already converted by the calling module, in whatever units that
    // module uses.
    case sustainLevelParameter:
        sustainLevel = value;
        break;
    case 8:
        releaseTime = value;
        break;
    case sustainSlopeParameter:
        sustainSlope = value;
        break;
    case 10:
        holdTime = value;
        break;
    case 11:
        attackShape = value;
        break;
    case 12:
        decayShape = value;
        break;
    case 13:
        releaseShape = value;
        break;
    case 14:
        delayTime = value;
        break;
    case 15:
        releaseDelay = value;
        break;
    // Any index outside 1..15 leaves every setting unchanged.
    default:
        break;
    }
}

void EnvelopeSettings::copyInto(EnvelopeGenerator& envelope) const
{
    // All fifteen fields are copied field by field. In the shown code this happens only at
    // note-on, so changes made during a note wait for the next one.
    envelope.attackTime = attackTime;
    envelope.decayTime = decayTime;
    envelope.sustainLevel = sustainLevel;
    envelope.releaseTime = releaseTime;
    envelope.attackShape = attackShape;
    envelope.decayShape = decayShape;
    envelope.releaseShape = releaseShape;
    envelope.curveMode = curveMode;
    envelope.releaseMode = releaseMode;
    envelope.skipHoldAndSlope = skipHoldAndSlope;
    envelope.skipDelays = skipDelays;
    envelope.sustainSlope = sustainSlope;
    envelope.holdTime = holdTime;
    envelope.delayTime = delayTime;
    envelope.releaseDelay = releaseDelay;
}

} // namespace synth
