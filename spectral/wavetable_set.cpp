// Level and key wavetable synthesis: packing, transform, scaling and 16-bit storage.
#include "spectral/wavetable_set.h"

#include <cfenv>
#include <cmath>
#include <cstring>

#include "framework/exp2_of.h"
#include "framework/memory.h"
#include "framework/trigonometric.h"
#include "framework/vector_clones.h"
#include "spectral/inverse_real_transform.h"
#include "spectral/phase_tables.h"

namespace synth {

namespace {

constexpr double fullScale = 32767.0;
constexpr double keyTableSampleRateHz = 88200.0; // the oscillator runs at twice the output rate
constexpr double referenceHz = 440.0;
constexpr int32_t referenceKey = 69;
constexpr double semitone = 0.0833333358168602; // 1/12 held as a float
constexpr int32_t longestKeyPeriod = 1024;
constexpr int32_t longestKeyPeriodBits = 10; // log2(longestKeyPeriod)
constexpr int32_t finestPhaseTable = 10;
constexpr int32_t firstPendingKey = 48;

// Samples to 16 bits. Levels share level 0's scale, and a level with fewer harmonics can
// peak higher than level 0; such samples stop at full scale instead of wrapping round. A
// spectrum made of nonsense arguments may yield NaN, which becomes silence.
inline int16_t toSample(double x)
{
    double scaled = x * fullScale;
    scaled = scaled != scaled ? 0.0 : scaled;
    scaled = scaled < -fullScale ? -fullScale : scaled;
    scaled = scaled > fullScale ? fullScale : scaled;
    return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

// Eight running maxima side by side; the largest of them is the same whatever the order.
WITH_AVX2_CLONE float largestMagnitude(const float* x, int32_t count)
{
    constexpr int32_t lanes = 8;
    float m[lanes] = {};
    int32_t j = 0;
    for (; j + lanes <= count; j += lanes)
        for (int32_t lane = 0; lane < lanes; ++lane) {
            const float magnitude = std::fabs(x[j + lane]);
            m[lane] = magnitude > m[lane] ? magnitude : m[lane];
        }
    for (; j < count; ++j) {
        const float magnitude = std::fabs(x[j]);
        m[0] = magnitude > m[0] ? magnitude : m[0];
    }
    float largest = 0.0f;
    for (float lane : m)
        largest = lane > largest ? lane : largest;
    return largest;
}

// Each sample is first scaled and stored as a float, then converted.
WITH_AVX2_CLONE void scaleToSamples(float* x, int32_t count, double gain, int16_t* samples)
{
    for (int32_t j = 0; j < count; ++j) {
        x[j] = static_cast<float>(static_cast<double>(x[j]) * gain);
        samples[j] = toSample(x[j]);
    }
}

// Point k = a (cos(phase + quarter turn), sin(phase + quarter turn)) for every bin; zeros up to
// pointCount.
void packSpectrum(const Spectrum& source, float* points, int32_t pointCount)
{
    const float* a = source.amplitudes();
    const float* phase = source.phases();
    for (int32_t k = 0; k < source.count; ++k) {
        const double angle = static_cast<double>(phase[k]) + quarterTurnAsFloat;
        points[2 * k] = static_cast<float>(static_cast<double>(a[k]) * cosOf(angle));
        points[2 * k + 1] = static_cast<float>(static_cast<double>(a[k]) * sinOf(angle));
    }
    std::memset(points + 2 * source.count, 0,
                sizeof(float) * 2 * static_cast<std::size_t>(pointCount - source.count));
}

// The same packing with the rotations computed once with the phase tables.
WITH_AVX2_CLONE void packWithRotations(const float* a, const PhaseRotations& rotations,
                                       int32_t count, float* points)
{
    for (int32_t k = 0; k < count; ++k) {
        points[2 * k] = static_cast<float>(static_cast<double>(a[k]) * rotations.cosines[k]);
        points[2 * k + 1] = static_cast<float>(static_cast<double>(a[k]) * rotations.sines[k]);
    }
}

int32_t levelCountFor(int32_t baseLength)
{
    // One level per halving down to two samples: log2(baseLength) levels.
    int32_t count = 0;
    for (int32_t length = baseLength; length > 1; length /= 2)
        ++count;
    return count;
}

} // namespace

WavetableSet::~WavetableSet()
{
    for (int32_t i = 0; i < tableCount; ++i)
        delete tables[i];
    freeZeroed(tables);
    freeZeroed(transformPoints);
    delete generator;
    delete outputBuffer;
}

WavetableSet::WavetableSet(int32_t length, bool onDemand)
    : tableCount(onDemand ? keyTableCount : levelCountFor(length)), baseLength(length),
      transformPointCount(length),
      transformPoints(allocateArray<float>(2 * static_cast<std::size_t>(length))),
      builtOnDemand(onDemand), outputBuffer(AudioBuffer::create(1, keyTableLength))
{
    if (builtOnDemand)
        generator = new KeySpectrumGenerator(length / 2);
    tables = allocateArray<Wavetable*>(static_cast<std::size_t>(tableCount));
    for (int32_t i = 0; i < tableCount; ++i)
        tables[i] = new Wavetable(i, builtOnDemand ? length : length >> i);
    buildPhaseTables();
    prepareInverseRealTransform();
    if (builtOnDemand) {
        // Outward from key 48, the lower key of each pair first, then the keys above 96.
        pendingList.append(tables[firstPendingKey]);
        for (int32_t offset = 1; offset <= firstPendingKey; ++offset) {
            pendingList.append(tables[firstPendingKey - offset]);
            pendingList.append(tables[firstPendingKey + offset]);
        }
        for (int32_t key = 2 * firstPendingKey + 1; key < tableCount; ++key)
            pendingList.append(tables[key]);
    }
}

void WavetableSet::publish(const Spectrum& source)
{
    if (!builtOnDemand) {
        publishLevels(source);
        return;
    }
    LockHolder hold(lock);
    source.copyTo(spectrum);
    peakLevel = 1.0f;
    for (int32_t i = 0; i < tableCount; ++i)
        tables[i]->dirty = true;
}

void WavetableSet::publishLevels(const Spectrum& source)
{
    packSpectrum(source, transformPoints, transformPointCount);
    float* x = outputBuffer->channelData[0];
    float scale = 0.0f;
    for (int32_t i = 0; i < tableCount; ++i) {
        Wavetable& table = *tables[i];
        const int32_t length = table.length;
        outputBuffer->frameCount = length;
        inverseRealTransform(transformPoints, length, x);
        if (i == 0) {
            // A silent level 0 leaves scale 0 and so silences every level.
            const float m = largestMagnitude(x, length);
            if (m > 0.0f)
                scale = static_cast<float>(1.0 / static_cast<double>(m));
        }
        for (int32_t j = 0; j < length; ++j)
            table.samples[j] = toSample(static_cast<double>(x[j]) * static_cast<double>(scale));
        table.periodsPerTable = 1;
        table.periodLength = length;
    }
    for (int32_t i = 0; i < tableCount; ++i)
        tables[i]->fillGuards();
}

Wavetable* WavetableSet::getTable(int32_t index)
{
    Wavetable* table = tables[index];
    if (builtOnDemand && table->dirty.load(std::memory_order_acquire)) {
        LockHolder hold(lock);
        if (table->dirty.load(std::memory_order_relaxed)) {
            buildKeyTable(*table);
            table->dirty.store(false, std::memory_order_release);
        }
    }
    return table;
}

void WavetableSet::buildKeyTable(Wavetable& table)
{
    LockHolder hold(lock);
    const int32_t key = table.tableIndex;
    const double keyHz = referenceHz * exp2Of(static_cast<double>(key - referenceKey) * semitone);
    const float samplesPerPeriod = static_cast<float>(keyTableSampleRateHz / keyHz);
    // Binary exponent of the period: 13 for key 0 down to 2 for key 127; clamped so the shift
    // below stays defined for any key.
    int32_t octave = std::ilogb(samplesPerPeriod);
    octave = octave < 0 ? 0 : (octave > longestKeyPeriodBits ? longestKeyPeriodBits : octave);
    const int32_t periodLength =
        (1 << octave) < longestKeyPeriod ? (1 << octave) : longestKeyPeriod;
    const int32_t periodsPerTable = keyTableLength / periodLength;
    const int32_t phaseTable = finestPhaseTable - octave > 0 ? finestPhaseTable - octave : 0;

    Spectrum& spread = *generator->spectrum;
    const int32_t bins = generator->binCount;
    std::memcpy(spread.phases(), phaseTables[phaseTable],
                sizeof(float) * static_cast<std::size_t>(bins));
    const int32_t harmonics = periodLength < spectrumBins ? periodLength : spectrumBins;
    generator->generateKeySpectrum(spectrum, harmonics, periodsPerTable, keyHz, key);

    // Points beyond the spread spectrum's bins are never written, so they stay zero.
    const PhaseRotations rotations = phaseRotations(phaseTable);
    if (rotations.cosines != nullptr && bins == keySpectrumBins)
        packWithRotations(spread.amplitudes(), rotations, bins, transformPoints);
    else
        packSpectrum(spread, transformPoints, transformPointCount);
    outputBuffer->frameCount = keyTableLength;
    float* x = outputBuffer->channelData[0];
    inverseRealTransform(transformPoints, keyTableLength, x);
    table.periodsPerTable = periodsPerTable;
    table.periodLength = periodLength;

    // A silent key spectrum stays silent rather than being normalised.
    const float m = largestMagnitude(x, keyTableLength);
    const double gain = m > 0.0f ? static_cast<double>(peakLevel) / static_cast<double>(m) : 1.0;
    scaleToSamples(x, keyTableLength, gain, table.samples);
    table.fillGuards();
}

} // namespace synth
