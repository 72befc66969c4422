// Controller source: one point per block carried over from the previous block's end.
#include "modules/control/controller_source_module.h"

#include "framework/audio_buffer.h"
#include "framework/instrument_context.h"

namespace synth {

namespace {

// A control rate of 0 asks setControlResolution for a single point per block.
constexpr double onePointPerBlock = 0.0;

} // namespace

ControllerSourceModule::ControllerSourceModule(InstrumentContext* instrument, int slot)
    : Module(nullptr, 1, instrument, slot, type, 0, 0)
{
}

void ControllerSourceModule::render(int32_t frames)
{
    AudioBuffer& out = *outputs[0];
    // Before any block has run there is no previous end, so the first block starts from 0.
    if (firstBlock) {
        out.endValue = 0.0f;
        firstBlock = false;
    }
    // Publishing a control rate of 0 tells the control modules fed by this one that a single point
    // per block is enough.
    controlRate = 0.0f;
    out.setControlResolution(onePointPerBlock, static_cast<double>(sampleRate), frames);
    // The one point carries the previous block's end value, and the new end value is the
    // controller's current value, so a consumer ramps between the two.
    out.channelData[0][0] = out.endValue;
    // Only the first of the instrument's controllers is read.
    out.endValue = instrument->controllerValue[0];
}

constinit const ModuleDescriptor ControllerSourceModule::descriptor = {
    .type = type,
    .name = "controllerSource",
    .description = "instrument controller source",
    .outputCount = 1,
    .inputCount = 0,
    .parameterInputCount = 0,
    .inputsReleasedFirst = true,
    .levels = {ModuleLevel::instrumentControl},
    .parameters = {},
    .routeInputs = {},
    .create = createWithoutOwner<ControllerSourceModule>,
};

} // namespace synth
