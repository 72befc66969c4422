// Stereo echo with feedback, free or tempo-synced time, routing matrix and filters in the loop
// (type 10).
#pragma once

#include <memory>

#include "dsp/multimode_filter.h"
#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "modules/audio/cached_gain.h"
#include "modules/audio/segment_ramp.h"

namespace synth {

class AudioBuffer;

// Frequency in Hz of a cutoff given as a note number (69 = 440 Hz).
double cutoffNoteToHz(double note);

class StereoDelayModule : public Module {
public:
    static constexpr int type = 10;
    static const ModuleDescriptor descriptor;
    static constexpr int routingModeCount = 4;

    StereoDelayModule(VoiceState* owner, InstrumentContext* instrument, int slot);
    ~StereoDelayModule() override;

    void render(int32_t frames) override;
    // 1 sync index (0 free, 1..19 tempo division); 2 free time in s; 3 feedback decay in dB
    // per second; 4 dry gain in dB; 5 wet gain in dB; 6 routing mode 0..3 (stereo, crossed,
    // ping-pong from the left, ping-pong from the right); 7 high-pass 0 off, 1 one pole, 2 two
    // poles; 8 high-pass cutoff as a note number; 9 and 10 the same for the low-pass.
    // Parameters 2 to 5 are smoothed and modulatable; the others take effect at once.
    void setParameter(int32_t index, float value) override;
    // Starts the ramps afresh and clears the filter states; the echoes already in the line go on.
    void noteOn(float pitch, int32_t velocity) override;
    // A new, silent line of about 8 s (a power of two frames).
    void setSampleRate(float rate) override;
    bool isActive(bool commit) override;
    // The free time, or the synced time plus 0.1 s.
    float ownTailTime() override;

    // Seconds between input and first echo, before modulation.
    float delayTimeSeconds() const;

    // Line channel at a fractional position: linear interpolation between two neighbouring
    // frames; positions below 0 or past the end wrap around the line.
    float readLine(int channel, float position) const;

    int32_t syncIndex = 0;
    float delayTime = 0.0f;
    float feedbackDbPerSecond = 0.0f;
    float dryGainDb = 0.0f;
    float wetGainDb = 0.0f;
    int32_t routingMode = 0;
    bool highpassEnabled = false;
    bool lowpassEnabled = false;
    SegmentRamp readPosition;
    SegmentRamp feedbackGain;
    SegmentRamp dryGain;
    SegmentRamp wetGain;
    AudioBuffer* delayLine = nullptr;
    int32_t bufferLength = 0;
    int32_t bufferMask = 0;
    int32_t writePosition = 0;
    bool needsInit = true;
    std::unique_ptr<MultimodeFilter> highpass;
    std::unique_ptr<MultimodeFilter> lowpass;
    CachedGain feedbackToGain;
    CachedGain dryToGain;
    CachedGain wetToGain;

private:
    // Read position in frames at a frame of the block, single precision.
    float readPositionAt(int frame, float time) const;
    // length 0 sets the values at once.
    void feedValuesAt(int frame, float time, int32_t length);
    void outputValuesAt(int frame, float time, int32_t length);
    // True when no read of this block's feed pass touches a frame the block writes.
    bool readsMissWrittenFrames(const SegmentPlan& plan, float time, int32_t frames) const;
    // One line channel over the whole block.
    void feedChannel(int ch, const SegmentPlan& plan, float time, const float* inLeft,
                     const float* inRight);
    void feedBothChannels(const SegmentPlan& plan, float time, const float* inLeft,
                          const float* inRight);
    void outputBothChannels(const SegmentPlan& plan, float time, const AudioBuffer& in);
    void setFilterSlope(MultimodeFilter& filter, bool& enabled, float value);
    // Filters the frames this block wrote, in place, so every repeat is filtered again.
    void filterWrittenFrames(MultimodeFilter& filter, int32_t frames);
    void releaseLine();
};

} // namespace synth
