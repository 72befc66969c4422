// Writing a whole file so that readers see either the old file or the complete new one.
#pragma once

#include <cstddef>
#include <string>

namespace synth {

// A new file written beside its final path and put in its place only when complete. Where the
// file system allows it the file has no name until then, so not even SIGKILL leaves anything
// behind; elsewhere it has a temporary name, removed when the object goes away or by an
// interrupt that ends the process. Until the commit the final path is untouched.
// Makes the folder `path` unless it already is one; its parent must exist. False with `reason`
// (the system's own words) when it cannot be made or the path is something else.
bool makeFolder(const char* path, std::string& reason);

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    // Creates the new file; false with `reason` when `path` could not be replaced: it is a
    // directory, its folder is not writable, or the folder refuses the file.
    bool create(const char* path, std::string& reason);

    // Writes all bytes after those written so far; false with `reason` when writing fails
    // (the temporary file is then removed when the object goes away).
    bool append(const void* data, std::size_t size, std::string& reason);

    // Writes all bytes, flushes them to disk and puts the file in place (an unnamed file is
    // linked under a temporary name first, then renamed). False with `reason` when writing,
    // flushing, linking, closing or renaming fails.
    bool commit(const void* data, std::size_t size, std::string& reason);

private:
    void discard();

    // Gives the unnamed file a temporary name beside the final path.
    bool linkUnnamed(std::string& reason);

    std::string finalPath;
    std::string temporaryPath; // empty while the file has no name
#ifdef _WIN32
    void* handle = nullptr; // the temporary file's, while it is open
#else
    int fd = -1;
#endif
};

} // namespace synth
