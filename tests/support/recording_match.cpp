// Finds a render inside a raw recording of a sound device and says whether every frame of it
// arrived unchanged: the recording may hold silence before and after, nothing else.
// Usage: recording_match [--silent-gaps] RECORDING.raw RENDER.wav (16-bit stereo both); exit 0 on
// a match. With --silent-gaps a device that ran dry may have inserted silence between frames of
// the render, which are still all there, in order; the gaps are counted.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr std::size_t wavHeaderBytes = 44;
// A stretch one second into the piece, long enough to occur only once.
constexpr std::size_t probeStart = 44100;
constexpr std::size_t probeFrames = 4096;

std::vector<uint32_t> readFrames(const char* path, std::size_t skip)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> frames;
    if (bytes.size() > skip) {
        frames.resize((bytes.size() - skip) / 4);
        std::memcpy(frames.data(), bytes.data() + skip, frames.size() * 4);
    }
    return frames;
}

// Walks the recording from where the render starts: a frame is the render's next one, or
// silence the device inserted, until the render is complete; silence only after it.
int matchAcrossSilentGaps(const std::vector<uint32_t>& recording,
                          const std::vector<uint32_t>& render, std::ptrdiff_t offset)
{
    if (offset < 0) {
        std::printf("the render starts before the recording\n");
        return 1;
    }
    std::size_t at = static_cast<std::size_t>(offset);
    std::size_t gaps = 0;
    std::size_t gapFrames = 0;
    bool inGap = false;
    for (std::size_t i = 0; i < render.size();) {
        if (at == recording.size()) {
            std::printf("the recording ends at frame %zu of %zu of the render\n", i, render.size());
            return 1;
        }
        if (recording[at] == render[i]) {
            ++i;
            inGap = false;
        } else if (recording[at] == 0) {
            gaps += inGap ? 0 : 1;
            ++gapFrames;
            inGap = true;
        } else {
            std::printf("frame %zu of the render is wrong at frame %zu of the recording\n", i, at);
            return 1;
        }
        ++at;
    }
    for (std::size_t after = 0; after < static_cast<std::size_t>(offset); ++after)
        if (recording[after] != 0) {
            std::printf("sound before the render\n");
            return 1;
        }
    for (; at < recording.size(); ++at)
        if (recording[at] != 0) {
            std::printf("sound after the render\n");
            return 1;
        }
    std::printf("all %zu frames arrived in order, from frame %td of the recording, with %zu "
                "silent gaps (%zu frames) between them\n",
                render.size(), offset, gaps, gapFrames);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool silentGaps = argc == 4 && std::strcmp(argv[1], "--silent-gaps") == 0;
    if (argc != 3 && !silentGaps) {
        std::fprintf(stderr, "usage: recording_match [--silent-gaps] RECORDING.raw RENDER.wav\n");
        return 2;
    }
    const char* renderPath = argv[argc - 1];
    const std::vector<uint32_t> recording = readFrames(argv[argc - 2], 0);
    const std::vector<uint32_t> render = readFrames(renderPath, wavHeaderBytes);
    if (render.size() < probeStart + probeFrames) {
        std::fprintf(stderr, "recording_match: %s is too short\n", renderPath);
        return 2;
    }
    const auto probe = render.begin() + probeStart;
    const auto found = std::search(recording.begin(), recording.end(), probe, probe + probeFrames);
    if (found == recording.end()) {
        std::printf("the render is not in the recording (%zu frames)\n", recording.size());
        return 1;
    }
    const std::ptrdiff_t offset =
        (found - recording.begin()) - static_cast<std::ptrdiff_t>(probeStart);
    if (silentGaps)
        return matchAcrossSilentGaps(recording, render, offset);

    std::size_t wrong = 0;
    std::size_t firstWrong = 0;
    std::size_t lastWrong = 0;
    for (std::size_t i = 0; i < render.size(); ++i) {
        const std::ptrdiff_t at = offset + static_cast<std::ptrdiff_t>(i);
        const bool present = at >= 0 && at < static_cast<std::ptrdiff_t>(recording.size());
        if (present && recording[static_cast<std::size_t>(at)] == render[i])
            continue;
        if (wrong++ == 0)
            firstWrong = i;
        lastWrong = i;
    }
    // Whatever surrounds the render must be silence.
    std::size_t noise = 0;
    for (std::size_t at = 0; at < recording.size(); ++at) {
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(at) - offset;
        if ((i < 0 || i >= static_cast<std::ptrdiff_t>(render.size())) && recording[at] != 0)
            ++noise;
    }
    if (wrong == 0 && noise == 0) {
        std::printf("all %zu frames arrived, from frame %td of the recording\n", render.size(),
                    offset);
        return 0;
    }
    if (wrong > 0)
        std::printf("%zu of %zu frames differ or are missing, frames %zu to %zu\n", wrong,
                    render.size(), firstWrong, lastWrong);
    if (noise > 0)
        std::printf("%zu frames of sound outside the render\n", noise);
    return 1;
}
