// Stereo width: the side signal scaled by a width ramped per segment, processed in place.
#include "modules/audio/stereo_width_module.h"

#include "framework/audio_buffer.h"
#include "framework/numeric.h"

namespace synth {

namespace {

// Parameter number 1 (the width setting) and its parameter input slot 0, which are separate
// numberings; parameters[widthInput] holds the width's modulation.
constexpr int widthParameter = 1;
constexpr int widthInput = 0;
constexpr double half = 0.5;

} // namespace

StereoWidthModule::StereoWidthModule(VoiceState* owner, InstrumentContext* instrument, int slot)
    : Module(owner, 1, instrument, slot, type, 1, 1)
{
}

void StereoWidthModule::setParameter(int32_t index, float value)
{
    if (index != widthParameter)
        return;
    // This is called before width is overwritten, so the smoothing step receives both the new
    // value and the one being replaced.
    smoothParameterChange(widthInput, value, width);
    width = value;
}

void StereoWidthModule::noteOn(float pitch, int32_t velocity)
{
    Module::noteOn(pitch, velocity);
    // This makes the next render start the ramp from the width at frame 0 instead of continuing
    // from where the previous block's ramp ended.
    restartRamps = true;
}

bool StereoWidthModule::isActive(bool commit)
{
    return firstInputActive(commit);
}

float StereoWidthModule::widthAt(int frame) const
{
    // The width is its modulation plus the stored setting, clamped to 0..1. For example, setting
    // 0.8 plus modulation 0.4 gives 1.2, which becomes 1, and a sum of -0.1 becomes 0.
    const float v = static_cast<float>(
        static_cast<double>(parameters[widthInput]->modulatedValue(frame, true)) +
        static_cast<double>(width));
    return v < 0.0f ? 0.0f : lesserOf(v, 1.0f);
}

void StereoWidthModule::render(int32_t frames)
{
    // Smoothing advances on every block, including the blocks that take the unconnected early
    // return below.
    advanceSmoothing(frames);
    if (!isInputConnected(0)) {
        outputs[0]->clear();
        return;
    }
    const AudioBuffer& in = *inputBuffer(0);
    AudioBuffer& out = *outputs[0];
    const SegmentPlan plan = segmentPlan(frames);
    if (restartRamps)
        currentWidth = widthAt(0);
    const double length = static_cast<double>(plan.segmentLength);
    float current = currentWidth;
    float step = widthStep;
    int f = 0;
    // The width ramps linearly inside each segment toward its value at the segment's end frame.
    // For example, current 0.5, target 0.7 and segment length 16 give a step of 0.0125, so current
    // reaches 0.7 after the 16 samples.
    for (int s = 0; s < plan.segmentCount; ++s) {
        const int e = f + plan.segmentLength;
        step = static_cast<float>((static_cast<double>(widthAt(e)) - static_cast<double>(current)) /
                                  length);
        for (int j = f; j < e; ++j) {
            // Both samples are read before either is written, so input and output may coincide.
            const double left = static_cast<double>(in.channelData[0][j]);
            const double right = static_cast<double>(in.channelData[1][j]);
            // With mid = (L+R)/2 and side = (R-L)·width, the outputs are mid-side and mid+side.
            // Width 0.5 returns L and R unchanged, width 0 gives mono mid on both channels, and
            // width 1 doubles the side signal.
            const double mid = (right + left) * half;
            const double side = (right - left) * static_cast<double>(current);
            out.channelData[0][j] = static_cast<float>(mid - side);
            out.channelData[1][j] = static_cast<float>(mid + side);
            current = static_cast<float>(static_cast<double>(step) + static_cast<double>(current));
        }
        f = e;
    }
    // The ramp position carries into the next block so the width stays continuous across blocks.
    // If the plan has no segments, the previous step is kept.
    currentWidth = current;
    widthStep = step;
    restartRamps = false;
}

namespace {

constexpr ParameterDescriptor widthParameters[] = {{"width", 1, "stereo width factor", 0}};
constexpr RouteInputDescriptor widthRoutes[] = {{"width", 1}};

} // namespace

constinit const ModuleDescriptor StereoWidthModule::descriptor = {
    .type = type,
    .name = "stereoWidth",
    .description = "stereo width",
    .outputCount = 1,
    .inputCount = 1,
    .parameterInputCount = 1,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::voiceAudio, ModuleLevel::instrumentAudio},
    .parameters = widthParameters,
    .routeInputs = widthRoutes,
    .create = createWithOwner<StereoWidthModule>,
};

} // namespace synth
