// Stage boundaries, segment coefficients and curve evaluation of the envelope engine.
#include "dsp/envelope_generator.h"

#include <cmath>

#include "framework/exp2_of.h"
#include "framework/exponential.h"
#include "framework/logarithm.h"
#include "framework/numeric.h"

namespace synth {

namespace {

// Curves are kept inside (0.001, 0.999) so ln(1 - curve) stays finite.
constexpr float curveScale = 0.998f;
constexpr float curveFloor = 0.001f;

// Shorter segments keep the coefficients of the previous trigger.
constexpr float shortestSegmentSeconds = 0.0001f;

// Slopes within this many dB per second count as a flat sustain.
constexpr float flatSlopeLimit = 0.01f;

// The sustain drifts by 2^(slope / 6) per second.
constexpr float sixthOfSlope = 0.16666667f;
// Turns log2 of the sustain level into the slope's time offset; at 6 dB per doubling, sustainSlope
// acts as a rate in dB per second.
constexpr double decibelsPerDoubling = 6.0;

constexpr float boundaryRateHz = 5000.0f;
constexpr float steadyRateHz = 50.0f;
constexpr double pointsPerSegment = 100.0;

// Shape 0 gives 0.001 and shape 1 gives 0.999, because warp(k, 0) = 0 and warp(k, 1) = 1 for any
// nonzero k; with the default shapeWarp, shape 0.5 gives about 0.929.
double curveFromShape(float shapeWarp, float shape)
{
    return static_cast<double>(curveScale) *
               warp(static_cast<double>(shapeWarp), static_cast<double>(shape)) +
           static_cast<double>(curveFloor);
}

// 1 - 1 / (shape * 0.998 + 0.001): the k that makes warp follow the segment's shape.
double rationalK(float shape)
{
    // warp(k, 0.5) = 1 / (1 - k) equals this curve value c, so a rational segment passes c halfway
    // through; shape 0.5 gives c = 0.5 and k = -1, a straight line.
    return 1.0 - 1.0 / (static_cast<double>(shape) * static_cast<double>(curveScale) +
                        static_cast<double>(curveFloor));
}

} // namespace

double warp(double k, double x)
{
    return x / (x + (x - 1.0) * k);
}

double shapeCurve(double k, double x)
{
    if (x < 0.0)
        return 0.0;
    if (x > 1.0)
        return 1.0;
    return warp(k, x);
}

double EnvelopeGenerator::effectiveSlope() const
{
    return skipHoldAndSlope != 0 ? 0.0 : static_cast<double>(sustainSlope);
}

bool EnvelopeGenerator::isSustainFlat() const
{
    const double s = effectiveSlope();
    // Written as two negated tests so that a NaN slope counts as flat.
    return !(s < -static_cast<double>(flatSlopeLimit)) &&
           !(s > static_cast<double>(flatSlopeLimit));
}

// Must run before startRelease and valueAt: every boundary and rate they read is fixed here.
void EnvelopeGenerator::trigger()
{
    time = 0.0f;
    running = true;
    released = false;

    // Overwrites the three curve settings with values derived from the shapes.
    attackCurve = static_cast<float>(curveFromShape(shapeWarp, attackShape));
    decayCurve = static_cast<float>(curveFromShape(shapeWarp, decayShape));
    releaseCurve = static_cast<float>(curveFromShape(shapeWarp, releaseShape));

    // Boundaries accumulate: delay 0.1, attack 0.2, hold 0.05 and decay 0.3 give attackStart 0.1,
    // attackEnd 0.3, holdEnd 0.35 and decayEnd 0.65.
    attackStart = skipDelays != 0 ? 0.0f : delayTime;
    attackEnd =
        static_cast<float>(static_cast<double>(attackStart) + static_cast<double>(attackTime));
    const double hold = skipHoldAndSlope != 0 ? 0.0 : static_cast<double>(holdTime);
    holdEnd = static_cast<float>(static_cast<double>(attackEnd) + hold);
    decayEnd = static_cast<float>(static_cast<double>(holdEnd) + static_cast<double>(decayTime));

    // rate = ln(1 - curve) / time makes 1 - exp(u * rate) equal curve at u = time, so dividing by
    // curve lands exactly on 1; curve 0.999 gives a rate of about -6.9 / time.
    if (attackTime > shortestSegmentSeconds) {
        attackRate = static_cast<float>(logOf(1.0 - static_cast<double>(attackCurve)) /
                                        static_cast<double>(attackTime));
        invAttackTime = static_cast<float>(1.0 / static_cast<double>(attackTime));
    }
    if (decayTime > shortestSegmentSeconds) {
        decayRate = static_cast<float>(logOf(1.0 - static_cast<double>(decayCurve)) /
                                       static_cast<double>(decayTime));
        invDecayTime = static_cast<float>(1.0 / static_cast<double>(decayTime));
    }

    const double s = effectiveSlope();
    slopeFactor = static_cast<float>(s * static_cast<double>(sixthOfSlope));
    invAttackCurve = static_cast<float>(1.0 / static_cast<double>(attackCurve));
    invDecayCurve = static_cast<float>(1.0 / static_cast<double>(decayCurve));
    // slopeOffset = 6 log2(sustainLevel) / s makes sustainValue equal sustainLevel at decayEnd; it
    // is left alone when flat, since sustainValue then returns sustainLevel without reading it.
    if (!isSustainFlat())
        slopeOffset =
            static_cast<float>(decibelsPerDoubling * log2Of(static_cast<double>(sustainLevel)) / s);

    attackShapeK = static_cast<float>(rationalK(attackShape));
    decayShapeK = static_cast<float>(rationalK(decayShape));
}

void EnvelopeGenerator::startRelease()
{
    released = true;

    // A release requested before the decay has ended waits for it.
    const float requested = decayEnd > time ? decayEnd : time;
    const double delay = skipDelays != 0 ? 0.0 : static_cast<double>(releaseDelay);
    releaseStart = static_cast<float>(static_cast<double>(requested) + delay);
    releaseEnd =
        static_cast<float>(static_cast<double>(releaseStart) + static_cast<double>(releaseTime));
    invReleaseCurve = static_cast<float>(1.0 / static_cast<double>(releaseCurve));

    if (releaseTime > shortestSegmentSeconds) {
        releaseRate = static_cast<float>(logOf(1.0 - static_cast<double>(releaseCurve)) /
                                         static_cast<double>(releaseTime));
        invReleaseTime = static_cast<float>(1.0 / static_cast<double>(releaseTime));
        const float q = static_cast<float>(1.0 / static_cast<double>(releaseRate));
        // The exponential offset o solves 1 - (1 - exp(o * rate)) / curve = v, so the release
        // starts at v and reaches 0 at u = releaseTime - o, before releaseEnd when v < 1.
        const double v = sustainValue(static_cast<double>(releaseStart));
        // Time offsets that make each release curve start at the level the sustain has reached.
        releaseOffsetExp =
            static_cast<float>(logOf((v + static_cast<double>(invReleaseCurve) - 1.0) *
                                     static_cast<double>(releaseCurve)) *
                               static_cast<double>(q));
        // The open release exp((u + o) * rate) equals v at u = 0, then falls by a factor of 1 -
        // releaseCurve every releaseTime without reaching 0.
        releaseOffsetOpen = static_cast<float>(logOf(v) * static_cast<double>(q));
    }

    const float k =
        static_cast<float>(static_cast<double>(releaseShape) * static_cast<double>(curveScale) +
                           static_cast<double>(curveFloor));
    const double kd = static_cast<double>(k);
    releaseShapeK = static_cast<float>(1.0 - 1.0 / kd);
    const double v = sustainValue(static_cast<double>(releaseStart));
    // Solves 1 - warp(releaseShapeK, o / releaseTime) = v for o, so the shaped release starts at
    // v; v = 1 gives o = 0.
    releaseOffsetShaped =
        static_cast<float>(-((1.0 - v - kd + kd * v) * static_cast<double>(releaseTime)) /
                           (v + kd - 2.0 * kd * v - 1.0));
}

// Boundaries are tested in order, so a stage of zero length is passed over: with attackTime 0, t =
// attackStart already reports hold.
int32_t EnvelopeGenerator::stageAt(float t) const
{
    if (t < attackStart)
        return delayStage;
    if (t < attackEnd)
        return attackStage;
    if (t < holdEnd)
        return holdStage;
    if (t < decayEnd)
        return decayStage;
    if (!released || t < releaseStart)
        return sustainStage;
    if ((releaseMode == timedRelease && t < releaseEnd) || releaseMode == openRelease)
        return releaseStage;
    return finishedStage;
}

double EnvelopeGenerator::sustainValue(double t) const
{
    if (isSustainFlat())
        return static_cast<double>(sustainLevel);
    // 2^((t - decayEnd + slopeOffset) * s / 6) is sustainLevel at decayEnd and then moves by s dB
    // per second; s = -6 halves the level each second.
    return exp2Of((t - static_cast<double>(decayEnd) + static_cast<double>(slopeOffset)) *
                  static_cast<double>(slopeFactor));
}

float EnvelopeGenerator::valueAt(float t) const
{
    const double td = static_cast<double>(t);
    const bool exponential = curveMode == exponentialCurves;
    switch (stageAt(t)) {
    case attackStage: {
        const double u = td - static_cast<double>(attackStart);
        if (exponential)
            return static_cast<float>((1.0 - expOf(u * static_cast<double>(attackRate))) *
                                      static_cast<double>(invAttackCurve));
        return static_cast<float>(
            shapeCurve(static_cast<double>(attackShapeK), u * static_cast<double>(invAttackTime)));
    }
    case holdStage:
        return 1.0f;
    case decayStage: {
        const double u = td - static_cast<double>(holdEnd);
        // The curve is scaled by the distance to sustainLevel, so decay runs from 1 at holdEnd to
        // exactly sustainLevel at decayEnd.
        const double depth = 1.0 - static_cast<double>(sustainLevel);
        if (exponential)
            return static_cast<float>(1.0 - (1.0 - expOf(u * static_cast<double>(decayRate))) *
                                                depth * static_cast<double>(invDecayCurve));
        return static_cast<float>(1.0 - shapeCurve(static_cast<double>(decayShapeK),
                                                   u * static_cast<double>(invDecayTime)) *
                                            depth);
    }
    case sustainStage:
        return static_cast<float>(sustainValue(td));
    case releaseStage: {
        const double u = td - static_cast<double>(releaseStart);
        if (releaseMode == openRelease)
            return static_cast<float>(expOf((u + static_cast<double>(releaseOffsetOpen)) *
                                            static_cast<double>(releaseRate)));
        if (exponential) {
            const double value = 1.0 - (1.0 - expOf((u + static_cast<double>(releaseOffsetExp)) *
                                                    static_cast<double>(releaseRate))) *
                                           static_cast<double>(invReleaseCurve);
            // A release starting below 1 hits 0 before releaseEnd; the clamp holds it at 0 instead
            // of going negative.
            return value < 0.0 ? 0.0f : static_cast<float>(value);
        }
        return static_cast<float>(1.0 - shapeCurve(static_cast<double>(releaseShapeK),
                                                   (u + static_cast<double>(releaseOffsetShaped)) *
                                                       static_cast<double>(invReleaseTime)));
    }
    default: // delay and finished
        return 0.0f;
    }
}

// Looks ahead frames / sampleRate seconds: 512 frames at 48000 Hz span about 10.7 ms. Only the
// stages at the block's two ends are compared.
float EnvelopeGenerator::rateHint(int32_t frames) const
{
    const int32_t now = stageAt(time);
    const float blockEnd = static_cast<float>(
        static_cast<double>(time) + static_cast<double>(frames) / static_cast<double>(sampleRate));
    if (now != stageAt(blockEnd))
        return boundaryRateHz;
    switch (now) {
    case attackStage:
        // A 0.5 s attack gives 200 Hz; delay, hold, sustain and finished take 50 Hz, even while
        // the sustain drifts.
        return static_cast<float>(pointsPerSegment / static_cast<double>(attackTime));
    case decayStage:
        return static_cast<float>(pointsPerSegment / static_cast<double>(decayTime));
    case releaseStage:
        return static_cast<float>(pointsPerSegment / static_cast<double>(releaseTime));
    default:
        return steadyRateHz;
    }
}

} // namespace synth
