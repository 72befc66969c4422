// Both ends are this same program, so values travel in the machine's own representation.
#include "tools/audition/engine_request.h"

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "player/song_table_check.h"

namespace synth {

namespace {

// Leads every request; decodeRequest refuses bytes that do not start with it.
constexpr uint32_t requestMagic = 0x41554432; // "AUD2"

// Accumulates the request as raw bytes; value appends an object's bytes as they lie in memory.
class Writer {
public:
    template <typename T> void value(const T& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    // A list is its element count as uint32_t followed by the elements' raw bytes.
    template <typename T> void list(const std::vector<T>& values)
    {
        value(static_cast<uint32_t>(values.size()));
        if (!values.empty())
            bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    std::string bytes;
};

// Reads back what Writer wrote, in the same order. Holds a reference, so the string must outlive
// the reader; at never exceeds its size.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes(bytes) {}
    template <typename T> bool value(T& v)
    {
        // Because at stays within the string, this subtraction cannot wrap; a short remainder
        // fails instead of reading past the end.
        if (bytes.size() - at < sizeof v)
            return false;
        std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
        return true;
    }
    template <typename T> bool list(std::vector<T>& values)
    {
        uint32_t count = 0;
        // Dividing the remaining bytes, instead of multiplying count by the element size, avoids
        // overflow for a huge count read from the bytes.
        if (!value(count) || (bytes.size() - at) / sizeof(T) < count)
            return false;
        values.resize(count);
        if (count > 0)
            std::memcpy(values.data(), bytes.data() + at, count * sizeof(T));
        at += count * sizeof(T);
        return true;
    }
    // Used last in decodeRequest, so trailing bytes make the request fail as too long.
    bool atEnd() const { return at == bytes.size(); }

private:
    const std::string& bytes;
    std::size_t at = 0;
};

} // namespace

// Writes the fields in exactly the order decodeRequest reads them; adding or reordering a field
// must change both.
std::string encodeRequest(const EngineRequest& request)
{
    Writer out;
    out.value(requestMagic);
    const ExcerptPlan& plan = request.plan;
    // Plan fields go out as fixed-width types, which decodeRequest reads back into locals of the
    // same types.
    out.value(static_cast<int32_t>(plan.from));
    out.value(static_cast<int32_t>(plan.to));
    out.value(static_cast<uint8_t>(plan.loop));
    out.value(static_cast<uint8_t>(plan.cold));
    out.value(static_cast<int32_t>(plan.start));
    out.list(plan.channels);
    out.value(static_cast<int32_t>(plan.threads));
    // The folder path travels as a char list; an empty one is written as a zero count.
    out.list(std::vector<char>(request.snapshotFolder.begin(), request.snapshotFolder.end()));
    out.list(request.rebuiltChannels);

    const CompiledSong& song = request.song;
    // Fields written with value must be trivially copyable, so these are fixed-size objects with
    // no count in front.
    out.value(song.patchRecordCounts);
    out.value(song.positionLengths);
    out.list(song.patchRecords);
    out.list(song.connections);
    out.list(song.parameterValues);
    out.list(song.routings);
    out.value(song.patternEventCounts);
    out.list(song.noteNumbers);
    out.list(song.noteVelocities);
    out.list(song.noteLengths);
    out.list(song.parameterChanges);
    out.list(song.eventCodes);
    out.value(song.orderTable);
    out.value(song.tempo);
    out.value(song.tempoDouble);
    return out.bytes;
}

// Decodes every field, then checks spans, thread count, channels and table consistency. Lists and
// song fields are decoded straight into the request, but the plan's scalar fields and the folder
// are only assigned after every check passes.
bool decodeRequest(const std::string& bytes, EngineRequest& request, std::string& problem)
{
    Reader in(bytes);
    uint32_t magic = 0;
    int32_t from = 0;
    int32_t to = 0;
    uint8_t loop = 0;
    uint8_t cold = 0;
    int32_t start = 0;
    int32_t threads = 0;
    std::vector<char> folder;
    ExcerptPlan& plan = request.plan;
    CompiledSong& song = request.song;
    const bool whole =
        in.value(magic) && magic == requestMagic && in.value(from) && in.value(to) &&
        in.value(loop) && in.value(cold) && in.value(start) && in.list(plan.channels) &&
        in.value(threads) && in.list(folder) && in.list(request.rebuiltChannels) &&
        in.value(song.patchRecordCounts) && in.value(song.positionLengths) &&
        in.list(song.patchRecords) && in.list(song.connections) && in.list(song.parameterValues) &&
        in.list(song.routings) && in.value(song.patternEventCounts) && in.list(song.noteNumbers) &&
        in.list(song.noteVelocities) && in.list(song.noteLengths) &&
        in.list(song.parameterChanges) && in.list(song.eventCodes) && in.value(song.orderTable) &&
        in.value(song.tempo) && in.value(song.tempoDouble) && in.atEnd();
    auto refuse = [&problem](std::string why) {
        problem = std::move(why);
        return false;
    };
    // One failure covers a missing magic, a field cut short and bytes left over.
    if (!whole)
        return refuse("the request is cut short, too long or not a request");
    // Requires 0 <= from <= start <= to < songPositions. Example: from 2, to 5 with start 7 is
    // refused.
    if (from < 0 || to < from || to >= songPositions || start < from || start > to)
        return refuse("positions " + std::to_string(from) + ".." + std::to_string(to) + " from " +
                      std::to_string(start) + " are not a span of the song");
    // More threads than channels would only wait.
    if (threads < 1 || threads > songChannelCount)
        return refuse(std::to_string(threads) + " threads; 1.." + std::to_string(songChannelCount) +
                      " can render");
    // Both channel lists are checked against the same range.
    for (const std::vector<int>* list : {&plan.channels, &request.rebuiltChannels})
        for (int c : *list)
            if (c < 0 || c >= songChannelCount)
                return refuse("channel " + std::to_string(c) + " does not exist");

    // The per-patch counts must add up to the number of records actually sent.
    std::size_t records = 0;
    for (uint8_t count : song.patchRecordCounts)
        records += count;
    if (records != song.patchRecords.size())
        return refuse("the patch record counts do not match the records");
    // Note numbers, velocities and lengths are parallel lists and must be equally long.
    if (song.noteVelocities.size() != song.noteNumbers.size() ||
        song.noteLengths.size() != song.noteNumbers.size())
        return refuse("the note lists differ in length");
    // The tables are built over the decoded song, and each list's length is passed along so
    // songTablesProblem can check the tables against the data actually present.
    const std::vector<uint8_t> stored = storedPatchRecords(song);
    const std::vector<uint8_t> connections = storedConnections(song);
    const SongTables tables = tablesOver(song, stored, connections);
    SongTableSizes sizes;
    sizes.patchRecordBytes = stored.size();
    sizes.connections = song.connections.size();
    sizes.parameterValues = song.parameterValues.size();
    sizes.routings = song.routings.size();
    sizes.notes = song.noteNumbers.size();
    sizes.parameterChanges = song.parameterChanges.size();
    sizes.eventCodes = song.eventCodes.size();
    if (std::string tableProblem = songTablesProblem(tables, sizes); !tableProblem.empty())
        return refuse(std::move(tableProblem));

    // Reached only when every check passed, so a refused request leaves these plan fields
    // unchanged.
    plan.from = from;
    plan.to = to;
    plan.loop = loop != 0;
    plan.cold = cold != 0;
    plan.start = start;
    plan.threads = threads;
    request.snapshotFolder.assign(folder.begin(), folder.end());
    return true;
}

} // namespace synth
