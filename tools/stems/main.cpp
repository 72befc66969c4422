// The stems tool: writes chosen channels of the piece as WAV files, each with exactly the samples
// the player produces for those channels.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory.h"
#include "framework/numeric.h"
#include "platform/file_output.h"
#include "platform/interrupts.h"
#include "player/progress.h"
#include "player/render_threads.h"
#include "player/song_tables.h"
#include "player/wav_file.h"
#include "tools/stems/stem_renderer.h"
#include "tools/stems/stem_selection.h"

namespace {

constexpr int exitUsage = 2;

// Prints the specific problem, then the full usage text, and returns the usage exit code for main
// to return.
int usage(const std::string& problem)
{
    std::fprintf(stderr,
                 "stems: %s\n"
                 "usage: stems [--seconds S] [-o DIR] [CHANNELS ...]   each channel into "
                 "DIR/stem-NN.wav (all 11 if none)\n"
                 "       stems [--seconds S] --mix CHANNELS FILE.wav   the channels summed into "
                 "one file\n"
                 "CHANNELS is a list like 0,4-7,10 (channel numbers as in song/song.yaml);\n"
                 "--seconds renders only the start of the piece; options go in any order.\n"
                 "DIR is made if it does not exist (its parent must). Each file appears only once\n"
                 "complete; exit codes: 0 done, 2 usage, 73 a file or DIR cannot be made, 74 a\n"
                 "write failed.\n",
                 problem.c_str());
    return exitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace synth;

    const std::vector<std::string> args(argv + 1, argv + argc);
    // The piece's full length in seconds, handed to the argument parser along with the channel
    // count.
    const double pieceSeconds = static_cast<double>(pieceBlocks) * blockFrames / sampleRateHz;
    const StemSelection selection = parseStemArguments(args, songChannelCount, pieceSeconds);
    if (!selection.error.empty())
        return usage(selection.error);

    // A --seconds shorter than the piece renders floor(seconds * rate / blockFrames) + 1 blocks,
    // always at least the time asked for. For example, a time of 2.5 blocks' worth of frames gives
    // 3 blocks, and exactly 2 blocks' worth also gives 3. Zero or a longer time renders the whole
    // piece.
    int blocks = pieceBlocks;
    if (selection.seconds > 0 && selection.seconds * sampleRateHz < pieceBlocks * blockFrames)
        blocks = static_cast<int>(selection.seconds * sampleRateHz / blockFrames) + 1;
    // The WAV header is written before any samples, so the data size must be known before
    // rendering starts.
    const uint32_t dataBytes = static_cast<uint32_t>(blocks) * blockBytes;

    endOnInterrupt();
    std::string reason;
    // An empty folder means --mix mode, where no directory is made.
    if (!selection.folder.empty() && !makeFolder(selection.folder.c_str(), reason)) {
        std::fprintf(stderr, "stems: cannot make the folder %s: %s\n", selection.folder.c_str(),
                     reason.c_str());
        return exitCannotCreate;
    }
    // Each file stays nameless (or under a temporary name) until complete, so an interrupted
    // run leaves nothing that looks like a whole stem.
    std::vector<std::unique_ptr<ReplacingFile>> files;
    // Every file gets the same block count, so one header serves all of them.
    const auto header = makeWavHeader(dataBytes);
    for (const StemOutput& output : selection.outputs) {
        auto file = std::make_unique<ReplacingFile>();
        if (!file->create(output.path.c_str(), reason)) {
            std::fprintf(stderr, "stems: cannot create %s: %s\n", output.path.c_str(),
                         reason.c_str());
            return exitCannotCreate;
        }
        if (!file->append(header.data(), header.size(), reason)) {
            std::fprintf(stderr, "stems: cannot write %s: %s\n", output.path.c_str(),
                         reason.c_str());
            return exitWriteFailed;
        }
        files.push_back(std::move(file));
    }

    // The same start-up as the player's: truncating arithmetic before anything is built.
    installOutOfMemoryHandler("stems");
    useTruncatingArithmetic();
    // As a static local, the renderer lives outside main's stack frame until the program ends,
    // which outlasts the StemRenderer below.
    static BlockRenderer renderer(songTables, RenderOptions{renderThreadsFromEnvironment("stems")});
    // Points the renderer's channel outputs at per-channel buffers. The renderer must be built
    // first, and the StemRenderer's destructor clears those pointers again.
    StemRenderer stems(renderer);

    std::vector<int16_t> mix(blockFrames * 2);
    std::vector<int16_t> frames(blockFrames * 2);
    ProgressDisplay progress("Rendering stems");
    // Each block is rendered once; every output then sums its own channels from the same taps. A
    // --mix file and single-channel stems therefore come from one render.
    for (int block = 0; block < blocks; ++block) {
        stems.renderBlock(mix.data());
        for (std::size_t i = 0; i < files.size(); ++i) {
            stems.channelsToPcm(selection.outputs[i].channels, frames.data());
            if (!files[i]->append(frames.data(), frames.size() * sizeof(int16_t), reason)) {
                std::fprintf(stderr, "stems: cannot write %s: %s\n",
                             selection.outputs[i].path.c_str(), reason.c_str());
                return exitWriteFailed;
            }
        }
        // Progress is counted in frames, so the last block reaches the total exactly.
        progress.show(static_cast<int64_t>(block + 1) * blockFrames,
                      static_cast<int64_t>(blocks) * blockFrames);
    }
    progress.finish();
    // Files are committed only after every block has been written, so each file appears complete
    // or not at all.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i]->commit(nullptr, 0, reason)) {
            std::fprintf(stderr, "stems: cannot write %s: %s\n", selection.outputs[i].path.c_str(),
                         reason.c_str());
            return exitWriteFailed;
        }
    return 0;
}
