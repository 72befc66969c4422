// Comparing two compiled versions of the song channel by channel: patch records and the rows each
// channel's events land on.
#include "tools/audition/version_change.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "player/row_tables.h"

namespace synth {

namespace {

// One channel's part of the patch tables.
struct ChannelPatch {
    std::vector<PatchRecord> records;
    std::vector<Connection> connections;
    std::vector<float> values;
    std::vector<SongRouting> routings;
};

// Slices the song's flat patch tables into one ChannelPatch per channel. Records are walked
// channel by channel and target by target, and running cursors hand each record its next
// connectionCount connections and parameterCount values, so a change in one channel's counts
// shifts only where later slices begin.
std::array<ChannelPatch, songChannelCount> channelPatches(const CompiledSong& song)
{
    std::array<ChannelPatch, songChannelCount> patches;
    std::size_t record = 0;
    std::size_t connection = 0;
    std::size_t value = 0;
    std::size_t routing = 0;
    // Clamps to the end of the table. With 10 entries, at 8 and count 5, it copies 2 entries and
    // leaves the cursor at 10, so short tables never read past their end.
    auto take = [](const auto& all, std::size_t& at, std::size_t count, auto& into) {
        const std::size_t end = std::min(all.size(), at + count);
        into.insert(into.end(), all.begin() + static_cast<std::ptrdiff_t>(std::min(at, end)),
                    all.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    };
    for (int c = 0; c < songChannelCount; ++c)
        for (int target = 0; target < patchTargets; ++target) {
            const int count =
                song.patchRecordCounts[static_cast<std::size_t>(c * patchTargets + target)];
            // Stops when the records run out, even if the counts ask for more.
            for (int k = 0; k < count && record < song.patchRecords.size(); ++k, ++record) {
                const PatchRecord& r = song.patchRecords[record];
                ChannelPatch& patch = patches[static_cast<std::size_t>(c)];
                patch.records.push_back(r);
                take(song.connections, connection, r.connectionCount, patch.connections);
                take(song.parameterValues, value, r.parameterCount, patch.values);
                // Only control-target records carry routings. Other targets leave the routing
                // cursor where it is.
                if (target == targetControl)
                    take(song.routings, routing, r.routeCount, patch.routings);
            }
        }
    return patches;
}

// Compares raw bytes, so floats count as equal only when their bits match: 0.0 and -0.0 differ,
// while two identical NaNs match. The empty test keeps memcmp off a possibly null data pointer.
template <typename T> bool sameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Decodes the compiled tables through a view into a freshly allocated RowTables, the per-row event
// form that firstDifferentRow compares.
std::unique_ptr<RowTables> rowsOf(const CompiledSong& song)
{
    const SongTablesView view(song);
    auto rows = std::make_unique<RowTables>();
    decodeRows(view.tables(), *rows);
    return rows;
}

// The first row whose events differ for channel c, or noteOffRowLimit.
int32_t firstDifferentRow(const RowTables& a, const RowTables& b, int c)
{
    // Runs up to noteOffRowLimit rather than songRows, so note-offs landing past the last row are
    // compared too.
    for (int32_t row = 0; row < noteOffRowLimit; ++row) {
        const int32_t ons = a.noteOnCount[c][row];
        const int32_t offs = a.noteOffCount[c][row];
        const int32_t params = a.paramCount[c][row];
        // Differing counts end the search at once. The element comparisons below rely on both
        // sides having the same count.
        if (ons != b.noteOnCount[c][row] || offs != b.noteOffCount[c][row] ||
            params != b.paramCount[c][row])
            return row;
        // Only note and velocity of each note-on are compared.
        for (int32_t i = 0; i < ons; ++i)
            if (a.noteOns[c][row][i].note != b.noteOns[c][row][i].note ||
                a.noteOns[c][row][i].velocity != b.noteOns[c][row][i].velocity)
                return row;
        if (std::memcmp(a.noteOffs[c][row], b.noteOffs[c][row], static_cast<std::size_t>(offs)) !=
                0 ||
            std::memcmp(a.paramValues[c][row], b.paramValues[c][row],
                        sizeof(float) * static_cast<std::size_t>(params)) != 0)
            return row;
        // Parameter ids are compared only for rows below songRows, while parameter values are
        // compared for every row.
        if (row < songRows && std::memcmp(a.paramIds[c][row], b.paramIds[c][row],
                                          sizeof(int32_t) * static_cast<std::size_t>(params)) != 0)
            return row;
    }
    return noteOffRowLimit;
}

// Events of a row are carried out in the block that reaches it, after the snapshot at the start
// of its position; note-offs past the last row belong to the last position.
int positionOfRow(int32_t row)
{
    // With R rows per position, row 2R+3 falls in position 2. Rows past the last position are
    // clamped to songPositions - 1.
    return std::min(row / songPositionRows, songPositions - 1);
}

} // namespace

int VersionChange::firstPosition() const
{
    // Unchanged channels hold songPositions, so when nothing changed the result is songPositions.
    return *std::min_element(fromPosition.begin(), fromPosition.end());
}

VersionChange compareVersions(const CompiledSong& earlier, const CompiledSong& saved)
{
    VersionChange change;
    // songPositions marks a channel as unchanged until changeFrom lowers it.
    change.fromPosition.fill(songPositions);
    // Marks channel c as changed and keeps the earliest start it is given, since a channel may be
    // marked from both its patch and its rows.
    auto changeFrom = [&change](int c, int position) {
        change.channels[static_cast<std::size_t>(c)] = true;
        int& from = change.fromPosition[static_cast<std::size_t>(c)];
        from = std::min(from, position);
    };
    // Tempo is compared bit for bit. A shared change returns early with every channel changed from
    // position 0, skipping the patch and row comparisons.
    if (std::memcmp(&earlier.tempo, &saved.tempo, sizeof saved.tempo) != 0 ||
        std::memcmp(&earlier.tempoDouble, &saved.tempoDouble, sizeof saved.tempoDouble) != 0 ||
        earlier.positionLengths != saved.positionLengths) {
        change.shared = true;
        change.rebuild = true;
        change.newEngine = true;
        for (int c = 0; c < songChannelCount; ++c)
            changeFrom(c, 0);
        return change;
    }

    const auto before = channelPatches(earlier);
    const auto after = channelPatches(saved);
    for (int c = 0; c < songChannelCount; ++c) {
        const ChannelPatch& a = before[static_cast<std::size_t>(c)];
        const ChannelPatch& b = after[static_cast<std::size_t>(c)];
        // Records and connections use ==. Values and routings are compared by bits.
        if (a.records == b.records && a.connections == b.connections &&
            sameBits(a.values, b.values) && sameBits(a.routings, b.routings))
            continue;
        change.rebuild = true;
        change.newPatch[static_cast<std::size_t>(c)] = true;
        changeFrom(c, 0);
    }

    const auto rowsBefore = rowsOf(earlier);
    const auto rowsAfter = rowsOf(saved);
    // The earliest position at which any channel's rows differ, used if the order table also
    // changed.
    int firstRows = songPositions;
    for (int c = 0; c < songChannelCount; ++c) {
        const int32_t row = firstDifferentRow(*rowsBefore, *rowsAfter, c);
        if (row < noteOffRowLimit) {
            changeFrom(c, positionOfRow(row));
            firstRows = std::min(firstRows, positionOfRow(row));
        }
    }
    // The order table places every channel's patterns: it counts as changing them all, from
    // the first position that sounds different.
    if (earlier.orderTable != saved.orderTable && firstRows < songPositions) {
        // Reached only when some rows differ. An order-table edit that decodes to the same rows
        // counts as no change.
        change.shared = true;
        for (int c = 0; c < songChannelCount; ++c)
            changeFrom(c, firstRows);
    }
    return change;
}

std::string describeChange(const VersionChange& change, const CompiledSong& song)
{
    if (!change.any())
        return "nothing heard";
    std::string text;
    int from = songPositions;
    bool all = true;
    bool sameStart = true;
    for (int c = 0; c < songChannelCount; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        all = all && change.channels[i];
        if (!change.channels[i])
            continue;
        // Stays true only while every changed channel starts at the same position as the first
        // changed channel.
        sameStart = sameStart && (from == songPositions || from == change.fromPosition[i]);
        from = std::min(from, change.fromPosition[i]);
    }
    auto start = [](int position) {
        return position == 0 ? std::string("the start") : "position " + std::to_string(position);
    };
    // For example, a tempo change yields "every channel from the start".
    if (all && sameStart)
        return "every channel from " + start(from);
    for (int c = 0; c < songChannelCount; ++c) {
        const std::size_t i = static_cast<std::size_t>(c);
        if (!change.channels[i])
            continue;
        if (!text.empty())
            text += ", ";
        // A channel without a name is shown by its index.
        text += song.channelNames[i].empty() ? std::to_string(c) : song.channelNames[i];
        if (!sameStart)
            text += " from " + start(change.fromPosition[i]);
    }
    // With a shared start the position is written once, as in "kick, bass from position 9".
    // Otherwise each channel carries its own start, as in "kick from the start, bass from position
    // 9".
    return sameStart ? text + " from " + start(from) : text;
}

} // namespace synth
