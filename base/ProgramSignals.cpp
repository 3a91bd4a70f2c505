#include "base/ProgramSignals.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvanta
{
namespace
{
constexpr int quitSignals[] = { SIGTERM, SIGINT };

// The pipe lives for the rest of the process once made: a handler running on another thread while
// the handling is taken down again may still write into it.
int quitPipe[2] = { -1, -1 };
pid_t quitPipeProcess = 0;
struct sigaction previousActions[2];
bool handlersInstalled = false;
bool pipeWatched = false;
std::function<void()> quitCallback; // message thread only

// Termination holds. The handler marks the signal first and then looks for holds; a hold is
// counted first and then looks for a signal. Whichever comes second sees the other, so a signal
// never ends the process inside a hold, nor is one lost. Lock-free atomics: safe in a handler.
std::atomic<int> liveHolds { 0 };
std::atomic<int> heldSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free);

// Ends the process by `sig` as the system's default would (exit status included). Inside the
// handler the signal is blocked, so it is delivered, with the default action, when it returns.
void endBySignal (int sig)
{
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    ::sigaction (sig, &fallback, nullptr);
    ::raise (sig);
}

void onTerminationSignal (int sig)
{
    const int savedErrno = errno;
    heldSignal.store (sig);
    if (liveHolds.load() == 0)
        endBySignal (sig);
    errno = savedErrno;
}

// The watchdog of a stalled quit. The handler marks the first signal and posts the semaphore
// (both async-signal-safe); the message thread marks the request taken when it reads it. The
// watchdog thread does the rest, outside any handler.
sem_t watchdogWake;
std::atomic<bool> watchdogArmed { false };
std::atomic<int> pendingQuitSignal { 0 };
std::atomic<bool> quitRequestTaken { false };
std::atomic<int> takeLimitMs { 0 }, endLimitMs { 0 };
static_assert (std::atomic<bool>::is_always_lock_free);

// Ends the process by `sig` from the watchdog thread, as the signal's default action would have
// ended it; exit status 128 + sig should the signal somehow not end it. Nothing runs on the way
// out: no destructor, no settings save, no unload that would clear a plugin's crash sentinel.
[[noreturn]] void endStalledProcess (int sig)
{
    // JACK's shared database is not cut off half-way.
    while (liveHolds.load() > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    ::sigaction (sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset (&only);
    sigaddset (&only, sig);
    ::pthread_sigmask (SIG_UNBLOCK, &only, nullptr);
    ::raise (sig);
    ::_exit (128 + sig);
}

void watchQuitRequests()
{
    using clock = std::chrono::steady_clock;
    for (;;)
    {
        while (::sem_wait (&watchdogWake) != 0)
        {
        }
        const int sig = pendingQuitSignal.load();
        if (sig == 0)
            continue;
        const auto start = clock::now();
        while (watchdogArmed.load())
        {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (clock::now() - start).count();
            if ((! quitRequestTaken.load() && elapsed >= takeLimitMs.load()) || elapsed >= endLimitMs.load())
                endStalledProcess (sig);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
}

// Async-signal-safe: atomics, sem_post and write only, errno kept for the interrupted code. A full
// pipe already holds a request the loop has not read yet, so a failed write loses nothing. The
// signal is marked before the byte is written, so the loop that reads the byte sees the mark.
void onQuitSignalReceived (int sig)
{
    const int savedErrno = errno;
    if (watchdogArmed.load())
    {
        int none = 0;
        if (pendingQuitSignal.compare_exchange_strong (none, sig))
            ::sem_post (&watchdogWake);
    }
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    errno = savedErrno;
}

void takeQuitRequests (int fd)
{
    char bytes[32];
    ssize_t got = 0;
    int requests = 0;
    while ((got = ::read (fd, bytes, sizeof (bytes))) > 0)
        requests += (int) got;
    if (pendingQuitSignal.load() != 0)
        quitRequestTaken = true;
    // The callback may take the handling down (an empty install); each call works on a copy.
    for (int i = 0; i < requests; ++i)
        if (auto callback = quitCallback)
            callback();
}

bool makeQuitPipe()
{
    if (quitPipe[0] >= 0 && quitPipeProcess == ::getpid())
        return true;
    // A forked child holds its parent's pipe: its requests would reach the parent's loop.
    if (quitPipe[0] >= 0)
    {
        if (pipeWatched)
            juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        pipeWatched = false;
        ::close (quitPipe[0]);
        ::close (quitPipe[1]);
        quitPipe[0] = quitPipe[1] = -1;
    }
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    quitPipe[0] = fds[0];
    quitPipe[1] = fds[1];
    quitPipeProcess = ::getpid();
    return true;
}
} // namespace

void installProgramSignalHandling (std::function<void()> onQuitSignal)
{
    quitCallback = std::move (onQuitSignal);

    if (! quitCallback)
    {
        watchdogArmed = false;
        pendingQuitSignal = 0;
        quitRequestTaken = false;
        if (handlersInstalled)
            for (size_t i = 0; i < std::size (quitSignals); ++i)
                ::sigaction (quitSignals[i], &previousActions[i], nullptr);
        handlersInstalled = false;
        if (pipeWatched)
            juce::LinuxEventLoop::unregisterFdCallback (quitPipe[0]);
        pipeWatched = false;
        return;
    }

    if (! makeQuitPipe())
        return; // no way to reach the loop safely: the signals keep what they had

    if (! pipeWatched)
    {
        juce::LinuxEventLoop::registerFdCallback (quitPipe[0], takeQuitRequests);
        pipeWatched = true;
    }

    if (! handlersInstalled)
    {
        struct sigaction action {};
        action.sa_handler = onQuitSignalReceived;
        sigemptyset (&action.sa_mask);
        for (int sig : quitSignals)
            sigaddset (&action.sa_mask, sig);
        // Interrupted system calls on the other threads carry on instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < std::size (quitSignals); ++i)
            ::sigaction (quitSignals[i], &action, &previousActions[i]);
        handlersInstalled = true;
    }
}

void endProcessWhenQuitStalls (int takeWithinMs, int endWithinMs)
{
    if (! handlersInstalled)
        return;
    takeLimitMs = std::max (0, takeWithinMs);
    endLimitMs = std::max (takeLimitMs.load(), endWithinMs);
    static const bool started = [] {
        if (::sem_init (&watchdogWake, 0, 0) != 0)
            return false;
        // The watchdog never runs the quit handler itself: it starts with the signals blocked.
        sigset_t quitOnly, previous;
        sigemptyset (&quitOnly);
        for (int sig : quitSignals)
            sigaddset (&quitOnly, sig);
        ::pthread_sigmask (SIG_BLOCK, &quitOnly, &previous);
        try
        {
            std::thread (watchQuitRequests).detach();
        }
        catch (const std::system_error&)
        {
            ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
            return false;
        }
        ::pthread_sigmask (SIG_SETMASK, &previous, nullptr);
        return true;
    }();
    watchdogArmed = started;
}

void holdTerminationInSections()
{
    // SIGINT (Ctrl+C in a terminal) keeps what the message loop gave it.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
}

TerminationHold::TerminationHold() noexcept
{
    liveHolds.fetch_add (1);
    if (const int sig = heldSignal.load())
        endBySignal (sig);
}

TerminationHold::~TerminationHold()
{
    if (liveHolds.fetch_sub (1) == 1)
        if (const int sig = heldSignal.load())
            endBySignal (sig);
}
} // namespace corvanta
