// Signal handling that stays within what a handler may do: unlink, sigaction and raise.
#include "platform/interrupts.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace synth {

namespace {

constexpr int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

static_assert(std::atomic<int>::is_always_lock_free, "handlers may only touch lock-free atomics");

std::atomic<int> deferring{0};
std::atomic<int> pending{0};
// The path is only read while `armed`, and only rewritten while it is not.
std::atomic<int> armed{0};
char removalPath[PATH_MAX];

void restoreDefault(int signal)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

void onInterrupt(int signal)
{
    const int savedErrno = errno;
    if (armed.exchange(0) != 0)
        ::unlink(removalPath);
    int none = 0;
    // A second interrupt does not wait for the tidy stop the first one asked for.
    if (deferring.load() != 0 && pending.compare_exchange_strong(none, signal)) {
        errno = savedErrno;
        return;
    }
    // Blocked while this handler runs, the re-raised signal ends the process on return.
    restoreDefault(signal);
    ::raise(signal);
    errno = savedErrno;
}

void install()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : interruptSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : interruptSignals)
        sigaction(signal, &action, nullptr);
}

} // namespace

void endOnInterrupt()
{
    deferring.store(0);
    install();
}

void deferInterrupts()
{
    deferring.store(1);
    install();
}

int pendingInterrupt()
{
    return pending.load(std::memory_order_relaxed);
}

void endWithInterrupt(int signal)
{
    restoreDefault(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Only reached if the signal's default action does not end the process.
    ::_exit(128 + signal);
}

void removeOnInterrupt(const char* path)
{
    armed.store(0);
    if (path == nullptr || std::strlen(path) >= sizeof removalPath)
        return;
    std::strcpy(removalPath, path);
    armed.store(1);
}

InterruptBlock::InterruptBlock()
{
    sigset_t block;
    sigemptyset(&block);
    for (const int signal : interruptSignals)
        sigaddset(&block, signal);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
}

InterruptBlock::~InterruptBlock()
{
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

} // namespace synth
