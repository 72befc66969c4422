// Command line of the song compiler: song source in, C++ song tables (or song source) out.
#include <cstdio>
#include <string>

#include "tools/songc/module_catalogue.h"
#include "tools/songc/song_compiler.h"
#include "tools/songc/song_dumper.h"
#include "tools/songc/song_emitter.h"

namespace {

constexpr int exitFailure = 1;

int usage()
{
    std::fputs("usage: songc SONG.yaml OUTPUT.cpp   compile the song into C++ song tables\n"
               "       songc --dump SONG.yaml       print the compiled tables as song source\n"
               "       songc --modules              print the module and parameter reference\n",
               stderr);
    return exitFailure;
}

} // namespace

// --modules needs no song. Every other use takes exactly two arguments: either --dump and a song
// path, or a song path and an output path.
int main(int argc, char** argv)
{
    using namespace synth;
    if (argc == 2 && std::string(argv[1]) == "--modules") {
        std::fputs(moduleReference().c_str(), stdout);
        return 0;
    }
    if (argc != 3)
        return usage();
    // In dump mode argv[2] is the song. Otherwise argv[1] is the song and argv[2] is the C++ file
    // to write.
    const bool dumpMode = std::string(argv[1]) == "--dump";
    const std::string songPath = dumpMode ? argv[2] : argv[1];

    const CompileResult compiled = compileSong(songPath, diskLoader());
    // errorLine prints either file:line or the file alone when the line is unknown, or an
    // out-of-memory notice.
    if (!compiled.ok()) {
        std::fprintf(stderr, "%s\n", errorLine(*compiled.error, "songc").c_str());
        return exitFailure;
    }
    if (dumpMode) {
        const DumpResult dumped = dumpSong(compiled.song);
        if (!dumped.error.empty()) {
            std::fprintf(stderr, "songc: cannot print the tables: %s\n", dumped.error.c_str());
            return exitFailure;
        }
        std::fputs(dumped.text.c_str(), stdout);
        return 0;
    }
    // The output is written only after compilation and code generation have succeeded, so a
    // failing song never reaches the output path.
    if (!writeFileAtomically(argv[2], songTablesSource(compiled.song))) {
        std::fprintf(stderr, "songc: cannot write %s\n", argv[2]);
        return exitFailure;
    }
    return 0;
}
