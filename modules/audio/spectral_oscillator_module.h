// Spectral oscillator (type 16): plays wavetables synthesised from a programmed spectrum.
#pragma once

#include <cstdint>

#include "dsp/half_band_filter.h"
#include "framework/audio_buffer.h"
#include "framework/module.h"
#include "framework/module_descriptor.h"
#include "framework/random_generator.h"

namespace synth {

class SpectrumChain;
class Wavetable;
class WavetableSet;

// Renders at twice the sample rate and decimates into its output. The instance in Voice 0 (the
// primary one) owns the spectrum chain and both wavetable sets; the other Voices' instances
// share the sets and ignore the parameters that shape the spectrum.
class SpectralOscillatorModule : public Module {
public:
    static constexpr int type = 16;
    static const ModuleDescriptor descriptor;
    static constexpr int oscillatorCount = 4;
    // tableMode value that selects the band-spread key tables.
    static constexpr int32_t keyTableMode = 1;
    static constexpr int32_t stereoKeys = 1;
    static constexpr int32_t oversampling = 2;
    static constexpr int32_t oversampledFrames = 512;

    SpectralOscillatorModule(VoiceState* owner, InstrumentContext* instrument, int slot);
    // The primary instance owns the tables and spectrum chain the other Voices' copies share.
    ~SpectralOscillatorModule() override;

    void render(int32_t frames) override;
    // 1 coarse tune (rounded to whole semitones), 2 fine tune (semitones), 3 unison layout,
    // 4 detune (Hz), 5 detune spread (Hz), 6 table mode, 7 key stereo, 8..16 key spectrum
    // generator, 17..44 spectrum chain stages; 8 and above act on the primary instance only,
    // and indices outside 1..44 are ignored.
    void setParameter(int32_t index, float value) override;
    // Clears the pitch smoothing and restarts the oscillators.
    void noteOn(float pitch, int32_t velocity) override;
    // Never finishes by itself: true, latched when commit is set.
    bool isActive(bool commit) override;
    bool endsByItself() override;
    // Builds the wavetables once the whole patch has been applied (primary instance).
    void patchComplete() override;

    // Evaluates the chain and publishes it to the level set, and to the key set in key mode,
    // until no change is pending.
    void evaluateSpectrum();

    // Key mode: oscillators 0 and 1 start at a random position, half a sample apart. Level
    // mode: all four start at 0. The next read maps the position into its table's period.
    void resetPhases();

    // Oscillator frequency in Hz at a frame of the block, for a note clamped to 0..127.
    double pitchHz(int32_t frame) const;

    // Band-limited level (0..9) whose highest harmonic stays below Nyquist for f Hz.
    int32_t selectLevel(double hz) const;

    // Key (0..127) whose fundamental lies at or just below f Hz.
    static int32_t selectKey(double hz);

    // Adds oscillator k, offset by offsetHz, into channel `channel` of the oversampled block,
    // crossfading into the next key's table when the pitch crosses a key within the block.
    void renderOscillator(int k, int channel, double offsetHz, int32_t frames);

    // Adds 2 * frames reads of `table` into `destination`, the increment ramping linearly to
    // the pitch at each segment end.
    void readTable(int k, float* destination, double offsetHz, const Wavetable& table,
                   int32_t frames);

    double phases[oscillatorCount] = {0.0, 0.0, 0.0, 0.0};
    double lastPeriodLengths[oscillatorCount] = {0.0, 0.0, 0.0, 0.0};
    int32_t coarseTune = 0;
    float fineTune = 0.0f;
    HalfBandFilter downsampler;
    AudioBuffer oversampledBuffer;
    AudioBuffer crossfadeBuffer;
    bool isPrimary = false;
    bool spectrumDirty = false;
    WavetableSet* levelSet = nullptr;
    WavetableSet* keySet = nullptr;
    SpectrumChain* chain = nullptr;
    int32_t tableMode = 0;
    int32_t keyStereo = 0;
    int32_t unisonMode = 0;
    float detune = 0.0f;
    float detuneSpread = 0.0f;
    RandomGenerator random;

private:
    SpectralOscillatorModule& primary();
    // readTable's loop: steps the positions and hands them to `reads` four at a time.
    template <class Reads>
    void steppedReads(int k, float* destination, double offsetHz, const Wavetable& table,
                      int32_t frames, const Reads& reads);
#if defined(__x86_64__)
    // readTable from the widened table with the eight-wide reads, for processors with AVX2.
    void readWidenedWide(int k, float* destination, double offsetHz, const Wavetable& table,
                         int32_t frames);
#endif
    void setGeneratorParameter(int32_t index, float value);
    void setChainParameter(int32_t index, float value);

    // Scratch for the table being read, widened to floats (level tables fit; key tables do
    // not). A plain array: another AudioBuffer would draw a denormal-guard seed and move the
    // seeds of every buffer created after it.
    float* widenedTable = nullptr;
    int32_t widenedCapacity = 0;
};

} // namespace synth
