// Voice notes, glides, rendering with output post-processing, and voice-level patching.
#include "engine/voice.h"

#include <cmath>

#include "engine/instrument.h"
#include "engine/module_factory.h"
#include "framework/audio_format.h"
#include "framework/module.h"
#include "framework/numeric.h"
#include "framework/patch_command.h"

namespace synth {

namespace {

constexpr float defaultGlideTime = 1.0f;
constexpr float straightGlideCurve = 0.5f;
constexpr double velocityRangeDb = 40.0;
constexpr double perVelocityStep = 0.007874015748031496; // 1/127
constexpr double dbToExponent = 0.05;

} // namespace

Voice::Voice(Instrument* owner, bool first) : isFirst(first), instrument(owner)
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
        const double gain = std::pow(
            10.0, (velocity * velocityRangeDb * perVelocityStep - velocityRangeDb) * dbToExponent);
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

void Voice::render(AudioBuffer& target, int32_t frames)
{
    rendered = true;
    writePitchSignal(frames);
    controlGraph.render(frames);
    audioGraph.render(frames);
    // The output is a pooled buffer: it must be used before any other graph renders.
    if (Module* output = audioGraph.outputModule()) {
        AudioBuffer& out = *output->outputs[0];
        postProcessOutput(out, frames);
        target.addFrom(out);
    }
    outputActive = audioGraph.outputActive;
}

void Voice::placeModule(ModuleGraph& graph, const PatchCommand& command, bool controlLevel)
{
    const ModuleLevel moduleLevel =
        controlLevel ? ModuleLevel::voiceControl : ModuleLevel::voiceAudio;
    Module* module = createModule(moduleLevel, command, this, instrument);
    graph.modules[command.moduleIndex] = module;
    module->setSampleRate(sampleRate);
    module->setBlockSize(blockSize);
}

void Voice::applyPatchCommand(const PatchCommand& command, const ModuleGraph* sourceGraph)
{
    if (command.target == targetControl) {
        if (command.operation == createModuleOperation)
            placeModule(controlGraph, command, true);
        controlGraph.applyCommand(command, sourceGraph);
        return;
    }
    if (command.target != targetVoiceAudio)
        return;
    if (command.operation == createModuleOperation) {
        placeModule(audioGraph, command, false);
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
