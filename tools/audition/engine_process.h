// One version of the song rendering in a process of its own, so that replacing the version frees
// everything the engine built for it and nothing of one version's engine reaches another's.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/waiting_copy.h"
#include "tools/audition/engine_request.h"

namespace synth {

// The command-line switch that makes this program the rendering process.
constexpr const char* engineSwitch = "--render-engine";

class EngineProcess {
public:
    EngineProcess() = default;
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    // Starts a copy of this program as the rendering process and hands it the request.
    bool start(const EngineRequest& request, std::string& reason);

    // Hands the request to a copy of a rendering process waiting at `path` (see
    // EngineRequest::snapshotFolder), which then renders as a started one would. False with
    // `reason` when none waits there.
    bool resume(const std::string& path, const EngineRequest& request, std::string& reason);

    // Takes in the blocks that have arrived, without waiting; a few are held here and the rest
    // wait in the pipe, which holds the process back once it is full.
    void collect();

    // The first block not yet taken, or null when none has arrived.
    const BlockRecord* head() const { return queue.empty() ? nullptr : &queue.front(); }
    void pop() { queue.pop_front(); }

    // A copy that goes on with new patches: a bit (1 << c) for each channel it built anew, 0
    // until it says.
    int32_t rebuiltChannels = 0;

    // Blocks of the lead-in rendered so far, of leadInTotal (0 until it says).
    int32_t leadInDone = 0;
    int32_t leadInTotal = 0;

    // The span played once is over and every block has been taken.
    bool finished() const { return endSeen && queue.empty(); }
    // The process ended without saying the span was over.
    bool failed() const { return broken; }
    // How it ended, once failed() (128 + signal when a signal ended it).
    int exitStatus() const { return status; }

    // Something to poll for, or -1 when nothing more is taken in for now (enough blocks are
    // held) or ever.
    int descriptor() const;

private:
    long readSome(void* data, std::size_t size);

    ChildProcess child;
    WaitingCopyLink link; // open instead of the child's pipes for a copy that was waiting
    std::deque<BlockRecord> queue;
    std::vector<char> partial; // the start of a block still arriving
    bool endSeen = false;
    bool broken = false;
    int status = 0;
};

// The rendering process's own main: reads a request on standard input, renders, writes the
// blocks to standard output. Returns the exit status.
int runEngine();

} // namespace synth
