// Fuzz entry for the rendering process's request decoding: any bytes must be refused with a
// reason or decode into tables that the row decoder expands without reading or writing outside
// them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "player/row_tables.h"
#include "tools/audition/engine_request.h"
#include "tools/songc/compiled_song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace synth;
    static const auto rows = std::make_unique<RowTables>();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    EngineRequest request;
    std::string problem;
    if (!decodeRequest(bytes, request, problem)) {
        if (problem.empty())
            std::abort(); // every refusal must say why
        return 0;
    }
    const SongTablesView song(std::move(request.song));
    std::memset(rows.get(), 0, sizeof(RowTables));
    decodeRows(song.tables(), *rows);
    return 0;
}
