// Voice allocation, monophonic play, parameter and route addressing, activity and controllers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/instrument_rig.h"
#include "framework/parameter_input.h"
#include "framework/song_format.h"

namespace synth {
namespace {

using test::InstrumentRig;
using test::RigOptions;
using test::TestControl;

// Settings the rig pushes as events before it finishes the patch; voice mode 1 is the mode the
// Monophony tests rely on, and retriggerVelocity sets how hard a note-on must be to start a fresh
// voice instead of gliding (110 does with 100, 50 does not, and with 128 no velocity does).
RigOptions monophonic(int32_t retriggerVelocity, float glideTime = 0.1f, float curve = 0.5f)
{
    RigOptions options;
    options.settings = {{test::voiceModeId, 1.0f},
                        {test::retriggerVelocityId, static_cast<float>(retriggerVelocity)},
                        {test::glideTimeId, glideTime},
                        {test::glideCurveId, curve}};
    return options;
}

TEST(Polyphony, RetriggeredNoteReleasesTheRingingVoiceAndStartsAnother)
{
    RigOptions options;
    // Each released voice keeps sounding for three rendered blocks, so voice 0 is still audible
    // when the repeated note-on arrives.
    options.lingerBlocks = 3;
    InstrumentRig rig(options);
    rig.noteOn(60, 100);
    rig.render();
    // A second note-on for a note already held releases that voice instead of reusing it, and the
    // next voice, index 1, takes the note.
    rig.noteOn(60, 100);
    rig.render();

    EXPECT_FALSE(rig.voice(0).gate);
    EXPECT_EQ(rig.sources[0]->noteOffs, 1);
    EXPECT_TRUE(rig.voice(0).isSounding()) << "the released voice keeps ringing";
    // The released voice is still rendered in the second block because its source stays active
    // after its note-off.
    EXPECT_EQ(rig.sources[0]->renders, 2);
    EXPECT_EQ(rig.gatedVoiceOf(60), 1);
    EXPECT_EQ(rig.instrument->currentVoice, &rig.voice(1));
    // The repeated note is held only once.
    EXPECT_EQ(rig.instrument->heldCount, 1);
}

TEST(Polyphony, StealsReleasedThenSameNoteThenQuietestVoice)
{
    struct Case {
        const char* name;
        std::vector<int> quietVoices; // started with velocity 0, so their output is silent
        int releasedVoice;            // -1: none
        int32_t newNote;
        int expected;
    };
    // Every voice v first plays note v at velocity 100 unless it is listed as quiet; each case
    // names the voice the new note must take.
    const Case cases[] = {
        {"quietest", {9}, -1, 100, 9},
        {"equally quiet: lowest index", {9, 5}, -1, 100, 5},
        {"all equally loud: lowest index", {}, -1, 100, 0},
        {"released before quiet", {9}, 20, 100, 20},
        // The note-on releases voice 25 itself, so only the same-note bonus puts it ahead.
        {"same note before released and quiet", {5}, 5, 25, 25},
    };
    for (const Case& c : cases) {
        RigOptions options;
        options.velocityScaled = true;
        options.lingerBlocks = 100; // released voices keep sounding
        InstrumentRig rig(options);
        for (int v = 0; v < voicesPerInstrument; ++v) {
            bool quiet = false;
            for (int q : c.quietVoices)
                quiet = quiet || q == v;
            // With velocityScaled the source output is velocity / 100, so velocity 0 makes a voice
            // silent while it still counts as sounding.
            rig.noteOn(v, quiet ? 0 : 100);
        }
        rig.render();
        if (c.releasedVoice >= 0)
            rig.noteOff(c.releasedVoice);
        rig.render();
        // All voices must still sound, so the new note has to steal one instead of finding a free
        // voice.
        for (int v = 0; v < voicesPerInstrument; ++v)
            ASSERT_TRUE(rig.voice(v).isSounding()) << c.name << " voice " << v;

        rig.noteOn(c.newNote, 100);
        rig.render();
        EXPECT_EQ(rig.gatedVoiceOf(c.newNote), c.expected) << c.name;
        // The chosen voice gets a second note-on of its own, showing it was restarted, not just
        // retuned.
        EXPECT_EQ(rig.sources[c.expected]->noteOns, 2) << c.name;
    }
}

TEST(Monophony, LegatoGlidesAndFallsBackToTheHeldNote)
{
    // Retrigger velocity 128: no velocity retriggers, every note while one sounds glides.
    InstrumentRig rig(monophonic(128));
    rig.noteOn(60, 127);
    rig.render();
    Voice& voice = rig.voice(0);
    EXPECT_TRUE(voice.gate);
    EXPECT_TRUE(voice.gliding) << "the first note after silence starts with gliding on";
    EXPECT_TRUE(rig.instrument->active);

    rig.noteOn(64, 127);
    rig.render();
    EXPECT_EQ(voice.note, 64);
    EXPECT_EQ(voice.targetPitch, 64.0f);
    EXPECT_EQ(rig.sources[0]->noteOns, 1) << "legato: no new attack";
    EXPECT_EQ(rig.gatedVoiceOf(64), 0);
    EXPECT_EQ(rig.gatedVoiceOf(60), -1);

    // glideStart is expected to equal the pitch reached at the note-off, so the glide back to 60
    // starts from the current position.
    const float pitchBeforeFallback = voice.currentPitch;
    rig.noteOff(64);
    rig.render();
    EXPECT_EQ(voice.note, 60);
    EXPECT_EQ(voice.targetPitch, 60.0f);
    EXPECT_EQ(voice.glideStart, pitchBeforeFallback);
    EXPECT_TRUE(voice.gate);

    rig.noteOff(60);
    rig.render();
    EXPECT_FALSE(voice.gate);
    EXPECT_EQ(rig.sources[0]->noteOffs, 1);
    // With no held note left, the instrument has no current voice.
    EXPECT_EQ(rig.instrument->currentVoice, nullptr);
}

TEST(Monophony, RetriggerStartsAFreshVoiceAndEmptiesTheHeldStack)
{
    // 110 is above the retrigger velocity of 100, so the second note-on starts voice 1 and leaves
    // only 64 on the held stack.
    InstrumentRig rig(monophonic(100));
    rig.noteOn(60, 110);
    rig.render();
    rig.noteOn(64, 110);
    rig.render();
    EXPECT_FALSE(rig.voice(0).gate) << "the previous voice is released";
    EXPECT_EQ(rig.gatedVoiceOf(64), 1);
    EXPECT_EQ(rig.instrument->currentVoice, &rig.voice(1));
    ASSERT_EQ(rig.instrument->heldCount, 1);
    EXPECT_EQ(rig.instrument->heldNotes[0], 64);

    // Below the retrigger velocity: legato on the current voice.
    rig.noteOn(67, 50);
    rig.render();
    EXPECT_EQ(rig.voice(1).note, 67);
    EXPECT_EQ(rig.sources[1]->noteOns, 1);
    rig.noteOff(67);
    rig.render();
    // Releasing 67 glides back to 64, which is still held on voice 1.
    EXPECT_EQ(rig.voice(1).targetPitch, 64.0f);

    // 60 was dropped from the stack by the retrigger, so releasing 64 ends the note instead of
    // gliding back to 60.
    rig.noteOff(60);
    rig.render();
    EXPECT_TRUE(rig.voice(1).gate);
    rig.noteOff(64);
    rig.render();
    EXPECT_FALSE(rig.voice(1).gate);
    EXPECT_EQ(rig.instrument->currentVoice, nullptr);
    EXPECT_EQ(rig.instrument->heldCount, 0);
}

TEST(Monophony, SwitchingToMonophonicReleasesTheOtherHeldVoices)
{
    InstrumentRig rig;
    rig.noteOn(60, 100);
    rig.noteOn(64, 100);
    rig.render();
    // The mode change is an event applied by the next render; the current voice, playing the last
    // note 64, keeps going and becomes the only held note.
    rig.instrument->pushParameter(test::voiceModeId, 1.0f);
    rig.render();
    EXPECT_FALSE(rig.voice(0).gate);
    EXPECT_TRUE(rig.voice(1).gate) << "the current voice stays";
    ASSERT_EQ(rig.instrument->heldCount, 1);
    EXPECT_EQ(rig.instrument->heldNotes[0], 64);
}

TEST(ParameterAddressing, ParamIdReachesItsGraphSlotAndParameter)
{
    InstrumentRig rig;
    Instrument& instrument = *rig.instrument;
    // Control modules placed by hand: slot 1 in the instrument's control graph and slot 16 in each
    // voice's, so ids starting with 2 can reach either.
    TestControl* instrumentControl =
        test::install(instrument.controlGraph, 1, new TestControl(nullptr, 1));
    std::vector<TestControl*> voiceControls;
    for (Voice* voice : instrument.voices)
        voiceControls.push_back(test::install(voice->controlGraph, 16, new TestControl(voice, 16)));

    struct Case {
        int32_t id;
        std::function<bool(float)> reached;
    };
    const auto everyVoice = [&](auto&& check) {
        for (int v = 0; v < voicesPerInstrument; ++v)
            if (!check(v))
                return false;
        return true;
    };
    // The ids read as one graph digit (1 instrument audio, 2 control, 0 voice audio, 3 instrument
    // settings), three slot digits, two parameter digits and a units digit; 1029047 is slot 29,
    // parameter 4, units 7, and lands on gains[3].
    const Case cases[] = {
        {1029010, [&](float x) { return rig.instrumentMixer().gains[0] == x; }},
        {1029047, [&](float x) { return rig.instrumentMixer().gains[3] == x; }}, // units ignored
        {2001040,
         [&](float x) {
             return instrumentControl->lastParameter == 4 && instrumentControl->lastValue == x;
         }},
        {2016020,
         [&](float x) {
             return everyVoice([&](int v) {
                 return voiceControls[v]->lastParameter == 2 && voiceControls[v]->lastValue == x;
             });
         }},
        {32030,
         [&](float x) {
             return everyVoice([&](int v) { return rig.voiceMixer(v).gains[2] == x; });
         }},
        {3000010, [&](float x) { return instrument.voiceMode == static_cast<int32_t>(x); }},
        {3000020, [&](float x) { return instrument.glideTime == x; }},
        {3000030, [&](float x) { return instrument.glideCurve == x; }},
        {3000040, [&](float x) { return instrument.retriggerVelocity == static_cast<int32_t>(x); }},
        {3000050, [&](float x) { return instrument.velocityMode == static_cast<int32_t>(x); }},
    };
    // Starting at 2 the values run 3.5, 5, 6.5, 8, whose integer parts 3, 5, 6, 8 all differ, so
    // each integer setting is told apart from the one before.
    float value = 2.0f;
    for (const Case& c : cases) {
        value += 1.5f; // distinct and truncated to a different integer each time
        instrument.pushParameter(c.id, value);
        // Pushed events have countdown zero, so one block applies each one before its check.
        instrument.processEvents(systemBlockFrames);
        EXPECT_TRUE(c.reached(value)) << c.id;
    }

    // Slot 1 of the instrument settings names nothing.
    const float glideTime = instrument.glideTime;
    const int32_t voiceMode = instrument.voiceMode;
    instrument.pushParameter(3001010, 1.0f);
    instrument.pushParameter(3001020, 9.0f);
    instrument.processEvents(systemBlockFrames);
    // Neither id reaches slot 0's settings: voiceMode and glideTime keep their earlier values.
    EXPECT_EQ(instrument.voiceMode, voiceMode);
    EXPECT_EQ(instrument.glideTime, glideTime);
}

TEST(ParameterAddressing, RoutesCountParametersFromOneAndPickTheSourceGraph)
{
    InstrumentRig rig;
    Instrument& instrument = *rig.instrument;
    TestControl* instrumentControl =
        test::install(instrument.controlGraph, 1, new TestControl(nullptr, 1));
    std::vector<TestControl*> voiceControls;
    for (Voice* voice : instrument.voices)
        voiceControls.push_back(test::install(voice->controlGraph, 16, new TestControl(voice, 16)));

    // Queues one add-route command whose source is the control module in sourceSlot, found in the
    // instrument's or each voice's control graph according to the slot.
    const auto add = [&](int32_t targetParam, int32_t sourceSlot, float amount) {
        RoutingCommand command;
        command.operation = addRouteOperation;
        command.targetParam = targetParam;
        command.sourceKey = controlSourceKey(sourceSlot);
        command.amount = amount;
        instrument.incoming->pushRouting(command);
    };
    add(32002, 1, 0.5f);   // voice mixer gain 2 from the instrument's control module
    add(32002, 16, 0.25f); // and from each Voice's own control module
    add(1029001, 1, 2.0f); // instrument mixer gain 1
    instrument.processEvents(systemBlockFrames);

    for (int v = 0; v < voicesPerInstrument; ++v) {
        const GainMixerModule& mixer = rig.voiceMixer(v);
        // Route target 32002 names the voice mixer's second parameter, parameters[1];
        // parameters[0] stays without a route.
        EXPECT_EQ(mixer.parameters[0]->routes[0].source, nullptr) << v;
        const ModulationRoute* routes = mixer.parameters[1]->routes;
        // Routes fill the parameter's entries in the order the commands were pushed: the
        // instrument source first, the voice's own second.
        EXPECT_EQ(routes[0].source, instrumentControl) << v;
        EXPECT_EQ(routes[0].amount, 0.5f);
        // The key for the instrument control source in slot 1 is 2001000: the same graph and slot
        // digits as a parameter id, with the rest zero.
        EXPECT_EQ(routes[0].key, 2001000);
        EXPECT_EQ(routes[1].source, voiceControls[v]) << v;
        EXPECT_EQ(routes[1].amount, 0.25f);
    }
    // 1029001 also counts from one, landing on the instrument mixer's parameters[0].
    const ModulationRoute& route = rig.instrumentMixer().parameters[0]->routes[0];
    EXPECT_EQ(route.source, instrumentControl);
    EXPECT_EQ(route.amount, 2.0f);
}

TEST(InstrumentActivity, StartsInTheNoteOnBlockAndStopsAfterItsTail)
{
    RigOptions options;
    options.stage = RigOptions::Stage::passThrough;
    options.stageTail = 0.02f; // 3.4 blocks
    InstrumentRig rig(options);
    Instrument& instrument = *rig.instrument;

    // Without a note the instrument stays inactive and its stage module is not rendered at all.
    rig.render();
    EXPECT_FALSE(instrument.active);
    EXPECT_EQ(rig.stage->renders, 0);

    rig.noteOn(60, 100);
    rig.render();
    EXPECT_TRUE(instrument.active);
    EXPECT_EQ(rig.stage->renders, 1);
    EXPECT_NEAR(rig.bus->channelData[0][0], 0.5f, 1e-7) << "sounds in the note-on block";

    rig.noteOff(60);
    int quietBlocks = 0;
    int block = 0;
    // The cap of 100 blocks ends the loop if activity never stops.
    for (; block < 100 && instrument.active; ++block) {
        rig.render();
        for (int i = 0; i < systemBlockFrames; ++i)
            ASSERT_EQ(rig.bus->channelData[0][i], 0.0f) << "no voice after the note-off";
        // Counts blocks whose output level is at or below silenceThreshold; the stage tail is
        // measured over such blocks.
        if (instrument.outputLevel <= silenceThreshold)
            ++quietBlocks;
    }
    // 3 quiet blocks are 0.0174 s, within the tail; the 4th (0.0232 s) ends it.
    EXPECT_FALSE(instrument.active);
    EXPECT_EQ(quietBlocks, 4);
    EXPECT_GT(block, quietBlocks) << "the output level decays before the quiet time counts";

    // Once the instrument is inactive, a render no longer reaches the stage module.
    const int renders = rig.stage->renders;
    rig.render();
    EXPECT_EQ(rig.stage->renders, renders);
}

TEST(InstrumentActivity, OutputLevelFollowsTheLeftChannelOnly)
{
    struct Case {
        float left;
        float right;
        float expected;
    };
    // Only the left value sets the expected level: 0.707106 is the square root of 0.5 for both
    // right values, and left 0 gives 0 despite right 1.
    for (const Case& c :
         {Case{0.0f, 1.0f, 0.0f}, Case{0.5f, 0.0f, 0.707106f}, Case{0.5f, 0.9f, 0.707106f}}) {
        RigOptions options;
        // Voice sources are silent; the stage in slot 1 takes the voice bus's place as the only
        // source.
        options.left = options.right = 0.0f;
        options.stage = RigOptions::Stage::source;
        options.stageLeft = c.left;
        options.stageRight = c.right;
        InstrumentRig rig(options);
        // A note-on makes the instrument active so it renders; eight blocks let the level settle.
        rig.noteOn(60, 100);
        for (int block = 0; block < 8; ++block)
            rig.render();
        // Truncation stalls the follower once a step is below one unit in the last place.
        EXPECT_NEAR(rig.instrument->outputLevel, c.expected, 3e-6) << c.left << " " << c.right;
    }
}

TEST(InstrumentControllers, FirstBlockStepIsLimitedToNineUnitsPerSecond)
{
    InstrumentRig rig;
    rig.noteOn(60, 100);
    // A zero-initialized event with countdown zero, carrying target value 1 for controller 1.
    Event event{};
    event.type = SetController1;
    event.value = 1.0f;
    rig.instrument->incoming->append(event);
    rig.render();
    // 0.0522449 is nine units per second over one block of about 0.0058 s; controller 2 is left at
    // 0.
    EXPECT_NEAR(rig.instrument->controllerValue[0], 0.0522449, 1e-7);
    EXPECT_EQ(rig.instrument->controllerValue[1], 0.0f);
    rig.render();
    // Still far from the target, the second block takes the same step, so the value doubles.
    EXPECT_NEAR(rig.instrument->controllerValue[0], 2 * 0.0522449, 1e-6);

    // Once within 0.4 of the target the proportional step (2.5 t of the distance) is smaller.
    for (int block = 0; block < 40; ++block)
        rig.render();
    // Forty-two blocks are well past about block 12, where steps of 0.0522 bring the value within
    // 0.4 of 1.
    const float distance = 1.0f - rig.instrument->controllerValue[0];
    rig.render();
    const float nextDistance = 1.0f - rig.instrument->controllerValue[0];
    // Each block then keeps 1 − 2.5 × 0.0522449 ≈ 0.869 of the remaining distance.
    EXPECT_NEAR(nextDistance / distance, 1.0 - 2.5 * 0.0522449, 1e-3);
}

} // namespace
} // namespace synth
