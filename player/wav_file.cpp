// Renders the piece into music.wav a stretch at a time, replacing the old file only when complete.
#include "player/wav_file.h"

#include <bit>
#include <cstring>
#include <string>

#include "framework/memory.h"
#include "platform/console.h"
#include "platform/file_output.h"
#include "player/progress.h"

namespace synth {

// Rendered samples are appended straight from memory, and WAV stores them little-endian.
static_assert(std::endian::native == std::endian::little,
              "PCM frames are stored as native 16-bit words");

namespace {

// The RIFF size counts everything after its own first 8 bytes: "WAVE" plus the format chunk (4 + 8
// + 16) and the data chunk header (8), which makes 36 before the samples.
constexpr uint32_t riffSizeBeyondData = 36;
constexpr uint32_t formatChunkBytes = 16;
constexpr uint16_t formatPcm = 1;
constexpr uint16_t channelCount = 2;
constexpr uint16_t bitsPerSample = 16;
// Two channels of 16 bits make 4 bytes per frame.
constexpr uint16_t bytesPerFrame = channelCount * bitsPerSample / 8;
// Blocks rendered between two writes: a quarter of a megabyte.
constexpr int stretchBlocks = 256;

// Writes the least significant byte first, so 0x12345678 is stored as 78 56 34 12.
void put32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

} // namespace

std::array<uint8_t, wavHeaderBytes> makeWavHeader(uint32_t dataBytes)
{
    std::array<uint8_t, wavHeaderBytes> header{};
    uint8_t* h = header.data();
    std::memcpy(h + 0, "RIFF", 4);
    put32(h + 4, dataBytes + riffSizeBeyondData);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, formatChunkBytes);
    put16(h + 20, formatPcm);
    put16(h + 22, channelCount);
    put32(h + 24, sampleRateHz);
    // This is the byte rate, 44100 × 4 = 176400.
    put32(h + 28, sampleRateHz * bytesPerFrame);
    put16(h + 32, bytesPerFrame);
    put16(h + 34, bitsPerSample);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
    return header;
}

int writeWavFile(BlockRenderer& renderer, const char* path)
{
    writeConsole("\nWriting wav.\n");

    // Reports one line naming the path and returns the exit code for the caller to return.
    auto fail = [path](const char* verb, const std::string& reason, int code) {
        writeError(
            (std::string("player: cannot ") + verb + " " + path + ": " + reason + "\n").c_str());
        return code;
    };
    // Made before rendering, so a directory that refuses the file fails at once.
    ReplacingFile file;
    std::string reason;
    if (!file.create(path, reason))
        return fail("create", reason, exitCannotCreate);

    // The file grows a stretch at a time, so the piece never has to sit in memory whole.
    const auto header = makeWavHeader(pieceDataBytes);
    if (!file.append(header.data(), header.size(), reason))
        return fail("write", reason, exitWriteFailed);
    // Holds stretchBlocks blocks of interleaved stereo samples: 256 × 256 × 2 samples of 2 bytes,
    // 262144 bytes.
    auto* stretch =
        allocateArray<int16_t>(static_cast<std::size_t>(stretchBlocks) * blockFrames * 2);
    ProgressDisplay progress("Rendering");
    bool written = true;
    for (int first = 0; first < pieceBlocks && written; first += stretchBlocks) {
        // The last stretch takes what is left. A piece of 600 blocks is written as 256, 256 and
        // 88.
        const int blocks =
            first + stretchBlocks < pieceBlocks ? stretchBlocks : pieceBlocks - first;
        for (int block = 0; block < blocks; ++block) {
            // Each block fills its own blockFrames × 2 samples of the stretch, in order.
            renderer.renderBlock(stretch + static_cast<std::size_t>(block) * blockFrames * 2);
            progress.show(static_cast<int64_t>(first + block + 1) * blockFrames,
                          static_cast<int64_t>(pieceBlocks) * blockFrames);
        }
        // A failed append ends the loop and leaves its reason for the failure message.
        written = file.append(stretch, static_cast<std::size_t>(blocks) * blockBytes, reason);
    }
    progress.finish();
    // The stretch is freed on success and failure alike, before either return.
    freeZeroed(stretch);
    // Short-circuiting means commit runs only when every append succeeded.
    if (!written || !file.commit(nullptr, 0, reason))
        return fail("write", reason, exitWriteFailed);
    return 0;
}

} // namespace synth
