#include "base/ProgramSignals.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace corvanta
{
namespace
{
constexpr int quitSignals[] = { SIGTERM, SIGINT };

// The pipe lives for the rest of the process once made: a handler running on another thread while
// the handling is taken down again may still write into it.
int quitPipe[2] = { -1, -1 };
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

// Async-signal-safe: write only, errno kept for the interrupted code. A full pipe already holds a
// request the loop has not read yet, so a failed write loses nothing.
void onQuitSignalReceived (int)
{
    const int savedErrno = errno;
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
    // The callback may take the handling down (an empty install); each call works on a copy.
    for (int i = 0; i < requests; ++i)
        if (auto callback = quitCallback)
            callback();
}

bool makeQuitPipe()
{
    if (quitPipe[0] >= 0)
        return true;
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    quitPipe[0] = fds[0];
    quitPipe[1] = fds[1];
    return true;
}
} // namespace

void installProgramSignalHandling (std::function<void()> onQuitSignal)
{
    quitCallback = std::move (onQuitSignal);

    if (! quitCallback)
    {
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
