// Voice notes, glides, rendering with output post-processing, and voice-level patching.
#include "engine/voice.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/instrument.h"
#include "engine/module_factory.h"
#include "framework/audio_format.h"
#include "framework/module.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"
#include "framework/power.h"

namespace synth {

namespace {

constexpr float defaultGlideTime = 1.0f;
constexpr float straightGlideCurve = 0.5f;
constexpr double velocityRangeDb = 40.0;
constexpr double perVelocityStep = 0.007874015748031496; // 1/127
constexpr double dbToExponent = 0.05;

double velocityGain(int32_t velocity)
{
    return powOf(10.0,
                 (velocity * velocityRangeDb * perVelocityStep - velocityRangeDb) * dbToExponent);
}

} // namespace

Voice::Voice(Instrument* owner, bool first) : VoiceState(first), instrument(owner)
{
    audioGraph.init(voiceAudioGraphSettings, owner->pool);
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
    controlGraph.noteOn(pitch, newVelocity);
    audioGraph.noteOn(pitch, newVelocity);
    targetPitch = pitch;
    note = newNote;
    velocity = newVelocity;
    outputActive = audioGraph.outputActive;
    gate = true;
    rendered = false;
    dcOffset[0] = dcOffset[1] = 0.0f;
    level[0] = level[1] = 0.0f;
    glideStart = currentPitch = pitch;
    gliding = glide;
    glideProgress = 0.0f;
    glideTime = defaultGlideTime;
    glideCurve = straightGlideCurve;
}

void Voice::release()
{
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
    return outputEndsByItself ? outputActive : gate;
}

void Voice::writePitchSignal(int32_t frames)
{
    pitchSignal.controlStep = frames;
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
    glideProgress = advanced < 0.0f ? 0.0f : lesserOf(advanced, 1.0f);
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
    if (instrument->velocityMode == 1) {
        const double gain = velocityGain(velocity);
        for (int c = 0; c < 2; ++c) {
            float* samples = out.channelData[c];
            for (int i = 0; i < frames; ++i)
                samples[i] = static_cast<float>(static_cast<double>(samples[i]) * gain);
        }
    }
    out.addDenormalGuard();
    const double levelKeep = 1.0 - static_cast<double>(levelCoefficient);
    for (int c = 0; c < out.channelCount; ++c) {
        float* samples = out.channelData[c];
        float offset = dcOffset[c];
        float followed = level[c];
        for (int i = 0; i < frames; ++i) {
            const float x =
                static_cast<float>(static_cast<double>(samples[i]) - static_cast<double>(offset));
            followed = static_cast<float>(std::fabs(static_cast<double>(x)) *
                                              static_cast<double>(levelCoefficient) +
                                          levelKeep * static_cast<double>(followed));
            offset =
                static_cast<float>(static_cast<double>(offset) +
                                   static_cast<double>(dcCoefficient) * static_cast<double>(x));
            samples[i] = x;
        }
        dcOffset[c] = offset;
        level[c] = followed;
    }
}

#if defined(__SSE2__)
void Voice::postProcessStereoInto(AudioBuffer& out, AudioBuffer& target, int32_t frames)
{
    // Lane 0 carries channel 0 and lane 1 channel 1: the DC remover and the level follower are
    // serial within a channel, so the two channels share each step. Where a float operation
    // stands for a double one narrowed to float (the noise, the DC subtraction, the add into
    // the target), it gives the same float: the double result of two floats is exact or lies
    // strictly between the same two floats as the exact result, so both narrow alike.
    const bool scaled = instrument->velocityMode == 1;
    const __m128d gain = _mm_set1_pd(scaled ? velocityGain(velocity) : 1.0);
    const __m128d dc = _mm_set1_pd(static_cast<double>(dcCoefficient));
    const __m128d follow = _mm_set1_pd(static_cast<double>(levelCoefficient));
    const __m128d keep = _mm_set1_pd(1.0 - static_cast<double>(levelCoefficient));
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));

    // The denormal guard's seeds, channel 0 in lane 0 and channel 1 (which continues after
    // all of channel 0's frames) in lane 2; each frame steps both once.
    const uint32_t seed = out.noiseSeed;
    const uint32_t firstLeft = lcgStep(seed);
    const uint32_t firstRight = lcgJumpStep(firstLeft, lcgJump(static_cast<uint32_t>(frames)));
    __m128i seeds =
        _mm_set_epi32(0, static_cast<int32_t>(firstRight), 0, static_cast<int32_t>(firstLeft));
    const __m128i stepMultiplier = _mm_set1_epi32(static_cast<int32_t>(lcgMultiplier));
    const __m128i stepIncrement = _mm_set1_epi32(static_cast<int32_t>(lcgIncrement));
    const __m128i guardMask = _mm_set1_epi32(static_cast<int32_t>(denormalGuardMask));
    const __m128i guardExponent = _mm_set1_epi32(static_cast<int32_t>(denormalGuardExponent));

    __m128 offset = _mm_setr_ps(dcOffset[0], dcOffset[1], 0.0f, 0.0f);
    __m128 followed = _mm_setr_ps(level[0], level[1], 0.0f, 0.0f);
    float* left = out.channelData[0];
    float* right = out.channelData[1];
    float* busLeft = target.channelData[0];
    float* busRight = target.channelData[1];
    for (int32_t i = 0; i < frames; ++i) {
        const __m128 noise = _mm_castsi128_ps(_mm_shuffle_epi32(
            _mm_or_si128(_mm_and_si128(seeds, guardMask), guardExponent), _MM_SHUFFLE(3, 3, 2, 0)));
        seeds = _mm_add_epi32(_mm_mul_epu32(seeds, stepMultiplier), stepIncrement);

        __m128 s = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
        if (scaled)
            s = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(s), gain));
        s = _mm_add_ps(s, noise);
        const __m128 x = _mm_sub_ps(s, offset);
        const __m128d wide = _mm_cvtps_pd(x);
        followed = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_and_pd(wide, magnitude), follow),
                                           _mm_mul_pd(keep, _mm_cvtps_pd(followed))));
        offset = _mm_cvtpd_ps(_mm_add_pd(_mm_cvtps_pd(offset), _mm_mul_pd(dc, wide)));

        const __m128 xRight = _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1));
        _mm_store_ss(left + i, x);
        _mm_store_ss(right + i, xRight);
        _mm_store_ss(busLeft + i, _mm_add_ss(_mm_load_ss(busLeft + i), x));
        _mm_store_ss(busRight + i, _mm_add_ss(_mm_load_ss(busRight + i), xRight));
    }
    out.noiseSeed = lcgJumpStep(seed, lcgJump(2u * static_cast<uint32_t>(frames)));
    dcOffset[0] = _mm_cvtss_f32(offset);
    dcOffset[1] = _mm_cvtss_f32(_mm_shuffle_ps(offset, offset, _MM_SHUFFLE(1, 1, 1, 1)));
    level[0] = _mm_cvtss_f32(followed);
    level[1] = _mm_cvtss_f32(_mm_shuffle_ps(followed, followed, _MM_SHUFFLE(1, 1, 1, 1)));
}
#else
void Voice::postProcessStereoInto(AudioBuffer& out, AudioBuffer& target, int32_t frames)
{
    postProcessOutput(out, frames);
    target.addFrom(out);
}
#endif

void Voice::render(AudioBuffer& target, int32_t frames)
{
    rendered = true;
    writePitchSignal(frames);
    controlGraph.render(frames);
    audioGraph.render(frames);
    // The output is a pooled buffer: it must be used before any other graph renders.
    if (Module* output = audioGraph.outputModule()) {
        AudioBuffer& out = *output->outputs[0];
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
        audioGraph.markReachable();
        audioGraph.planBuffers();
    } else {
        audioGraph.applyCommand(command, sourceGraph);
    }
    outputActive = audioGraph.outputActive;
    outputEndsByItself = audioGraph.outputEndsByItself;
}

} // namespace synth
