// Spectral oscillator: shared spectrum and tables, oscillator layouts, table reads and decimation.
#include "modules/audio/spectral_oscillator_module.h"

#include <bit>
#include <cmath>

#include "dsp/table_interpolator.h"
#include "framework/exp2_of.h"
#include "framework/memory.h"
#include "framework/numeric.h"
#include "framework/voice_state.h"
#include "spectral/peak_shapes.h"
#include "spectral/spectrum_chain.h"
#include "spectral/spectrum_operators.h"
#include "spectral/wavetable.h"
#include "spectral/wavetable_set.h"

namespace synth {

namespace {

constexpr uint32_t randomSeedIndex = 1;
// Pitch changes settle faster than the default smoothing allows.
constexpr float pitchDecayPerMs = 0.08f;
constexpr float pitchSlewPerMs = 10.0f;

constexpr float lowestNote = 0.0f;
constexpr float highestNote = 127.0f;
constexpr double referenceNote = 69.0;
constexpr double referenceHz = 440.0;
constexpr double semitone = 0.0833333358168602; // 1/12 held as a float
constexpr double semitonesPerOctave = 12.0;
constexpr int32_t highestKey = 127;
// Key 0 lies 5.75 octaves below 440 Hz, at about 8.1758 Hz.
constexpr double keyZeroOctavesBelowReference = -5.75;

// Key mode draws a start anywhere in the 65536-sample table.
constexpr double halfKeyTable = 32768.0;
// The second key-mode oscillator starts half a period after the first.
constexpr double stereoKeyOffset = 0.5;
// A reset position is in units of one period; the first read scales it by the table's period.
constexpr double unscaledPeriod = 1.0;

// The tables are read at twice the sample rate: half a step per oversampled sample.
constexpr double oversampledStep = 0.5;

// Parameter numbers.
constexpr int32_t coarseTuneParameter = 1;
constexpr int32_t fineTuneParameter = 2;
constexpr int32_t unisonParameter = 3;
constexpr int32_t detuneParameter = 4;
constexpr int32_t spreadParameter = 5;
constexpr int32_t tableModeParameter = 6;
constexpr int32_t keyStereoParameter = 7;
constexpr int32_t firstGeneratorParameter = 8;
constexpr int32_t lastGeneratorParameter = 16;
constexpr int32_t firstChainParameter = 17;
constexpr int32_t parametersPerStage = 1 + SpectrumChain::argumentsPerStage;
constexpr int32_t lastChainParameter =
    firstChainParameter + SpectrumChain::stageCount * parametersPerStage - 1;

constexpr int32_t left = 0;
constexpr int32_t right = 1;

// Positions outside 0..length arise only from a zero or negative frequency (large negative
// detune), an increment longer than the table, or a pitch that is not finite; they are brought back
// into the table so that reads stay within the guard zones.
[[gnu::noinline, gnu::cold]] double wrapIntoTable(double position, double length)
{
    if (!std::isfinite(position))
        return 0.0;
    if (position < 0.0)
        position += length;
    if (position >= 0.0 && position <= length)
        return position;
    position = std::fmod(position, length);
    return position < 0.0 ? position + length : position;
}

inline double keptWithinTable(double position, double length)
{
    return position >= 0.0 && position <= length ? position : wrapIntoTable(position, length);
}

// A position that has just stepped outside +0.0 .. length: one wrap at the end, then any
// repair it still needs.
[[gnu::noinline]] double steppedPastTable(double position, double length)
{
    if (position > length)
        position -= length;
    return keptWithinTable(position, length);
}

// The position of a reader moved to a table whose period is `period` samples long, from one
// whose period was `previousPeriod`: the same point of the waveform's cycle.
double remappedPhase(double phase, double period, double previousPeriod, double length)
{
    return keptWithinTable(std::fmod(period / previousPeriod * phase, length), length);
}

} // namespace

SpectralOscillatorModule::SpectralOscillatorModule(VoiceState* owner, InstrumentContext* instrument,
                                                   int slot)
    : Module(owner, 1, instrument, slot, type, 0, 1), random(seedForIndex(randomSeedIndex))
{
    isPrimary = owner == nullptr || owner->isFirst;
    SpectralOscillatorModule& shared = primary();
    if (isPrimary || &shared == this) {
        isPrimary = true;
        levelSet = new WavetableSet(WavetableSet::levelBaseLength, false);
        keySet = new WavetableSet(WavetableSet::keyTableLength, true);
        chain = new SpectrumChain;
    } else {
        levelSet = shared.levelSet;
        keySet = shared.keySet;
    }
    spectrumDirty = false;
    downsampler.designHalfBand();
    oversampledBuffer.allocate(2, oversampledFrames);
    crossfadeBuffer.allocate(1, oversampledFrames);
    widenedCapacity = widenedLength(WavetableSet::levelBaseLength);
    widenedTable = allocateArray<float>(static_cast<std::size_t>(widenedCapacity));
    parameters[0]->decayPerMs = pitchDecayPerMs;
    parameters[0]->slewPerMs = pitchSlewPerMs;
}

SpectralOscillatorModule::~SpectralOscillatorModule()
{
    if (isPrimary) {
        delete levelSet;
        delete keySet;
        delete chain;
    }
    freeZeroed(widenedTable);
}

SpectralOscillatorModule& SpectralOscillatorModule::primary()
{
    Module* found = primaryInstance();
    return found->typeId == type ? static_cast<SpectralOscillatorModule&>(*found) : *this;
}

void SpectralOscillatorModule::setParameter(int32_t index, float value)
{
    switch (index) {
    case coarseTuneParameter: {
        const int32_t semitones =
            static_cast<int32_t>(std::floor(static_cast<double>(value) + 0.5));
        // The jump goes into the pitch's de-click offset, so a running note glides to it.
        smoothParameterChange(
            0, static_cast<float>(static_cast<double>(fineTune) + semitones),
            static_cast<float>(static_cast<double>(coarseTune) + static_cast<double>(fineTune)));
        coarseTune = semitones;
        return;
    }
    case fineTuneParameter:
        smoothParameterChange(
            0, static_cast<float>(static_cast<double>(coarseTune) + static_cast<double>(value)),
            static_cast<float>(static_cast<double>(coarseTune) + static_cast<double>(fineTune)));
        fineTune = value;
        return;
    case unisonParameter:
        unisonMode = static_cast<int32_t>(value);
        resetPhases();
        return;
    case detuneParameter:
        detune = value;
        return;
    case spreadParameter:
        detuneSpread = value;
        return;
    case tableModeParameter:
        spectrumDirty = true;
        tableMode = static_cast<int32_t>(value);
        resetPhases();
        return;
    case keyStereoParameter:
        keyStereo = static_cast<int32_t>(value);
        resetPhases();
        return;
    default:
        break;
    }
    if (!isPrimary)
        return;
    if (index >= firstGeneratorParameter && index <= lastGeneratorParameter)
        setGeneratorParameter(index, value);
    else if (index >= firstChainParameter && index <= lastChainParameter)
        setChainParameter(index, value);
}

void SpectralOscillatorModule::setGeneratorParameter(int32_t index, float value)
{
    KeySpectrumGenerator& generator = *keySet->generator;
    switch (index - firstGeneratorParameter) {
    case 0:
        generator.peakShape = static_cast<int32_t>(value);
        break;
    case 1:
        generator.spreadAmount = value;
        break;
    case 2:
        generator.spreadExponent = value;
        break;
    case 3:
        generator.spreadKeyBase = value;
        break;
    case 4:
        generator.logWidthScaling = static_cast<int32_t>(value);
        break;
    case 5:
        generator.detuneAmount = value;
        break;
    case 6:
        generator.detuneExponent = value;
        break;
    case 7:
        generator.seed = static_cast<int32_t>(value);
        break;
    default:
        generator.stretch = value;
        break;
    }
    spectrumDirty = true;
}

void SpectralOscillatorModule::setChainParameter(int32_t index, float value)
{
    const int32_t stage = (index - firstChainParameter) / parametersPerStage;
    const int32_t part = (index - firstChainParameter) % parametersPerStage;
    if (part == 0)
        chain->stageOperator[stage] = static_cast<int32_t>(value);
    else
        chain->stageArguments[stage * SpectrumChain::argumentsPerStage + part - 1] = value;
    spectrumDirty = true;
}

void SpectralOscillatorModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    resetPhases();
}

bool SpectralOscillatorModule::isActive(bool commit)
{
    if (activeCache)
        return true;
    if (commit)
        activeCache = true;
    return activeCache;
}

bool SpectralOscillatorModule::endsByItself()
{
    return false;
}

void SpectralOscillatorModule::patchComplete()
{
    if (isPrimary && spectrumDirty)
        evaluateSpectrum();
}

void SpectralOscillatorModule::evaluateSpectrum()
{
    while (spectrumDirty) {
        spectrumDirty = false;
        const Spectrum* spectrum = chain->evaluate();
        levelSet->publish(*spectrum);
        if (tableMode == keyTableMode)
            keySet->publish(*spectrum);
    }
}

void SpectralOscillatorModule::resetPhases()
{
    if (tableMode == keyTableMode) {
        const double r = random.next();
        phases[0] = (r + 1.0) * halfKeyTable;
        phases[1] = phases[0] + stereoKeyOffset;
        lastPeriodLengths[0] = unscaledPeriod;
        lastPeriodLengths[1] = unscaledPeriod;
        return;
    }
    for (int k = 0; k < oscillatorCount; ++k) {
        phases[k] = 0.0;
        lastPeriodLengths[k] = unscaledPeriod;
    }
}

double SpectralOscillatorModule::pitchHz(int32_t frame) const
{
    const double voicePitch =
        ownerVoice != nullptr ? static_cast<double>(ownerVoice->pitchSignal.controlValueAt(frame))
                              : 0.0;
    float note = static_cast<float>(
        voicePitch + static_cast<double>(parameters[0]->modulatedValue(frame, true)) + coarseTune +
        static_cast<double>(fineTune));
    note = note < lowestNote ? lowestNote : lesserOf(note, highestNote);
    return exp2Of((static_cast<double>(note) - referenceNote) * semitone) * referenceHz;
}

int32_t SpectralOscillatorModule::selectLevel(double hz) const
{
    const double lowestLevelHz = static_cast<double>(sampleRate) / levelSet->baseLength;
    // Clamped before the conversion so that a silent or negative frequency picks level 0.
    const double level = std::floor(log2Of(hz / lowestLevelHz));
    const int32_t highestLevel = levelSet->tableCount - 1;
    if (!(level > 0.0))
        return 0;
    return level < highestLevel ? static_cast<int32_t>(level) : highestLevel;
}

int32_t SpectralOscillatorModule::selectKey(double hz)
{
    const double keyZeroHz = exp2Of(keyZeroOctavesBelowReference) * referenceHz;
    const double key = std::floor(log2Of(hz / keyZeroHz) * semitonesPerOctave);
    if (!(key > 0.0))
        return 0;
    return key < highestKey ? static_cast<int32_t>(key) : highestKey;
}

void SpectralOscillatorModule::render(int32_t frames)
{
    advanceSmoothing(frames);
    if (!reachable)
        return;
    SpectralOscillatorModule& shared = primary();
    if (shared.spectrumDirty)
        shared.evaluateSpectrum();
    oversampledBuffer.clear();

    const double d = detune;
    const double s = detuneSpread;
    bool copyLeft = true;
    if (tableMode == keyTableMode) {
        renderOscillator(0, left, 0.0, frames);
        if (keyStereo == stereoKeys) {
            renderOscillator(1, right, 0.0, frames);
            copyLeft = false;
        }
    } else {
        switch (unisonMode) {
        case 0:
            renderOscillator(0, left, 0.0, frames);
            break;
        case 1:
            renderOscillator(0, left, -d, frames);
            renderOscillator(1, left, d, frames);
            break;
        case 2:
            renderOscillator(0, left, -d - s, frames);
            renderOscillator(1, left, d - s, frames);
            renderOscillator(2, left, s - d, frames);
            renderOscillator(3, left, d + s, frames);
            break;
        case 3:
            renderOscillator(0, left, -d, frames);
            renderOscillator(1, right, d, frames);
            copyLeft = false;
            break;
        case 4:
            renderOscillator(0, left, -d - s, frames);
            renderOscillator(1, left, d - s, frames);
            renderOscillator(2, right, s - d, frames);
            renderOscillator(3, right, d + s, frames);
            copyLeft = false;
            break;
        default:
            copyLeft = false; // no oscillator runs: silence
            break;
        }
    }
    // A mono layout leaves the right channel to the decimator, which copies the left one's
    // result whenever both channels' filter memories agree.
    if (copyLeft)
        downsampler.downsampleMono(*outputs[0], oversampledBuffer, frames);
    else
        downsampler.downsample(*outputs[0], oversampledBuffer, frames);
}

void SpectralOscillatorModule::renderOscillator(int k, int channel, double offsetHz, int32_t frames)
{
    const bool keyMode = tableMode == keyTableMode;
    const double hz = pitchHz(0) + offsetHz;
    const int32_t startTable = keyMode ? selectKey(hz) : selectLevel(hz);
    const Wavetable& table = *(keyMode ? keySet : levelSet)->getTable(startTable);
    const double period = table.periodLength;
    if (period != lastPeriodLengths[k]) {
        phases[k] = remappedPhase(phases[k], period, lastPeriodLengths[k], table.lengthAsDouble);
        lastPeriodLengths[k] = period;
    }
    const double startPhase = phases[k];
    float* out = oversampledBuffer.channelData[channel];
    readTable(k, out, offsetHz, table, frames);
    if (!keyMode)
        return;

    const int32_t endKey = selectKey(pitchHz(frames) + offsetHz);
    if (endKey == startTable)
        return;
    // The pitch entered another key's table within the block: read the block from that table
    // too and fade over to it; the oscillator itself carries on in the first table, which the
    // next block maps into the new one.
    const Wavetable& next = *keySet->getTable(endKey);
    const double reached = phases[k];
    phases[k] =
        remappedPhase(startPhase, next.periodLength, lastPeriodLengths[k], next.lengthAsDouble);
    crossfadeBuffer.clear();
    float* cross = crossfadeBuffer.channelData[0];
    readTable(k, cross, offsetHz, next, frames);
    phases[k] = reached;
    const int32_t fadeFrames = crossfadeBuffer.frameCount;
    for (int32_t i = 0; i < fadeFrames; ++i) {
        const double v = static_cast<double>(i) / fadeFrames;
        const double w = 3.0 * v * v - 2.0 * v * v * v;
        out[i] = static_cast<float>(w * static_cast<double>(cross[i]) +
                                    (1.0 - w) * static_cast<double>(out[i]));
    }
}

namespace {

// The three ways of making the reads of one table; each adds four reads or returns one.
struct TableReads {
    const Wavetable& table;
    void addFour(double p0, double p1, double p2, double p3, float* destination) const
    {
        addFourInterpolatedReads(tableInterpolator, table, p0, p1, p2, p3, destination);
    }
    float one(double position) const
    {
        return readInterpolated(tableInterpolator, table, position);
    }
};

struct WidenedReads {
    const float* widened;
    void addFour(double p0, double p1, double p2, double p3, float* destination) const
    {
        addFourInterpolatedReads(tableInterpolator, widened, p0, p1, p2, p3, destination);
    }
    float one(double position) const
    {
        return readInterpolated(tableInterpolator, widened, position);
    }
};

#if defined(__x86_64__)
struct WideWidenedReads {
    const float* widened;
    [[gnu::target("avx2")]] void addFour(double p0, double p1, double p2, double p3,
                                         float* destination) const
    {
        addFourInterpolatedReadsWide(tableInterpolator, widened, p0, p1, p2, p3, destination);
    }
    float one(double position) const
    {
        return readInterpolated(tableInterpolator, widened, position);
    }
};
#endif

} // namespace

void SpectralOscillatorModule::readTable(int k, float* destination, double offsetHz,
                                         const Wavetable& table, int32_t frames)
{
    // Level tables fit the scratch and are widened for this pass; key tables are too long to
    // widen for one block's reads and are read as they are.
    if (widenedLength(table.length) > widenedCapacity) {
        steppedReads(k, destination, offsetHz, table, frames, TableReads{table});
        return;
    }
    widenSamples(table, widenedTable);
#if defined(__x86_64__)
    if (interpolation::wideReadsAvailable()) {
        readWidenedWide(k, destination, offsetHz, table, frames);
        return;
    }
#endif
    steppedReads(k, destination, offsetHz, table, frames, WidenedReads{widenedTable});
}

#if defined(__x86_64__)
// Flattened, so that the loop and its reads are compiled for AVX2 here, inlined as one.
[[gnu::target("avx2"), gnu::flatten]] void
SpectralOscillatorModule::readWidenedWide(int k, float* destination, double offsetHz,
                                          const Wavetable& table, int32_t frames)
{
    steppedReads(k, destination, offsetHz, table, frames, WideWidenedReads{widenedTable});
}
#endif

template <class Reads>
void SpectralOscillatorModule::steppedReads(int k, float* destination, double offsetHz,
                                            const Wavetable& table, int32_t frames,
                                            const Reads& reads)
{
    const SegmentPlan plan = segmentPlan(frames);
    const double rate = sampleRate;
    const double period = table.periodLength;
    const double length = table.lengthAsDouble;
    float increment = static_cast<float>((pitchHz(0) + offsetHz) / rate * period * oversampledStep);
    double phase = phases[k];
    const uint64_t lengthBits = std::bit_cast<uint64_t>(length);
    const int32_t samplesPerSegment = oversampling * plan.segmentLength;
    const int32_t total = samplesPerSegment * plan.segmentCount;
    int32_t segmentEnd = 0;
    float step = 0.0f;
    // The position of sample i, then one step on; the increment ramps to the pitch at the end
    // of each segment.
    const auto advance = [&](int32_t i) {
        if (i == segmentEnd) {
            segmentEnd += samplesPerSegment;
            const double target =
                (pitchHz(segmentEnd / oversampling) + offsetHz) / rate * period * oversampledStep;
            step =
                static_cast<float>((target - static_cast<double>(increment)) / samplesPerSegment);
        }
        const double at = phase;
        phase += static_cast<double>(increment);
        increment += step;
        // One unsigned comparison of the bit patterns finds the usual case, +0.0 .. length;
        // everything else (a wrap, -0.0, a negative or non-finite position) goes the long way.
        if (std::bit_cast<uint64_t>(phase) > lengthBits)
            phase = steppedPastTable(phase, length);
        return at;
    };
    // The reads do not feed back into the positions: reading each batch of four as soon as its
    // positions are known lets the serial position chain overlap the reads.
    int32_t i = 0;
    for (; i + interpolatedReadBatch <= total; i += interpolatedReadBatch) {
        const double p0 = advance(i);
        const double p1 = advance(i + 1);
        const double p2 = advance(i + 2);
        const double p3 = advance(i + 3);
        reads.addFour(p0, p1, p2, p3, destination + i);
    }
    for (; i < total; ++i)
        destination[i] += reads.one(advance(i));
    phases[k] = phase;
}

namespace {

constexpr ValueWord tableModeWords[] = {{"level", 0}, {"key", 1}};
constexpr ParameterRange operatorRange = selectorRange(spectrumOperatorCount);

// Four parameters per spectrum stage from parameter 17 on.
#define SYNTH_STAGE(s)                                                                             \
    {"stage" #s "Operator", 13 + 4 * s, "spectrum operator 0..27", 0, {}, operatorRange},          \
        {"stage" #s "P1", 14 + 4 * s, "operator argument", 0},                                     \
        {"stage" #s "P2", 15 + 4 * s, "operator argument (levels in dB)", 0},                      \
    {                                                                                              \
        "stage" #s "P3", 16 + 4 * s, "operator argument", 0                                        \
    }
constexpr ParameterDescriptor oscillatorParameters[] = {
    {"coarseTune", 1, "semitones, rounded to whole", 0},
    {"fineTune", 2, "semitones", 0},
    {"unisonMode", unisonParameter, "oscillator layout 0..4", 0},
    {"detune", 4, "Hz", 0},
    {"detuneSpread", 5, "Hz", 0},
    {"tableMode", tableModeParameter, "0 level tables, 1 key tables", 0, tableModeWords},
    {"keyStereo", keyStereoParameter, "key mode: 1 separate left and right oscillators", 0,
     onOffWords},
    {"peakShape", 8, "key tables: peak shape 0..3", 0, {}, selectorRange(peakShapeCount)},
    {"spreadAmount", 9, "key tables: band width scale", 0},
    {"spreadExponent", 10, "key tables", 0},
    {"spreadKeyBase", 11, "key tables", 0},
    {"logWidthScaling", 12, "key tables: 0 or 1", 0},
    {"detuneAmount", 13, "key tables", 0},
    {"detuneExponent", 14, "key tables", 0},
    {"seed", 15, "key tables: random seed", 0},
    {"stretch", 16, "key tables: inharmonic stretch per octave", 0},
    SYNTH_STAGE(1),
    SYNTH_STAGE(2),
    SYNTH_STAGE(3),
    SYNTH_STAGE(4),
    SYNTH_STAGE(5),
    SYNTH_STAGE(6),
    SYNTH_STAGE(7),
};
#undef SYNTH_STAGE
constexpr RouteInputDescriptor pitchRoutes[] = {{"pitch", 1}};

} // namespace

constinit const ModuleDescriptor SpectralOscillatorModule::descriptor = {
    .type = type,
    .name = "spectralOscillator",
    .description = "spectral oscillator",
    .outputCount = 1,
    .inputCount = 0,
    .parameterInputCount = 1,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceAudio},
    .parameters = oscillatorParameters,
    .routeInputs = pitchRoutes,
    .create = createWithOwner<SpectralOscillatorModule>,
};

} // namespace synth
