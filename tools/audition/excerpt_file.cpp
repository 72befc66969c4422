// The excerpt as a WAV file, written the way the player writes the piece.
#include "tools/audition/excerpt_file.h"

#include "platform/console.h"
#include "platform/file_output.h"
#include "player/progress.h"
#include "player/wav_file.h"

namespace synth {

namespace {

// Renders an excerpt into a WAV file that replaces `path` only when committed. The file is created
// before anything is rendered, the header is sized from the renderer's block count, the lead-in
// runs with progress shown, and then blocks are gathered and appended in batches of
// blocksPerWrite. Progress counts lead-in and excerpt blocks against one total.
constexpr int blocksPerWrite = 64;

} // namespace

int writeExcerptFile(const SongTables& song, const ExcerptPlan& plan, const std::string& path)
{
    auto fail = [&path](const char* verb, const std::string& reason, int code) {
        writeError(
            ("audition: cannot " + std::string(verb) + " " + path + ": " + reason + "\n").c_str());
        return code;
    };
    // Made before rendering, so a directory that refuses the file fails at once.
    ReplacingFile file;
    std::string reason;
    if (!file.create(path.c_str(), reason))
        return fail("create", reason, exitCannotCreate);

    ExcerptRenderer renderer(song, plan);
    const int32_t blocks = renderer.blockCount();
    // The data size is known before rendering: a span played once gives exactly blockCount()
    // blocks of blockBytes each.
    const auto header = makeWavHeader(static_cast<uint32_t>(blocks) * blockBytes);
    if (!file.append(header.data(), header.size(), reason))
        return fail("write", reason, exitWriteFailed);

    ProgressDisplay progress("Rendering");
    // Lead-in and excerpt share one progress bar: for example, 100 lead-in blocks and 50 excerpt
    // blocks make a total of 150 blocks' worth of frames.
    const int64_t total = static_cast<int64_t>(renderer.leadInBlocks() + blocks) * blockFrames;
    renderer.leadIn([&progress, total](int32_t done, int32_t) {
        progress.show(static_cast<int64_t>(done) * blockFrames, total);
    });
    std::vector<int16_t> stretch;
    BlockRecord record;
    for (int32_t block = 0; block < blocks; ++block) {
        renderer.next(record);
        stretch.insert(stretch.end(), record.frames, record.frames + blockFrames * 2);
        progress.show(static_cast<int64_t>(renderer.leadInBlocks() + block + 1) * blockFrames,
                      total);
        // Appends after every 64th block, and once more after the last block even if the batch is
        // shorter: with 100 blocks, the writes come after blocks 64 and 100.
        if ((block + 1) % blocksPerWrite != 0 && block + 1 < blocks)
            continue;
        if (!file.append(stretch.data(), stretch.size() * sizeof(int16_t), reason))
            return fail("write", reason, exitWriteFailed);
        stretch.clear();
    }
    progress.finish();
    // Nothing is added at commit; the complete file takes the place of `path` only here, so a
    // failure before this leaves any earlier file untouched.
    if (!file.commit(nullptr, 0, reason))
        return fail("write", reason, exitWriteFailed);
    return 0;
}

} // namespace synth
