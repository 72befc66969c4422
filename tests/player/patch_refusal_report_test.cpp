// The player's report of a module its patch may not create: message and exit code.
#include <gtest/gtest.h>

#include <memory>

#include "engine/instrument.h"
#include "engine/test_modules.h"
#include "player/patch_refusal_report.h"
#include "player/song_tables.h"

namespace synth {
namespace {

// One patch command for reportAfter: the channel whose instrument queues it, and the target, slot
// and module type of the module it asks to create.
struct Request {
    int channel;
    int32_t target;
    int32_t slot;
    int32_t type;
};

// Builds one fresh instrument per song channel, queues each request on its channel's instrument,
// lets every instrument process its queue, then asks firstPatchRefusal for the report. Each
// channel must lie in [0, songChannelCount), since it indexes owned directly.
std::optional<PatchRefusalReport> reportAfter(std::initializer_list<Request> requests)
{
    // owned keeps the instruments alive for the call; instruments holds const pointers to the same
    // objects in channel order, the form firstPatchRefusal takes.
    std::unique_ptr<Instrument> owned[songChannelCount];
    const Instrument* instruments[songChannelCount];
    for (int c = 0; c < songChannelCount; ++c) {
        owned[c] = std::make_unique<Instrument>();
        owned[c]->prepare();
        owned[c]->setBlockSize(systemBlockFrames);
        instruments[c] = owned[c].get();
    }
    // createCommand takes the type before the slot, the reverse of the field order in Request.
    for (const Request& r : requests)
        owned[r.channel]->incoming->pushPatchCommand(test::createCommand(r.target, r.type, r.slot));
    // The report is read only after every channel has processed its queued commands.
    for (std::unique_ptr<Instrument>& instrument : owned)
        instrument->processEvents(0);
    return firstPatchRefusal(instruments);
}

TEST(PatchRefusalReport, NamesTheFirstRefusedTypeInChannelOrderWithItsExitCode)
{
    struct Case {
        const char* what;
        std::initializer_list<Request> requests;
        const char* line;
        int exitCode;
    };
    // The third case queues channel 9 before channel 2 and expects type 18 from channel 2, so
    // channels are searched in index order, not request order. The last two cases expect exit
    // codes that differ from the type.
    const Case cases[] = {
        {"chorus in a voice",
         {{4, targetVoiceAudio, 3, 11}},
         "player: the patch asks for module type 11, which is not allowed at this level\n",
         11},
        {"unknown type in the instrument graph",
         {{0, targetInstrumentAudio, 3, 14}},
         "player: the patch asks for module type 14, which is not allowed at this level\n",
         14},
        {"lower channel wins over an earlier request",
         {{9, targetVoiceAudio, 3, 12}, {2, targetControl, 3, 18}},
         "player: the patch asks for module type 18, which is not allowed at this level\n",
         -10},
        {"voice control",
         {{10, targetControl, 20, 20}},
         "player: the patch asks for module type 20, which is not allowed at this level\n",
         -11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto report = reportAfter(c.requests);
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(report->line, c.line);
        EXPECT_EQ(report->exitCode, c.exitCode);
    }
}

// Four creations on channel 0 across the instrument audio, voice audio and control targets, none
// of them refused, so there is no report.
TEST(PatchRefusalReport, AllowedPatchReportsNothing)
{
    EXPECT_FALSE(reportAfter({{0, targetInstrumentAudio, 0, 4},
                              {0, targetVoiceAudio, 3, 16},
                              {0, targetControl, 3, 17},
                              {0, targetControl, 20, 22}})
                     .has_value());
}

} // namespace
} // namespace synth
