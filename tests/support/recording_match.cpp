// Finds a render inside a raw recording of a sound device and says whether every frame of it
// arrived unchanged: the recording may hold silence before and after, nothing else.
// Usage: recording_match RECORDING.raw RENDER.wav (16-bit stereo both); exit 0 on a match.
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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: recording_match RECORDING.raw RENDER.wav\n");
        return 2;
    }
    const std::vector<uint32_t> recording = readFrames(argv[1], 0);
    const std::vector<uint32_t> render = readFrames(argv[2], wavHeaderBytes);
    if (render.size() < probeStart + probeFrames) {
        std::fprintf(stderr, "recording_match: %s is too short\n", argv[2]);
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
