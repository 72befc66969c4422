// Writes the rendering request for a whole song, as the audition tool sends it: the seed of the
// request fuzzing.
#include <cstdio>

#include "tools/audition/engine_request.h"
#include "tools/songc/song_compiler.h"

int main(int argc, char** argv)
{
    using namespace synth;
    if (argc != 3) {
        std::fputs("usage: engine_request_seed SONG.yaml REQUEST\n", stderr);
        return 2;
    }
    EngineRequest request;
    CompileResult compiled = compileSong(argv[1], diskLoader());
    if (!compiled.ok()) {
        std::fprintf(stderr, "%s\n", errorLine(*compiled.error, "engine_request_seed").c_str());
        return 1;
    }
    request.song = std::move(compiled.song);
    request.plan.to = songPositions - 1;
    const std::string bytes = encodeRequest(request);
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "engine_request_seed: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
