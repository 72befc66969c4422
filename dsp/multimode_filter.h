// Low-, high- or band-pass filter of one, two or four poles with an optional peak, one cascade per
// channel.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad_cascade.h"

namespace synth {

enum class FilterMode : int32_t { lowpass = 0, highpass = 1, bandpass = 2 };

// Poles per pass band: 6, 12 or 24 dB per octave.
enum class FilterSlope : int32_t { onePole = 0, twoPole = 1, fourPole = 2 };

// Gain applied after filtering; ramped by the owner between control points.
struct FilterGainRamp {
    float current = 0.0f;
    float increment = 0.0f;
    float target = 0.0f;
    int32_t length = 0;
    float saved = 0.0f;
};

class MultimodeFilter {
public:
    // Fresh cascades, gain 0, the two flags stored, then resetFilter.
    void initFilter(bool keyTrackingEnabled, bool withPeak);

    // Clears both cascades' states; the owner's next render sets coefficients directly.
    void resetFilter();

    // Stores the rate and limits every edge frequency to 20 Hz .. min(22050, 0.45 * rate) Hz.
    void setFilterSampleRate(float rate);

    // Designs the response of `mode` and `slope` at frequencyHz into the first entries of
    // `destination` (the cascade's sections for an immediate change, its targets for a ramp) and
    // sets the cascade's sectionCount (1 to 5). bandwidthOctaves spans the band-pass edges;
    // the peak (when enabled) sits at frequencyHz with peakGainDb and peakWidth 0..1 (1 widest).
    void designFilter(std::array<BiquadSection, maxBiquadSections>& destination,
                      BiquadCascade& cascade, double frequencyHz, double bandwidthOctaves,
                      double peakGainDb, double peakWidth) const;

    double sampleRate = 0.0;
    double cutoffNote = 0.0;
    double peakGainSetting = 0.0;
    double peakWidthSetting = 0.0;
    double bandwidthSetting = 0.0;
    FilterMode mode = FilterMode::lowpass;
    FilterSlope slope = FilterSlope::onePole;
    double lowpassMinHz = 0.0;
    double lowpassMaxHz = 0.0;
    double highpassMinHz = 0.0;
    double highpassMaxHz = 0.0;
    double peakMinHz = 0.0;
    double peakMaxHz = 0.0;
    std::array<BiquadCascade, 2> cascades;
    bool needsInit = false;
    FilterGainRamp filterGain;
    bool keyTracking = false;
    bool peakEnabled = false;
};

} // namespace synth
