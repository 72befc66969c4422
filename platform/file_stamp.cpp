// POSIX file status.
#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace synth {

// Fills the stamp from stat(), which follows symbolic links, so a link is stamped by the file it
// points to.
FileStamp stampOf(const std::string& path)
{
    struct stat status {};
    // A missing file or an unreadable folder on the way both give the default stamp, whose exists
    // is false.
    if (::stat(path.c_str(), &status) != 0)
        return {};
    FileStamp stamp;
    stamp.exists = true;
    stamp.inode = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<int64_t>(status.st_size);
    // For example, 2 s and 500 ns give 2000000500.
    stamp.modifiedNanoseconds = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                                static_cast<int64_t>(status.st_mtim.tv_nsec);
    return stamp;
}

} // namespace synth
