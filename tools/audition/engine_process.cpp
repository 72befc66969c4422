// Both sides of the pipe between the audition tool and its rendering processes.
#include "tools/audition/engine_process.h"

#include <cstring>

#include "framework/memory.h"
#include "framework/numeric.h"
#include "platform/console.h"
#include "tools/songc/compiled_song.h"

namespace synth {

namespace {

constexpr std::size_t heldBlocks = 8;
constexpr int exitBadRequest = 65; // EX_DATAERR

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

int EngineProcess::descriptor() const
{
    return endSeen || broken || queue.size() >= heldBlocks ? -1 : child.outputDescriptor();
}

void EngineProcess::collect()
{
    while (!endSeen && !broken && queue.size() < heldBlocks) {
        const std::size_t have = partial.size();
        partial.resize(sizeof(BlockRecord));
        const long got = child.readAvailable(partial.data() + have, sizeof(BlockRecord) - have);
        if (got <= 0) {
            partial.resize(have);
            if (got < 0) {
                broken = true;
                status = child.wait();
            }
            return;
        }
        partial.resize(have + static_cast<std::size_t>(got));
        if (partial.size() < sizeof(BlockRecord))
            continue;
        BlockRecord& record = queue.emplace_back();
        std::memcpy(&record, partial.data(), sizeof record);
        partial.clear();
        if (record.end != 0) {
            queue.pop_back();
            endSeen = true;
            child.stop();
        }
    }
}

int runEngine()
{
    endWithParent();
    installOutOfMemoryHandler("audition");
    std::string bytes;
    // Engine objects live until the process ends, so the request does too.
    static EngineRequest request;
    std::string problem = "the request did not arrive whole";
    if (!readWholeInput(bytes) || !decodeRequest(bytes, request, problem)) {
        writeError(
            ("audition " + std::string(engineSwitch) + ": refused the request: " + problem + "\n")
                .c_str());
        return exitBadRequest;
    }

    // The same start-up as the player's: truncating arithmetic before anything is built.
    useTruncatingArithmetic();
    static SongTablesView song(std::move(request.song));
    static ExcerptRenderer renderer(song.tables(), request.plan);
    renderer.leadIn();
    static BlockRecord record;
    while (renderer.next(record))
        if (!writeOutput(&record, sizeof record))
            return 0; // the tool has moved on to another version
    writeOutput(&record, sizeof record);
    return 0;
}

} // namespace synth
