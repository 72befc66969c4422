// Console control events as interrupts: Ctrl-C and Ctrl-Break stand for SIGINT, closing the
// console, logging off and shutting down for SIGTERM. Windows runs the handler on a thread of its
// own, so holding interrupts back means holding a lock that the handler takes too.
#include "platform/interrupts.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <windows.h>

namespace synth {

namespace {

// What a console program ends with when Ctrl-C ends it (STATUS_CONTROL_C_EXIT).
constexpr UINT interruptedStatus = 0xC000013A;
// After a handler for closing the console returns, Windows ends the process at once; the tidy
// stop the program was asked for must happen meanwhile, within the few seconds Windows allows.
constexpr DWORD closingGraceMilliseconds = 4000;

std::atomic<int> deferring{0};
std::atomic<int> pending{0};
std::once_flag installed;

// The handler, InterruptBlock and the registration all take it; the path is read and changed
// only under it.
std::recursive_mutex& guard()
{
    static std::recursive_mutex lock;
    return lock;
}
bool armed = false;
char removalPath[MAX_PATH];

int signalFor(DWORD event)
{
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
}

BOOL WINAPI onControlEvent(DWORD event)
{
    {
        std::lock_guard<std::recursive_mutex> hold(guard());
        if (armed)
            DeleteFileA(removalPath);
        armed = false;
        int none = 0;
        // A second interrupt does not wait for the tidy stop the first one asked for.
        if (deferring.load() == 0 || !pending.compare_exchange_strong(none, signalFor(event)))
            ExitProcess(interruptedStatus);
    }
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        Sleep(closingGraceMilliseconds);
    return TRUE;
}

void install()
{
    std::call_once(installed, [] { SetConsoleCtrlHandler(onControlEvent, TRUE); });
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

void endWithInterrupt(int /*signal*/)
{
    ExitProcess(interruptedStatus);
}

void removeOnInterrupt(const char* path)
{
    std::lock_guard<std::recursive_mutex> hold(guard());
    armed = false;
    if (path == nullptr || std::strlen(path) >= sizeof removalPath)
        return;
    std::strcpy(removalPath, path);
    armed = true;
}

InterruptBlock::InterruptBlock()
{
    guard().lock();
}

InterruptBlock::~InterruptBlock()
{
    guard().unlock();
}

} // namespace synth
