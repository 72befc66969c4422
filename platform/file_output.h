// Writing a whole file so that readers see either the old file or the complete new one.
#pragma once

#include <cstddef>
#include <string>

namespace synth {

// A new file written under a temporary name beside its final path and renamed over it
// only when complete. Until then the final path is untouched; an uncommitted temporary
// file is removed when the object goes away, or by an interrupt that ends the process.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Creates the temporary file; false with `reason` when the directory refuses it.
    bool create(const char* path, std::string& reason);

    // Writes all bytes after those written so far; false with `reason` when writing fails
    // (the temporary file is then removed when the object goes away).
    bool append(const void* data, std::size_t size, std::string& reason);

    // Writes all bytes, flushes them to disk and renames the file into place.
    // False with `reason` when writing, flushing, closing or renaming fails.
    bool commit(const void* data, std::size_t size, std::string& reason);

private:
    void discard();

    std::string finalPath;
    std::string temporaryPath;
#ifdef _WIN32
    void* handle = nullptr; // the temporary file's, while it is open
#else
    int fd = -1;
#endif
};

} // namespace synth
