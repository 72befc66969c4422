// Render thread count from the environment, with the machine's cores as the default.
#include "player/render_threads.h"

#include <cstdlib>
#include <thread>

#include "platform/console.h"
#include "player/positive_setting.h"
#include "player/song_tables.h"

namespace synth {

namespace {

// The variable is read only through this name, and both warnings quote it.
constexpr const char* threadsVariable = "PLAYER_THREADS";

} // namespace

int chooseRenderThreads(const char* setting, unsigned hardwareThreads, std::string& warning,
                        const char* program)
{
    // hardware_concurrency reports 0 when it cannot tell the core count, so one thread is the
    // fallback before any setting applies.
    long threads = hardwareThreads > 0 ? static_cast<long>(hardwareThreads) : 1;
    // An unset variable also gives 0 here, but with a null setting, so it raises no warning below;
    // a 0 from a given setting is what the first warning treats as not a positive integer.
    const long chosen = setting != nullptr ? parsePositiveSetting(setting, songChannelCount) : 0;
    if (chosen > 0)
        threads = chosen;
    // The clamp applies to the core count too, so a machine with more cores than channels gets one
    // thread per channel.
    if (threads > songChannelCount)
        threads = songChannelCount;
    // Both warnings end with this line, so the user learns the count actually used; exactly 1
    // takes the singular.
    const std::string rendering =
        "rendering on " + std::to_string(threads) + (threads == 1 ? " thread\n" : " threads\n");
    // Parsing again with a bound one above the channel count tells a setting that exceeded the
    // count apart from one within it. Threads has already been clamped above.
    if (setting != nullptr && chosen == 0)
        warning = std::string(program) + ": ignoring " + threadsVariable + "=\"" + setting +
                  "\", which is not a positive integer; " + rendering;
    else if (setting != nullptr &&
             parsePositiveSetting(setting, songChannelCount + 1) > songChannelCount)
        warning = std::string(program) + ": " + threadsVariable + "=\"" + setting +
                  "\" is more than the " + std::to_string(songChannelCount) +
                  " channels can use; " + rendering;
    return static_cast<int>(threads);
}

int renderThreadsFromEnvironment(const char* program)
{
    std::string warning;
    // getenv gives null when the variable is unset.
    const int threads = chooseRenderThreads(std::getenv(threadsVariable),
                                            std::thread::hardware_concurrency(), warning, program);
    // At most one line is written, once, before rendering starts.
    if (!warning.empty())
        writeError(warning.c_str());
    return threads;
}

} // namespace synth
