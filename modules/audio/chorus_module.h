// Up to four modulated delay taps per channel: sine LFO plus song-clocked gradient noise (type 11).
#pragma once

#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "modules/audio/cached_gain.h"
#include "modules/audio/segment_ramp.h"

namespace synth {

class AudioBuffer;

// Smooth lattice noise at x: zero at every integer, gradients from the noise hash table.
double gradientNoise(double x);

class ChorusModule : public Module {
public:
    static constexpr int type = 11;
    static const ModuleDescriptor descriptor;
    static constexpr int maxTaps = 4;
    static constexpr int noiseOctaves = 5;

    // Instrument level only: there is no owner Voice.
    ChorusModule(InstrumentContext* instrument, int slot);
    ~ChorusModule() override;

    void render(int32_t frames) override;
    // 1 taps per channel 0..4; 2 base delay s; 3 LFO depth s; 4 LFO rate Hz; 5 tap spread in
    // cycles; 6 stereo offset in tap spacings; 7 noise depth s; 8 dry dB; 9 wet dB; 10 noise
    // rate in lattice units per second (unsmoothed); 11 noise persistence per octave.
    void setParameter(int32_t index, float value) override;
    // Sets the taps afresh and restarts the LFO at phase 0.
    void noteOn(float pitch, int32_t velocity) override;
    // A new, silent line of 0.2 s rounded up to a power of two frames.
    void setSampleRate(float rate) override;
    bool isActive(bool commit) override;
    float ownTailTime() override;

    int32_t tapCount = 0;
    float baseDelay = 0.0f;
    float lfoDepth = 0.0f;
    float lfoRate = 0.0f;
    float tapSpread = 0.0f;
    float stereoOffset = 0.0f;
    float noiseDepth = 0.0f;
    float noiseRate = 0.0f;
    float noisePersistence = 0.0f;
    float dryGainDb = 0.0f;
    float wetGainDb = 0.0f;
    SegmentRamp wetGain;
    SegmentRamp dryGain;
    SegmentRamp taps[2][maxTaps];
    AudioBuffer* delayLine = nullptr;
    // LFO phase at the segment starts as a control signal; endValue carries it to the next block.
    AudioBuffer* phaseTrack = nullptr;
    int32_t bufferLength = 0;
    int32_t bufferMask = 0;
    int32_t writePosition = 0;
    bool needsInit = true;
    int32_t noiseSeeds[maxTaps];
    CachedGain dryToGain;
    CachedGain wetToGain;

private:
    void writePhaseTrack(int32_t frames, int32_t length);
    // Tap positions of `channels` (1: only `channel`, 2: both) and the gains at a frame of the
    // block; length 0 sets them at once.
    void tapPositionsAt(int frame, int32_t length, int channel, int channels);
    void releaseLine();
};

} // namespace synth
