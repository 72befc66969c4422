// Both sides of the pipe between the audition tool and its rendering processes.
#include "tools/audition/engine_process.h"

#include <cstring>

#include "framework/memory.h"
#include "framework/numeric.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/waiting_copy.h"
#include "tools/songc/compiled_song.h"

namespace synth {

namespace {

constexpr std::size_t heldBlocks = 8;
constexpr int exitBadRequest = 65; // EX_DATAERR
constexpr int keeperNapMilliseconds = 60000;
// How often the lead-in says how far it has got: about a third of a second of the piece.
constexpr int32_t leadInReportBlocks = 64;

} // namespace

bool EngineProcess::start(const EngineRequest& request, std::string& reason)
{
    const std::string program = ownProgramPath();
    if (program.empty()) {
        reason = "cannot find this program's own file";
        return false;
    }
    if (!child.start({program, engineSwitch}, reason))
        return false;
    const std::string bytes = encodeRequest(request);
    // A process that ends early shows up as a failure when its blocks are read.
    child.send(bytes.data(), bytes.size());
    child.closeInput();
    return true;
}

bool EngineProcess::resume(const std::string& path, const EngineRequest& request,
                           std::string& reason)
{
    if (!link.connect(path, reason))
        return false;
    const std::string bytes = encodeRequest(request);
    // A copy that ends early shows up as a failure when its blocks are read.
    link.sendAll(bytes.data(), bytes.size());
    return true;
}

int EngineProcess::descriptor() const
{
    if (endSeen || broken || queue.size() >= heldBlocks)
        return -1;
    return link.descriptor() >= 0 ? link.descriptor() : child.outputDescriptor();
}

long EngineProcess::readSome(void* data, std::size_t size)
{
    return link.descriptor() >= 0 ? link.readAvailable(data, size)
                                  : child.readAvailable(data, size);
}

void EngineProcess::collect()
{
    while (!endSeen && !broken && queue.size() < heldBlocks) {
        const std::size_t have = partial.size();
        partial.resize(sizeof(BlockRecord));
        const long got = readSome(partial.data() + have, sizeof(BlockRecord) - have);
        if (got <= 0) {
            partial.resize(have);
            if (got < 0) {
                broken = true;
                // A copy's status is its waiting parent's to collect; it said nothing more.
                status = link.descriptor() >= 0 ? 0 : child.wait();
                link.close();
            }
            return;
        }
        partial.resize(have + static_cast<std::size_t>(got));
        if (partial.size() < sizeof(BlockRecord))
            continue;
        BlockRecord& record = queue.emplace_back();
        std::memcpy(&record, partial.data(), sizeof record);
        partial.clear();
        if (record.rebuiltChannels != 0) {
            rebuiltChannels = record.rebuiltChannels;
            queue.pop_back();
            continue;
        }
        if (record.leadIn != 0) {
            leadInDone = record.leadInDone;
            leadInTotal = record.leadInTotal;
            queue.pop_back();
            continue;
        }
        if (record.end != 0) {
            queue.pop_back();
            endSeen = true;
            child.stop();
            link.close();
        }
    }
}

namespace {

// Streams the excerpt from where the lead-in leaves it until the span is over or the tool has
// moved on to another version.
int streamExcerpt(ExcerptRenderer& renderer)
{
    renderer.leadIn([](int32_t done, int32_t total) {
        if (done % leadInReportBlocks != 0 && done != total)
            return;
        BlockRecord progress;
        progress.leadIn = 1;
        progress.leadInDone = done;
        progress.leadInTotal = total;
        writeOutput(&progress, sizeof progress);
    });
    static BlockRecord record;
    while (renderer.next(record))
        if (!writeOutput(&record, sizeof record))
            return 0;
    writeOutput(&record, sizeof record);
    return 0;
}

bool readRequest(EngineRequest& request)
{
    std::string bytes;
    std::string problem = "the request did not arrive whole";
    if (readWholeInput(bytes) && decodeRequest(bytes, request, problem))
        return true;
    writeError(
        ("audition " + std::string(engineSwitch) + ": refused the request: " + problem + "\n")
            .c_str());
    return false;
}

// In a copy that waited at the start of `position`: the version asked for goes on from there.
int resumeCopy(ExcerptRenderer& renderer, int position)
{
    static EngineRequest request;
    if (!readRequest(request))
        return exitBadRequest;
    if (request.plan.cold || request.plan.start < position || !request.snapshotFolder.empty()) {
        writeError(("audition " + std::string(engineSwitch) +
                    ": refused the request: it cannot go on from position " +
                    std::to_string(position) + "\n")
                       .c_str());
        return exitBadRequest;
    }
    static SongTablesView song(std::move(request.song));
    BlockRecord rebuilt;
    for (int c : renderer.resume(song.tables(), request.plan, request.rebuiltChannels))
        rebuilt.rebuiltChannels |= 1 << c;
    if (rebuilt.rebuiltChannels != 0)
        writeOutput(&rebuilt, sizeof rebuilt);
    return streamExcerpt(renderer);
}

// Every channel stops at each position start, so that a copy made there holds them all at it.
int keepSnapshots(EngineRequest& request)
{
    static SongTablesView song(std::move(request.song));
    ExcerptPlan plan;
    plan.from = 0;
    plan.to = request.plan.to;
    plan.threads = 1;
    static ExcerptRenderer renderer(song.tables(), plan);
    for (int position = 0; position <= plan.to; ++position) {
        renderer.advanceTo(position, request.plan.threads);
        if (forkWaitingCopy(request.snapshotFolder + "/" + std::to_string(position)))
            return resumeCopy(renderer, position);
    }
    // The copies end with this process, which the tool ends when it no longer needs them.
    while (true)
        sleepMilliseconds(keeperNapMilliseconds);
}

} // namespace

int runEngine()
{
    endWithParent();
    installOutOfMemoryHandler("audition");
    // Engine objects live until the process ends, so the request does too.
    static EngineRequest request;
    if (!readRequest(request))
        return exitBadRequest;

    // The same start-up as the player's: truncating arithmetic before anything is built.
    useTruncatingArithmetic();
    if (!request.snapshotFolder.empty())
        return keepSnapshots(request);
    static SongTablesView song(std::move(request.song));
    static ExcerptRenderer renderer(song.tables(), request.plan);
    return streamExcerpt(renderer);
}

} // namespace synth
