// What identifies one saved version of a file: enough to notice that it was written again.
#pragma once

#include <cstdint>
#include <string>

namespace synth {

struct FileStamp {
    bool exists = false;
    uint64_t inode = 0; // editors that save by renaming give the path a new file
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path` now; a missing or unreadable file gives exists == false.
FileStamp stampOf(const std::string& path);

} // namespace synth
