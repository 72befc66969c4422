// Copies of a process that wait at a point of its work until asked, over a local socket, to go
// on from there; and the asking side.
#pragma once

#include <cstddef>
#include <string>

namespace synth {

// Called in a single-threaded process: forks a copy of it that listens at `path`. Every
// connection that copy accepts gets a copy of its own, in which this call returns true with
// standard input and output on the connection. In the calling process it returns false at once,
// also when no copy could be made (then nothing listens at `path`). Copies end with their parent.
bool forkWaitingCopy(const std::string& path);

// A connection to a waiting copy.
class WaitingCopyLink {
public:
    WaitingCopyLink() = default;
    WaitingCopyLink(const WaitingCopyLink&) = delete;
    WaitingCopyLink& operator=(const WaitingCopyLink&) = delete;
    // Closing the connection ends the copy at its next write.
    ~WaitingCopyLink();

    // False with `reason` when nothing listens at `path` (yet).
    bool connect(const std::string& path, std::string& reason);

    // Writes all of `data`, then says that nothing more follows; false when the copy has gone.
    bool sendAll(const void* data, std::size_t size);

    // As ChildProcess::readAvailable: the count, 0 when nothing is there yet, -1 at the end.
    long readAvailable(void* data, std::size_t size);

    int descriptor() const { return fd; }
    void close();

private:
    int fd = -1;
};

// A new private folder under the system's temporary folder; empty with `reason` on failure.
std::string makePrivateFolder(const char* prefix, std::string& reason);

// Removes `folder` and the files directly in it.
void removeFolder(const std::string& folder);

} // namespace synth
