// Wavetables synthesised from one spectrum: ten band-limited levels, or 128 band-spread keys.
#pragma once

#include <cstdint>

#include "framework/audio_buffer.h"
#include "platform/recursive_lock.h"
#include "spectral/key_spectrum_generator.h"
#include "spectral/spectrum.h"
#include "spectral/table_list.h"
#include "spectral/wavetable.h"
#include "spectral/wavetable_builder.h"

namespace synth {

class WavetableSet {
public:
    static constexpr int32_t levelBaseLength = 1024;
    static constexpr int32_t keyTableLength = 65536;
    static constexpr int32_t keyTableCount = 128;
    static constexpr int32_t spectrumBins = 256;

    // (1024, false) makes the level set: tables of 1024, 512, ..., 2 samples, rebuilt on every
    // publish. (65536, true) makes the key set: 128 tables of 65536 samples, each built when
    // first asked for after a publish. The first set constructed builds the phase tables.
    WavetableSet(int32_t baseLength, bool builtOnDemand);
    ~WavetableSet();
    WavetableSet(const WavetableSet&) = delete;
    WavetableSet& operator=(const WavetableSet&) = delete;

    // Level set: synthesises all levels from the spectrum, scaled so that level 0 peaks at
    // full scale. Key set: keeps a copy of the spectrum and marks every table dirty.
    void publish(const Spectrum& source);

    // Table `index` (0 .. tableCount - 1), building a dirty key table first.
    Wavetable* getTable(int32_t index);

    // Synthesises one key table from `spectrum` and the generator's settings as they are now.
    void buildKeyTable(Wavetable& table);

    int32_t tableCount;
    KeySpectrumGenerator* generator = nullptr; // key set only
    int32_t baseLength;
    Wavetable** tables;
    int32_t transformPointCount; // complex points
    float* transformPoints;      // re, im interleaved
    bool builtOnDemand;
    Spectrum spectrum{spectrumBins}; // key set: the last published spectrum
    float peakLevel = 0.0f;          // key set: normalisation target
    AudioBuffer* outputBuffer;       // one channel of keyTableLength frames
    WavetableBuilder builder{this};
    RecursiveLock lock; // guards the two lists and the builds
    TableList doneList;
    TableList pendingList;

private:
    void publishLevels(const Spectrum& source);
};

} // namespace synth
