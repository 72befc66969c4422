// Writing a whole file so that readers see either the old file or the complete new one.
#pragma once

#include <cstddef>
#include <string>

namespace synth {

enum class FileWriteResult {
    written,
    cannotCreate, // the file or its temporary sibling could not be made
    writeFailed,  // writing, flushing or closing failed
};

// Writes `size` bytes to a temporary file beside `path` and renames it over `path`
// only when complete. On failure the temporary file is removed, `path` is untouched
// and `reason` says why.
FileWriteResult writeFileReplacing(const char* path, const void* data, std::size_t size,
                                   std::string& reason);

} // namespace synth
