// Chorus: the input is written to the line first, then each channel reads its ramped taps.
#include "modules/audio/chorus_module.h"

#include <cmath>
#include <numbers>

#include "framework/audio_buffer.h"
#include "framework/instrument_context.h"
#include "framework/memory.h"
#include "framework/noise_tables.h"
#include "framework/numeric.h"
#include "framework/random_generator.h"
#include "framework/trigonometric.h"
#include "modules/audio/fractional_read.h"

namespace synth {

namespace {

// Stereo chorus: each block of both input channels is written into a power-of-two circular line,
// then each channel mixes a dry read at the write position with up to maxTaps fractional taps
// behind it. A tap's delay is a sine LFO plus an octave sum of song-clocked gradient noise,
// clamped to 0.1..190 ms; writePhaseTrack first stores the LFO phase at every segment start in
// phaseTrack. render splits the block into segments, and at each segment end tapPositionsAt sets
// targets that SegmentRamps step towards frame by frame. needsInit, set by a tap count change and
// by noteOn, makes the first pass jump straight to the frame-0 values.
enum Parameter : int32_t {
    tapCountParameter = 1,
    baseDelayParameter,
    lfoDepthParameter,
    lfoRateParameter,
    tapSpreadParameter,
    stereoOffsetParameter,
    noiseDepthParameter,
    dryParameter,
    wetParameter,
    noiseRateParameter,
    persistenceParameter
};

// Parameter-input slots used with parameters[] and smoothParameterChange. Tap count and noise rate
// have none, so a slot is two below its Parameter index up to wet, and persistence (parameter 11)
// is slot 8. The route numbers in chorusRoutes are these slots plus one.
enum Input : int {
    baseDelayInput,
    lfoDepthInput,
    lfoRateInput,
    tapSpreadInput,
    stereoOffsetInput,
    noiseDepthInput,
    dryInput,
    wetInput,
    persistenceInput,
    inputTotal
};

// Only the base delay input gets these per-millisecond decay and slew settings, applied in the
// constructor.
constexpr float baseDelayDecayPerMs = 0.03f;
constexpr float baseDelaySlewPerMs = 0.5f;

constexpr double twoPi = 2.0 * std::numbers::pi;
// The line length before rounding up to a power of two. At 48000 Hz, ceil(9600) rounds up to a
// 16384-frame line, so the 0.19 s longest delay always fits.
constexpr double lineSeconds = 0.2;
// Returned by ownTailTime as the time the module keeps sounding after its input stops.
constexpr float tailSeconds = 0.2f;
// Capacity of the phase track. writePhaseTrack stores frames / length points in it, so a block
// must not have more segments than this.
constexpr int32_t phaseTrackFrames = 256;

// Delay limits keep every tap inside the line and behind the write position.
constexpr float shortestDelaySeconds = 0.0001f;
constexpr float longestDelaySeconds = 0.19f;

// Each tap's noise starts at its own lattice offset, spread over the 16-bit lattice.
constexpr int32_t noiseSeedSpacing = 288;
// Maps each octave's generator value r to a lattice start point (r + 1) * 32768, so r = 0 lands at
// 32768.
constexpr double latticeHalfSpan = 32768.0;

// Wraps lattice indexes, including negative ones, into the hash table. This relies on
// noiseHashSize being a power of two.
constexpr int32_t latticeMask = noiseHashSize - 1;
// The low three hash bits give a gradient magnitude of 1..8, and bit 3 gives its sign.
constexpr int32_t gradientMagnitudeMask = 7;
constexpr int32_t gradientSignBit = 8;
constexpr double noiseScale = 0.25;
// Weight on the segment-end rate modulation when writePhaseTrack sums the rate for a segment.
constexpr double lfoRateModulationWeight = 0.5;

// Returns a lattice point's slope times the distance from it. Hash 13 (binary 1101) has magnitude
// 5 + 1 = 6 and the sign bit set, giving -6 * distance.
double gradient(int32_t hash, double distance)
{
    const double g = static_cast<double>((hash & gradientMagnitudeMask) + 1) * distance;
    return (hash & gradientSignBit) != 0 ? -g : g;
}

// Returns (1 - d²)⁴. This is 1 at the lattice point and 0 at distance 1, so each point's influence
// ends at its neighbour. For example, d = 0.5 gives 0.75⁴ ≈ 0.316.
double falloff(double distance)
{
    const double t = 1.0 - distance * distance;
    const double t2 = t * t;
    return t2 * t2;
}

} // namespace

// Adds the contributions of the two lattice points around x. For x = 2.25, i = 2 and f = 0.25: the
// left point uses distance 0.25 and the right uses -0.75. The sum is then scaled by 0.25.
double gradientNoise(double x)
{
    const int32_t i = static_cast<int32_t>(std::floor(x));
    const double f = x - static_cast<double>(i);
    const int32_t h0 = noiseHashTable[i & latticeMask];
    const int32_t h1 = noiseHashTable[(i + 1) & latticeMask];
    return noiseScale * (falloff(f) * gradient(h0, f) + falloff(f - 1.0) * gradient(h1, f - 1.0));
}

// The delay line stays null until setSampleRate allocates it. The LFO phase starts at 0, and the
// taps' noise seeds are 0, 288, 576 and 864.
ChorusModule::ChorusModule(InstrumentContext* instrument, int slot)
    : Module(nullptr, 1, instrument, slot, type, 1, inputTotal)
{
    phaseTrack = AudioBuffer::create(2, phaseTrackFrames);
    phaseTrack->endValue = 0.0f;
    for (int t = 0; t < maxTaps; ++t)
        noiseSeeds[t] = t * noiseSeedSpacing;
    parameters[baseDelayInput]->decayPerMs = baseDelayDecayPerMs;
    parameters[baseDelayInput]->slewPerMs = baseDelaySlewPerMs;
}

// Frees the line and the phase track. releaseLine is safe to call here even if no sample rate was
// ever set, because deleting a null pointer does nothing.
ChorusModule::~ChorusModule()
{
    releaseLine();
    delete phaseTrack;
}

// Nulls the pointer after deleting it, so setSampleRate and the destructor can both call this
// without deleting the same line twice.
void ChorusModule::releaseLine()
{
    delete delayLine;
    delayLine = nullptr;
}

// Tap count is truncated to an integer and forces needsInit, so the next render places every tap
// at once. Noise rate is stored as is, without smoothing. The other indexes go through the table,
// and unknown indexes are ignored.
void ChorusModule::setParameter(int32_t index, float value)
{
    struct Smoothed {
        int32_t parameter;
        int input;
        float ChorusModule::*field;
    };
    // Maps each smoothed parameter index to its input slot and the member that holds its current
    // base value.
    static constexpr Smoothed smoothed[] = {
        {baseDelayParameter, baseDelayInput, &ChorusModule::baseDelay},
        {lfoDepthParameter, lfoDepthInput, &ChorusModule::lfoDepth},
        {lfoRateParameter, lfoRateInput, &ChorusModule::lfoRate},
        {tapSpreadParameter, tapSpreadInput, &ChorusModule::tapSpread},
        {stereoOffsetParameter, stereoOffsetInput, &ChorusModule::stereoOffset},
        {noiseDepthParameter, noiseDepthInput, &ChorusModule::noiseDepth},
        {dryParameter, dryInput, &ChorusModule::dryGainDb},
        {wetParameter, wetInput, &ChorusModule::wetGainDb},
        {persistenceParameter, persistenceInput, &ChorusModule::noisePersistence},
    };
    if (index == tapCountParameter) {
        needsInit = true;
        tapCount = static_cast<int32_t>(value);
        return;
    }
    if (index == noiseRateParameter) {
        noiseRate = value;
        return;
    }
    for (const Smoothed& entry : smoothed) {
        if (entry.parameter != index)
            continue;
        // smoothParameterChange is handed the old value, so the field may only be overwritten
        // after this call.
        smoothParameterChange(entry.input, value, this->*entry.field);
        this->*entry.field = value;
        return;
    }
}

// The new note makes the next render set taps and gains at once. The LFO also restarts from phase
// 0, because writePhaseTrack begins from endValue.
void ChorusModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    needsInit = true;
    phaseTrack->endValue = 0.0f;
}

// Every rate change replaces the line, discarding delayed audio, and restarts writing at frame 0.
void ChorusModule::setSampleRate(float rate)
{
    Module::setSampleRate(rate);
    releaseLine();
    const double frames = std::ceil(static_cast<double>(rate) * lineSeconds);
    // The power-of-two length lets every line index wrap with a single & bufferMask.
    bufferLength = static_cast<int32_t>(nextPowerOfTwo(static_cast<uint32_t>(frames)));
    bufferMask = bufferLength - 1;
    delayLine = AudioBuffer::create(2, bufferLength); // fresh memory is already silent
    writePosition = 0;
}

// Active exactly as long as the first input reports itself active.
bool ChorusModule::isActive(bool commit)
{
    return firstInputActive(commit);
}

float ChorusModule::ownTailTime()
{
    return tailSeconds;
}

// Stores one phase in radians per segment start and leaves the phase after the last segment in
// endValue for the next block. At 48000 Hz, 1 Hz and 32-frame segments, each point advances 32 *
// 2π / 48000 ≈ 0.0042 rad.
void ChorusModule::writePhaseTrack(int32_t frames, int32_t length)
{
    float phi = phaseTrack->endValue;
    // The carried phase is folded back by at most one turn in either direction, keeping it near
    // 0..2π without ever resetting it.
    if (static_cast<double>(phi) > twoPi)
        phi = static_cast<float>(static_cast<double>(phi) - twoPi);
    if (phi < 0.0f)
        phi = static_cast<float>(static_cast<double>(phi) + twoPi);
    phaseTrack->controlStep = length;
    phaseTrack->frameCount = frames / length;
    const ParameterInput& rate = *parameters[lfoRateInput];
    const double radiansPerFrameHz = twoPi / static_cast<double>(sampleRate);
    float* points = phaseTrack->channelData[0];
    for (int i = 0; i < phaseTrack->frameCount; ++i) {
        points[i] = phi;
        const double a = rate.modulatedValue(length * i, true);
        const double b = rate.modulatedValue(length * (i + 1), true);
        // The segment's rate in Hz is the base lfoRate plus the segment-start modulation plus half
        // the segment-end modulation.
        const double hz = a + lfoRateModulationWeight * b + static_cast<double>(lfoRate);
        phi = static_cast<float>(static_cast<double>(phi) +
                                 hz * static_cast<double>(length) * radiansPerFrameHz);
    }
    phaseTrack->endValue = phi;
}

// Each modulated value is its input at frame plus the base field. tapPositionsAt ramps the gains
// and the positions of channels channel..channel+channels-1 to these values over length frames, or
// sets them at once when length is 0. A position is an absolute line frame: with writePosition
// 1000, frame 64 and a 10 ms delay at 48 kHz, it is 1064 - 480 = 584.
void ChorusModule::tapPositionsAt(int frame, int32_t length, int channel, int channels)
{
    auto value = [&](int input, float base) {
        return static_cast<double>(parameters[input]->modulatedValue(frame, true)) +
               static_cast<double>(base);
    };
    const double base = value(baseDelayInput, baseDelay);
    const double depth = value(lfoDepthInput, lfoDepth);
    const double offset = value(stereoOffsetInput, stereoOffset);
    const double noiseAmount = value(noiseDepthInput, noiseDepth);
    const double persistence = value(persistenceInput, noisePersistence);
    const double dry = dryToGain(value(dryInput, dryGainDb));
    const double wet = wetToGain(value(wetInput, wetGainDb));
    const double phase = phaseTrack->controlValueAt(frame);
    // Spreads tapSpread cycles over the taps. A spread of 1 with 4 taps puts the taps a quarter
    // turn apart on the LFO.
    const double spacing = value(tapSpreadInput, tapSpread) * twoPi / static_cast<double>(tapCount);
    // songPosition divided by beatsPerSecond, plus the frame's own offset in seconds, gives the
    // clock that drives the noise.
    const double time = static_cast<double>(instrument->songPosition) /
                            static_cast<double>(instrument->beatsPerSecond) +
                        static_cast<double>(frame) / static_cast<double>(sampleRate);

    if (length == 0) {
        wetGain.setNow(wet);
        dryGain.setNow(dry);
    } else {
        wetGain.rampTo(wet, length);
        dryGain.rampTo(dry, length);
    }
    const float now = static_cast<float>(writePosition + frame);
    for (int t = 0; t < tapCount; ++t) {
        // The noise depends only on the song clock, so it is the same at the same song time.
        RandomGenerator generator(seedForIndex(static_cast<uint32_t>(noiseSeeds[t])));
        double amplitude = 1.0;
        double frequency = static_cast<double>(noiseRate);
        double sum = 0.0;
        // The generator is re-seeded identically on every call, so each octave's lattice start is
        // fixed per tap and only time moves through it. With persistence 0.5, the octaves are
        // weighted 1, 0.5, 0.25, 0.125 and 0.0625.
        for (int octave = 0; octave < noiseOctaves; ++octave) {
            const double r = generator.next();
            sum += amplitude * gradientNoise((r + 1.0) * latticeHalfSpan + frequency * time);
            amplitude *= persistence;
            frequency *= 2.0;
        }
        for (int ch = channel; ch < channel + channels; ++ch) {
            // Channel 0 shifts the tap's LFO phase back by offset tap spacings and channel 1
            // shifts it forward, so a stereo offset of 0 gives both channels the same delays.
            const double sign = ch == 0 ? -1.0 : 1.0;
            double d = sinOf((static_cast<double>(t) + sign * offset) * spacing + phase) * depth +
                       sum * noiseAmount + base;
            // A negative sum, such as -2 ms, is raised to 0.1 ms, so every tap stays behind the
            // write position.
            if (d < static_cast<double>(shortestDelaySeconds))
                d = shortestDelaySeconds;
            if (d > static_cast<double>(longestDelaySeconds))
                d = longestDelaySeconds;
            const float seconds = static_cast<float>(d);
            const float delayFrames =
                static_cast<float>(static_cast<double>(seconds) * static_cast<double>(sampleRate));
            const float position =
                static_cast<float>(static_cast<double>(now) - static_cast<double>(delayFrames));
            if (length == 0)
                taps[ch][t].setNow(position);
            else
                taps[ch][t].rampTo(position, length);
        }
    }
}

// Without a connected input, the output is cleared and the line, writePosition and taps are left
// untouched. Otherwise the whole block is written before any reads, so even taps shorter than the
// block read fresh samples.
void ChorusModule::render(int32_t frames)
{
    advanceSmoothing(frames);
    if (!isInputConnected(0)) {
        outputs[0]->clear();
        return;
    }
    const AudioBuffer& in = *inputBuffer(0);
    AudioBuffer& out = *outputs[0];
    const SegmentPlan plan = segmentPlan(frames);
    const int32_t length = plan.segmentLength;
    writePhaseTrack(frames, length);

    for (int ch = 0; ch < 2; ++ch) {
        float* line = delayLine->channelData[ch];
        const float* source = in.channelData[ch];
        for (int k = 0; k < frames; ++k)
            line[(writePosition + k) & bufferMask] = source[k];
    }
    // Both channel passes must start from the same gains. The pre-pass state is saved, and a
    // non-init pass restores it instead of continuing where the other channel's ramps ended.
    wetGain.save();
    dryGain.save();

    for (int ch = 0; ch < 2; ++ch) {
        const float* line = delayLine->channelData[ch];
        float* sink = out.channelData[ch];
        // On init, the gains and both channels' taps jump to their frame-0 values. This runs in
        // each channel's pass, so the second channel is placed afresh as well.
        if (needsInit) {
            tapPositionsAt(0, 0, 0, 2);
        } else {
            wetGain.restore();
            dryGain.restore();
        }
        SegmentRamp* channelTaps = taps[ch];
        const int32_t mask = bufferMask;
        const int32_t count = tapCount;
        int f = 0;
        for (int s = 0; s < plan.segmentCount; ++s) {
            const int e = f + length;
            // The other channel's targets would come out the same in its own pass.
            tapPositionsAt(e, length, ch, 1);
            // Locals: the output stores could otherwise alias the ramps and force reloads.
            float position[maxTaps];
            double positionStep[maxTaps];
            for (int t = 0; t < count; ++t) {
                position[t] = channelTaps[t].current;
                positionStep[t] = static_cast<double>(channelTaps[t].increment);
            }
            float dry = dryGain.current;
            const double dryStep = static_cast<double>(dryGain.increment);
            float wet = wetGain.current;
            const double wetStep = static_cast<double>(wetGain.increment);
            // The dry read is the sample just written at writePosition + k. Each tap adds wet
            // times an interpolated read at its position, and dry, wet and every position then
            // step once per frame.
            for (int k = f; k < e; ++k) {
                float sample =
                    static_cast<float>(static_cast<double>(dry) *
                                       static_cast<double>(line[(writePosition + k) & mask]));
                dry = static_cast<float>(static_cast<double>(dry) + dryStep);
                const double w = static_cast<double>(wet);
                for (int t = 0; t < count; ++t) {
                    sample = static_cast<float>(
                        static_cast<double>(sample) +
                        w * static_cast<double>(readFractional(line, mask, position[t])));
                    position[t] =
                        static_cast<float>(static_cast<double>(position[t]) + positionStep[t]);
                }
                wet = static_cast<float>(w + wetStep);
                sink[k] = sample;
            }
            // Stores the stepped values back, so the next segment's ramp starts where this one
            // ended.
            for (int t = 0; t < count; ++t)
                channelTaps[t].current = position[t];
            dryGain.current = dry;
            wetGain.current = wet;
            f = e;
        }
    }

    // When the write position wraps by one line length, every tap's absolute position moves by the
    // same amount. This keeps each tap the same distance behind the write position.
    writePosition += frames;
    if (writePosition >= bufferLength) {
        writePosition -= bufferLength;
        for (auto& channelTaps : taps)
            for (SegmentRamp& tap : channelTaps)
                tap.current = static_cast<float>(static_cast<double>(tap.current) -
                                                 static_cast<double>(bufferLength));
    }
    // Cleared only after both channel passes have used it.
    needsInit = false;
}

namespace {

// Each entry gives a name, the setParameter index and a unit text. Only the taps entry also
// carries a range, 0..maxTaps.
constexpr ParameterDescriptor chorusParameters[] = {
    {"taps", tapCountParameter, "taps per channel 0..4", 0, {}, {0, ChorusModule::maxTaps}},
    {"baseDelay", 2, "seconds", 0},
    {"lfoDepth", 3, "seconds", 0},
    {"lfoRate", 4, "Hz", 0},
    {"tapSpread", 5, "cycles shared by all taps", 0},
    {"stereoOffset", 6, "tap spacings", 0},
    {"noiseDepth", 7, "seconds", 0},
    {"dryGain", 8, "dB", 0},
    {"wetGain", 9, "dB", 0},
    {"noiseRate", 10, "lattice units per second", 0},
    {"noisePersistence", 11, "amplitude factor per octave", 0},
};
// Route numbers are the Input slots plus one, for example baseDelay slot 0 is route 1.
constexpr RouteInputDescriptor chorusRoutes[] = {
    {"baseDelay", 1}, {"lfoDepth", 2},     {"lfoRate", 3},
    {"tapSpread", 4}, {"stereoOffset", 5}, {"noiseDepth", 6},
    {"dryGain", 7},   {"wetGain", 8},      {"noisePersistence", 9},
};

} // namespace

// Instrument audio level only, matching the ownerless constructor built by createWithoutOwner.
constinit const ModuleDescriptor ChorusModule::descriptor = {
    .type = type,
    .name = "chorus",
    .description = "chorus",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = inputTotal,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::instrumentAudio},
    .parameters = chorusParameters,
    .routeInputs = chorusRoutes,
    .create = createWithoutOwner<ChorusModule>,
};

} // namespace synth
