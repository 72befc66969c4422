// Seven-stage envelope engine (delay, attack, hold, decay, sustain, release, finished) as a
// function of time.
#pragma once

#include <cstdint>

namespace synth {

// x / (x + (x - 1) * k), unclamped: k = -1 is the straight line, other k bend it.
double warp(double k, double x);

// warp(k, x) for x in [0, 1]; 0 below that range and 1 above it.
double shapeCurve(double k, double x);

// The owning module copies its settings in before each trigger and advances `time` itself.
// Times are seconds, levels linear gains.
class EnvelopeGenerator {
public:
    static constexpr int32_t delayStage = 0;
    static constexpr int32_t attackStage = 1;
    static constexpr int32_t holdStage = 2;
    static constexpr int32_t decayStage = 3;
    static constexpr int32_t sustainStage = 4;
    static constexpr int32_t releaseStage = 5;
    static constexpr int32_t finishedStage = 6;

    static constexpr int32_t exponentialCurves = 0; // any other curveMode: rational segments
    static constexpr int32_t openRelease = 0;       // exponential decay that never reaches 0
    static constexpr int32_t timedRelease =
        1; // reaches 0 at releaseEnd; any other mode cuts at once

    // Restarts at time 0 and fixes the stage boundaries and segment coefficients from the settings.
    // Attack and decay times of 0.0001 s or less keep the previous coefficients.
    void trigger();

    // Requests the release at the current `time`; it starts no earlier than decayEnd (plus
    // releaseDelay).
    void startRelease();

    // Stage at time t: 0 delay .. 6 finished.
    int32_t stageAt(float t) const;

    float valueAt(float t) const;

    // Sustain level at time t, including the drift of sustainSlope.
    double sustainValue(double t) const;

    // Control rate in Hz for the next block of `frames` frames: 5000 when a stage boundary falls
    // inside it, 50 for a steady stage, about 100 points per moving segment otherwise.
    float rateHint(int32_t frames) const;

    // True when the effective sustain slope lies within +-0.01 (NaN counts as flat).
    bool isSustainFlat() const;

    // Settings.
    float attackTime = 0.0f;
    float decayTime = 0.0f;
    float sustainLevel = 0.0f;
    float releaseTime = 0.0f;
    float attackShape = 0.0f;
    float decayShape = 0.0f;
    float releaseShape = 0.0f;
    float attackCurve = 0.0f;
    float decayCurve = 0.0f;
    float releaseCurve = 0.0f;
    int32_t curveMode = 0;
    int32_t releaseMode = 0;
    int32_t skipHoldAndSlope = 0;
    int32_t skipDelays = 0;
    float sustainSlope = 0.0f;
    float holdTime = 0.0f;
    float delayTime = 0.0f;
    float releaseDelay = 0.0f;

    // State and derived values.
    float time = 0.0f;
    bool released = false;
    float sampleRate = 0.0f;
    float attackStart = 0.0f;
    float attackEnd = 0.0f;
    float holdEnd = 0.0f;
    float decayEnd = 0.0f;
    float releaseStart = 0.0f;
    float releaseEnd = 0.0f;
    float attackRate = 0.0f;
    float decayRate = 0.0f;
    float releaseRate = 0.0f;
    float slopeFactor = 0.0f;
    float slopeOffset = 0.0f;
    float invAttackCurve = 0.0f;
    float invDecayCurve = 0.0f;
    float invReleaseCurve = 0.0f;
    float invAttackTime = 0.0f;
    float invDecayTime = 0.0f;
    float invReleaseTime = 0.0f;
    float releaseOffsetExp = 0.0f;
    float releaseOffsetShaped = 0.0f;
    float releaseOffsetOpen = 0.0f;
    bool running = false;
    float shapeWarp = defaultShapeWarp;
    float attackShapeK = straightLineK;
    float decayShapeK = straightLineK;
    float releaseShapeK = straightLineK;

private:
    // Bit pattern 0xBD9A2689; bends a shape of 0.5 into a steep exponential curve.
    static constexpr float defaultShapeWarp = -0.07526881247758865f;
    static constexpr float straightLineK = -1.0f;

    double effectiveSlope() const;
};

} // namespace synth
