// Four-line feedback delay network reverberator with damping and modulated reads (type 12).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"

namespace synth {

class ReverbModule : public Module {
public:
    static constexpr int type = 12;
    static const ModuleDescriptor descriptor;
    static constexpr int lineCount = 4;
    static constexpr int roomTypeCount = 2;
    static constexpr int matrixTypeCount = 6;
    // Frames between two updates of the read-position modulation.
    static constexpr int modulationInterval = 16;

    // Instrument level only: there is no owner Voice.
    ReverbModule(InstrumentContext* instrument, int slot);
    ~ReverbModule() override;

    void render(int32_t frames) override;
    // 1 room type 0..1; 2 feedback matrix 0..5; 3 room size in m; 4 low and 5 high decay in
    // dB per second (negative); 6 LFO rate Hz; 7 modulation depth as a fraction of line 0's
    // length; 8 input and 9 output angle in degrees; 10 dry and 11 wet gain in dB. Read
    // directly, without modulation or smoothing. A new room type, size or matrix clears the
    // lines at the next render.
    void setParameter(int32_t index, float value) override;
    // Replaces the lines by silent ones of about 6 s (a power of two samples).
    void setSampleRate(float rate) override;
    bool isActive(bool commit) override;
    // The longest line delay, in seconds.
    float ownTailTime() override;

    int32_t roomType = 0;
    int32_t matrixType = 0;
    float roomSize = 0.0f;
    float lowDecay = 0.0f;
    float highDecay = 0.0f;
    float inputAngle = 0.0f;
    float outputAngle = 0.0f;
    float lfoRate = 0.0f;
    float modulationDepth = 0.0f;
    float wetGainDb = 0.0f;
    float dryGainDb = 0.0f;
    bool needsClear = false;
    bool delaysDirty = false;
    bool matrixDirty = false;
    bool decayDirty = false;
    bool panDirty = false;
    float* lines[lineCount] = {nullptr, nullptr, nullptr, nullptr};
    int32_t readPositions[lineCount] = {};
    int32_t writePosition = 0;
    int32_t maxDelay = 0;
    int32_t bufferLength = 0;
    int32_t bufferMask = 0;
    float lineDelays[lineCount] = {};
    float feedbackMatrix[lineCount * lineCount] = {};
    float inputGainsLeft[lineCount] = {};
    float inputGainsRight[lineCount] = {};
    float outputGains[lineCount][2] = {};
    float dampState[lineCount] = {};
    float lineGains[lineCount] = {};
    float dampRatio[lineCount] = {};
    float dampCoef[lineCount] = {};
    float lfoPhase = 0.0f;
    float lfoIncrement = 0.0f;
    int32_t offsetWhole[lineCount] = {};
    float offsetFraction[lineCount] = {};
    float offsetStep[lineCount] = {};

private:
    void updateDelays();
    void updateDecay();
    void updateMatrix();
    void updatePan();
    void clearLines();
    // New offset steps and damping coefficients towards the LFO target at `phase`.
    void updateModulation(float phase, const int32_t* whole, const float* fraction, float* step,
                          float* coef) const;
    void releaseLines();
};

} // namespace synth
