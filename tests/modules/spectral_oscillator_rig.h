// An Instrument whose voices play one spectral oscillator straight into the mix, with helpers to
// program its spectrum and to measure what comes out.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/patch_command.h"
#include "framework/song_format.h"
#include "modules/audio/spectral_oscillator_module.h"
#include "patched_instrument.h"

namespace synth::test {

class SpectralOscillatorRig {
public:
    static constexpr int32_t oscillatorSlot = 1;
    static constexpr int32_t voiceOutputSlot = 32;
    static constexpr int32_t busSlot = 0;
    static constexpr int32_t instrumentOutputSlot = 29;
    static constexpr int32_t oneInputMixer = 5;
    static constexpr int32_t voiceBus = 4;
    static constexpr int32_t addSawSeries = 1;
    static constexpr int32_t addBin = 4;
    static constexpr double sampleRateHz = 44100.0;

    // Voice: oscillator -> one-input mixer at 0 dB in the output slot. Instrument: voice bus ->
    // one-input mixer in the output slot.
    SpectralOscillatorRig()
    {
        rig.create(targetVoiceAudio, oscillatorSlot, SpectralOscillatorModule::type);
        rig.create(targetVoiceAudio, voiceOutputSlot, oneInputMixer);
        rig.create(targetInstrumentAudio, busSlot, voiceBus);
        rig.create(targetInstrumentAudio, instrumentOutputSlot, oneInputMixer);
        rig.connect(targetVoiceAudio, oscillatorSlot, voiceOutputSlot, 0);
        rig.connect(targetInstrumentAudio, busSlot, instrumentOutputSlot, 0);
    }

    void parameter(int32_t number, float value)
    {
        rig.parameter(targetVoiceAudio, oscillatorSlot, number, value);
    }

    // Stage 0 of the chain: a single partial (the fundamental) or a full saw series at 0 dB.
    void sine() { parameter(17, addBin); }
    void saw() { parameter(17, addSawSeries); }

    // Instrument settings: monophonic, a glide that arrives within one block, and no retrigger.
    void glideWithinOneBlock()
    {
        const auto setting = [this](int32_t number, float value) {
            rig.instrument.pushParameter(parameterId(targetInstrumentSettings, 0, number), value);
        };
        setting(1, 1.0f);   // monophonic
        setting(2, 0.01f);  // glide time
        setting(3, 1.0f);   // curve: there by the block end
        setting(4, 128.0f); // no velocity retriggers
    }

    SpectralOscillatorModule& oscillator(int voice)
    {
        return static_cast<SpectralOscillatorModule&>(
            *rig.voice(voice).audioGraph.modules[oscillatorSlot]);
    }

    // Renders `blocks` blocks and appends the mix's two channels.
    void render(int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            rig.renderBlock();
            for (int i = 0; i < PatchedInstrument::blockFrames; ++i) {
                left.push_back(rig.bus->channelData[0][i]);
                right.push_back(rig.bus->channelData[1][i]);
            }
        }
    }

    PatchedInstrument rig;
    std::vector<float> left;
    std::vector<float> right;
};

// Frequency from the upward zero crossings of x[from..], each placed by linear interpolation.
inline double crossingFrequency(const std::vector<float>& x, std::size_t from, double rateHz)
{
    double first = -1.0;
    double last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rateHz / (last - first);
}

// Root mean square of consecutive windows of `window` samples.
inline std::vector<double> windowedLevels(const std::vector<float>& x, std::size_t window)
{
    std::vector<double> levels;
    for (std::size_t start = 0; start + window <= x.size(); start += window) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        levels.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    return levels;
}

} // namespace synth::test
