// Voice notes, glides, rendering with output post-processing, and voice-level patching.
#include "engine/voice.h"

#include <bit>
#include <cmath>

#include "engine/instrument.h"
#include "engine/module_factory.h"
#include "framework/audio_format.h"
#include "framework/buffer_copies.h"
#include "framework/lanes.h"
#include "framework/module.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "framework/power.h"

namespace synth {

namespace {

// The one-pole coefficients of the output stage, widened once per block.
template <typename Lanes> struct OutputStage {
    // keep is 1 − follow, so a levelCoefficient of 0.01 gives follow 0.01 and keep 0.99.
    Lanes dc;
    Lanes follow;
    Lanes keep;
};

// DC removal and level following of one sample per lane; returns the sample without its DC.
// The subtraction is a float one: it gives the double difference narrowed (see FloatsOf).
template <typename Lanes>
inline FloatsOf<Lanes> removeDcAndFollow(FloatsOf<Lanes> sample, FloatsOf<Lanes>& offset,
                                         FloatsOf<Lanes>& followed, const OutputStage<Lanes>& stage)
{
    constexpr uint64_t magnitudeBits = 0x7FFFFFFFFFFFFFFFu;
    // The returned sample is measured against the offset before this step. With offset 0, dc 0.001
    // and a sample of 1.0, it returns 1.0 and leaves the offset at 0.001.
    const FloatsOf<Lanes> x = sample - offset;
    const Lanes wide = widenedTo<Lanes>(x);
    // follow weighs the new magnitude and keep the old level, so with follow 0.01 a level of 0
    // rises to 0.01 on a sample of 1.0.
    followed = narrowed(bitsAnd(wide, magnitudeBits) * stage.follow +
                        stage.keep * widenedTo<Lanes>(followed));
    offset = narrowed(widenedTo<Lanes>(offset) + stage.dc * wide);
    return x;
}

template <typename Lanes>
OutputStage<Lanes> outputStage(float dcCoefficient, float levelCoefficient)
{
    return {Lanes(static_cast<double>(dcCoefficient)), Lanes(static_cast<double>(levelCoefficient)),
            Lanes(1.0 - static_cast<double>(levelCoefficient))};
}

constexpr float defaultGlideTime = 1.0f;
constexpr float straightGlideCurve = 0.5f;
constexpr double velocityRangeDb = 40.0;
constexpr double perVelocityStep = 0.007874015748031496; // 1/127
constexpr double dbToExponent = 0.05;

// The exponent is 0 at velocity 127 and −2 at velocity 0, a 40 dB span; velocity 64 gives about
// −0.99.
double velocityGain(int32_t velocity)
{
    return powOf(10.0,
                 (velocity * velocityRangeDb * perVelocityStep - velocityRangeDb) * dbToExponent);
}

} // namespace

// The audio graph draws its buffers from the Instrument's pool. The pitch signal is one channel of
// systemBlockFrames.
Voice::Voice(Instrument* owner, bool first) : VoiceState(first), instrument(owner)
{
    audioGraph.init(voiceAudioGraphSettings, owner->pool);
    audioGraph.useBufferCopies();
    controlGraph.init(voiceControlGraphSettings, nullptr);
    pitchSignal.allocate(1, systemBlockFrames);
}

void Voice::updateFilterCoefficients()
{
    dcCoefficient = static_cast<float>(static_cast<double>(dcCutoff) * onePoleHzToCoefficient);
    levelCoefficient =
        static_cast<float>(static_cast<double>(levelCutoff) * onePoleHzToCoefficient);
}

void Voice::start(int32_t newVelocity, float pitch, int32_t newNote, bool glide)
{
    // Both graphs get the note before outputActive is read from the audio graph, so the flag
    // reflects the note just started.
    controlGraph.noteOn(pitch, newVelocity);
    audioGraph.noteOn(pitch, newVelocity);
    targetPitch = pitch;
    note = newNote;
    velocity = newVelocity;
    outputActive = audioGraph.outputActive;
    gate = true;
    rendered = false;
    // Clearing the DC and level state starts the note from zero, which is also what chooseVoice's
    // loudness then reads.
    dcOffset[0] = dcOffset[1] = 0.0f;
    level[0] = level[1] = 0.0f;
    // Start and current pitch both equal the target, so a note started with glide holds its pitch
    // until glideTo sets a new target.
    glideStart = currentPitch = pitch;
    gliding = glide;
    glideProgress = 0.0f;
    // Each start resets the glide to time 1 and curve 0.5, the straight line. The Instrument's own
    // glide settings arrive only through glideTo.
    glideTime = defaultGlideTime;
    glideCurve = straightGlideCurve;
}

void Voice::release()
{
    // A second release does nothing, so the graphs see one note-off per start.
    if (!gate)
        return;
    controlGraph.noteOff();
    audioGraph.noteOff();
    gate = false;
    outputActive = audioGraph.outputActive;
}

void Voice::glideTo(int32_t newNote, float pitch, float time, float curve)
{
    gliding = true;
    glideTime = time;
    note = newNote;
    glideCurve = curve;
    targetPitch = pitch;
    glideStart = currentPitch;
    glideProgress = 0.0f;
}

bool Voice::isSounding() const
{
    // When the output ends by itself, the Voice sounds until its output goes inactive, even after
    // release; otherwise it sounds only while gated.
    return outputEndsByItself ? outputActive : gate;
}

void Voice::writePitchSignal(int32_t frames)
{
    pitchSignal.controlStep = frames;
    // One control point per block, spaced by the whole block: point[0] is the pitch at the block
    // start and endValue the pitch at its end.
    pitchSignal.frameCount = frames / frames;
    float* point = pitchSignal.channelData[0];
    if (!gliding) {
        point[0] = targetPitch;
        pitchSignal.endValue = targetPitch;
        return;
    }
    point[0] = currentPitch;
    const float advanced = static_cast<float>(1.0 / static_cast<double>(sampleRate) /
                                                  static_cast<double>(glideTime) * frames +
                                              static_cast<double>(glideProgress));
    // Progress advances by frames / (sampleRate × glideTime), clamped to [0, 1]. 441 frames at
    // 44100 Hz with glideTime 0.5 add 0.02, so the glide takes 50 blocks.
    glideProgress = advanced < 0.0f ? 0.0f : lesserOf(advanced, 1.0f);
    // The curve turns progress p into weight w. Curve 0.5 gives w = p, curve 0.25 gives w = 0.25
    // at p = 0.5, and curve 1 gives w = 1 for any p above 0.
    const double p = glideProgress;
    // Every curve ends at 1; taking that directly keeps a curve of 0 (never set) from
    // turning (1 - 1/c) x 0 into a NaN pitch on the last step.
    const double w = glideProgress >= 1.0f
                         ? 1.0
                         : p / (p + (1.0 - 1.0 / static_cast<double>(glideCurve)) * (p - 1.0));
    currentPitch =
        static_cast<float>(static_cast<double>(glideStart) + w * (static_cast<double>(targetPitch) -
                                                                  static_cast<double>(glideStart)));
    pitchSignal.endValue = currentPitch;
}

void Voice::postProcessOutput(AudioBuffer& out, int32_t frames)
{
    // Velocity scaling applies only when the Instrument's velocityMode is 1, and it comes before
    // the denormal guard.
    if (instrument->velocityMode == 1) {
        const double gain = velocityGain(velocity);
        for (int c = 0; c < 2; ++c) {
            float* samples = out.channelData[c];
            for (int i = 0; i < frames; ++i)
                samples[i] = static_cast<float>(static_cast<double>(samples[i]) * gain);
        }
    }
    out.addDenormalGuard();
    const OutputStage<double> stage = outputStage<double>(dcCoefficient, levelCoefficient);
    for (int c = 0; c < out.channelCount; ++c) {
        float* samples = out.channelData[c];
        float offset = dcOffset[c];
        float followed = level[c];
        for (int i = 0; i < frames; ++i)
            samples[i] = removeDcAndFollow(samples[i], offset, followed, stage);
        dcOffset[c] = offset;
        level[c] = followed;
    }
}

// Fast path for a two-channel output of exactly this block's length that is not the target.
// Scaling, guard noise, DC removal and level following run in one pass, and each result is written
// back to out and added into target.
void Voice::postProcessStereoInto(AudioBuffer& out, AudioBuffer& target, int32_t frames)
{
    // Channel 0 in lane 0 and channel 1 in lane 1: the DC remover and the level follower are
    // serial within a channel, so the two channels share each step.
    using Lanes = DoubleLanes<2>;
    const bool scaled = instrument->velocityMode == 1;
    const Lanes gain(scaled ? velocityGain(velocity) : 1.0);
    const OutputStage<Lanes> stage = outputStage<Lanes>(dcCoefficient, levelCoefficient);
    // The denormal guard's seeds: channel 1's continue after all of channel 0's frames. The
    // noise add is a float one, exact as in FloatsOf.
    const uint32_t seed = out.noiseSeed;
    const SeedsOf<Lanes> firstSeeds = {seed,
                                       lcgJumpStep(seed, lcgJump(static_cast<uint32_t>(frames)))};
    SeedsOf<Lanes> seeds = firstSeeds;
    FloatsOf<Lanes> offset = {dcOffset[0], dcOffset[1]};
    FloatsOf<Lanes> followed = {level[0], level[1]};
    float* const samples[2] = {out.channelData[0], out.channelData[1]};
    float* const bus[2] = {target.channelData[0], target.channelData[1]};
    for (int32_t i = 0; i < frames; ++i) {
        // Seeds step before each use, so in each lane the first noise value comes from one step
        // past the starting seed.
        seeds = steppedSeeds(seeds, lcgMultiplier, lcgIncrement);
        const FloatsOf<Lanes> noise =
            floatsOfSeedBits((seeds & denormalGuardMask) | denormalGuardExponent);
        FloatsOf<Lanes> s = floatsFrom<Lanes>(samples, i);
        if (scaled)
            s = narrowed(widenedTo<Lanes>(s) * gain);
        const FloatsOf<Lanes> x = removeDcAndFollow(s + noise, offset, followed, stage);
        storeFloatLanes(x, samples, i);
        storeFloatLanes(floatsFrom<Lanes>(bus, i) + x, bus, i);
    }
    // Lane 1's final seed is kept, so the next block continues where channel 1 left off.
    out.noiseSeed = static_cast<uint32_t>(seeds[1]);
    for (int c = 0; c < 2; ++c) {
        dcOffset[c] = offset[c];
        level[c] = followed[c];
    }
}

// Renders one Voice alone; the Instrument instead calls beginRender and finishRender around its
// lock-step groups.
void Voice::render(AudioBuffer& target, int32_t frames)
{
    beginRender(frames);
    audioGraph.render(frames);
    finishRender(target, frames);
}

void Voice::beginRender(int32_t frames)
{
    rendered = true;
    writePitchSignal(frames);
    controlGraph.render(frames);
    // The output stage guards the output once more.
    const Module* output = audioGraph.outputModule();
    // reserveSeeds gets the output buffer, or null when the graph has no output module.
    audioGraph.copies->reserveSeeds(audioGraph, output != nullptr ? output->outputs[0] : nullptr);
}

void Voice::finishRender(AudioBuffer& target, int32_t frames)
{
    if (Module* output = audioGraph.outputModule()) {
        AudioBuffer& out = *output->outputs[0];
        // Mono, wrong-length or in-place outputs take the general path, which processes out and
        // then adds it into target.
        if (out.channelCount == 2 && out.frameCount == frames && &out != &target) {
            postProcessStereoInto(out, target, frames);
        } else {
            postProcessOutput(out, frames);
            target.addFrom(out);
        }
    }
    outputActive = audioGraph.outputActive;
}

bool Voice::placeModule(ModuleGraph& graph, const PatchCommand& command, bool controlLevel)
{
    const ModuleLevel moduleLevel =
        controlLevel ? ModuleLevel::voiceControl : ModuleLevel::voiceAudio;
    Module* module = createModule(moduleLevel, command, this, instrument);
    // A refused module is reported to the Instrument and the slot is left unchanged; returning
    // false keeps the caller from applying the command.
    if (module == nullptr) {
        instrument->refusePatch(*refusalOf(moduleLevel, command.moduleType));
        return false;
    }
    graph.modules[command.moduleIndex] = module;
    module->setSampleRate(sampleRate);
    module->setBlockSize(blockSize);
    return true;
}

void Voice::applyPatchCommand(const PatchCommand& command, const ModuleGraph* sourceGraph)
{
    if (command.target == targetControl) {
        if (command.operation == createModuleOperation && !placeModule(controlGraph, command, true))
            return;
        controlGraph.applyCommand(command, sourceGraph);
        return;
    }
    if (command.target != targetVoiceAudio)
        return;
    if (command.operation == createModuleOperation) {
        if (!placeModule(audioGraph, command, false))
            return;
        audioGraph.applyCommand(command, sourceGraph);
        // Only a new audio module triggers new reachability and buffer plans; other operations
        // keep them.
        audioGraph.markReachable();
        audioGraph.planBuffers();
    } else {
        audioGraph.applyCommand(command, sourceGraph);
    }
    // Both flags are copied after every audio command that gets this far, so isSounding follows
    // the patched graph.
    outputActive = audioGraph.outputActive;
    outputEndsByItself = audioGraph.outputEndsByItself;
}

} // namespace synth
