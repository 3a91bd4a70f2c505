// The program's signal handling: SIGTERM and SIGINT reach the message thread as quit requests,
// from any thread and however many arrive before the loop looks, and taking the handling down
// gives the signals back what they had. A window program whose message thread is stuck still ends
// by the signal; a helper or window program never ends inside a termination hold.

#include "base/ProgramSignals.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
bool pumpUntilQuitRequests (const int& requests, int expected)
{
    for (int i = 0; i < 500 && requests < expected; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return requests == expected;
}

struct sigaction currentAction (int sig)
{
    struct sigaction action {};
    ::sigaction (sig, nullptr, &action);
    return action;
}
} // namespace

TEST (ProgramSignals, TerminationSignalsBecomeQuitRequestsOnTheMessageThread)
{
    const auto termBefore = currentAction (SIGTERM);
    const auto intBefore = currentAction (SIGINT);

    int requests = 0;
    bool onMessageThread = true;
    corvanta::installProgramSignalHandling ([&] {
        ++requests;
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    });

    struct Case
    {
        const char* name;
        int sig;
        bool fromAnotherThread;
    };
    for (const auto& c : { Case { "SIGTERM", SIGTERM, false }, Case { "SIGINT", SIGINT, false },
                           Case { "SIGTERM sent by another thread", SIGTERM, true } })
    {
        SCOPED_TRACE (c.name);
        const int before = requests;
        if (c.fromAnotherThread)
            std::thread ([sig = c.sig] { ::kill (::getpid(), sig); }).join();
        else
            ::raise (c.sig);
        EXPECT_EQ (requests, before) << "nothing happens inside the handler";
        EXPECT_TRUE (pumpUntilQuitRequests (requests, before + 1)) << "the message loop takes the request";
    }
    EXPECT_TRUE (onMessageThread);

    // Two signals before the loop looks are two requests; installing again keeps one watch.
    corvanta::installProgramSignalHandling ([&] { ++requests; });
    const int before = requests;
    ::raise (SIGTERM);
    ::raise (SIGINT);
    EXPECT_TRUE (pumpUntilQuitRequests (requests, before + 2));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_EQ (requests, before + 2);

    // An empty install gives both signals back what they had.
    corvanta::installProgramSignalHandling ({});
    EXPECT_EQ (currentAction (SIGTERM).sa_handler, termBefore.sa_handler);
    EXPECT_EQ (currentAction (SIGINT).sa_handler, intBefore.sa_handler);
}

namespace
{
/** How a forked program ended that got a quit signal: whether it ran on after the signal until
    its hold ended, and whether the signal ended it. The child uses only calls that are safe after
    a fork of a threaded process (and, as a window program, its own signal handling). */
struct HeldEnd
{
    bool ranToTheHoldsEnd = false;
    bool endedBySignal = false;
    int signal = 0;
};

enum class Forked
{
    helper,      // the helper modes: holdTerminationInSections
    stuckWindow, // the window program, its message thread stuck where no loop runs
};

HeldEnd signalAForkedProgram (Forked kind, int sig, bool insideHold)
{
    int ready[2], release[2], report[2];
    if (::pipe (ready) != 0 || ::pipe (release) != 0 || ::pipe (report) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (kind == Forked::helper)
        {
            corvanta::holdTerminationInSections();
        }
        else
        {
            corvanta::installProgramSignalHandling ([] {});
            corvanta::endProcessWhenQuitStalls (50, 5000);
        }
        char byte = 1;
        if (insideHold)
        {
            const corvanta::TerminationHold hold;
            (void) ! ::write (ready[1], &byte, 1);
            (void) ! ::read (release[0], &byte, 1); // the signal comes while this waits
            (void) ! ::write (report[1], "h", 1);
        }
        else
        {
            (void) ! ::write (ready[1], &byte, 1);
            if (kind == Forked::helper)
                (void) ! ::read (release[0], &byte, 1);
        }
        if (kind == Forked::helper)
            ::_exit (0);
        for (;;)
            ::pause(); // stuck: the quit request is never taken
    }
    char byte = 0;
    HeldEnd end;
    if (child > 0 && ::read (ready[0], &byte, 1) == 1)
    {
        ::kill (child, sig);
        // A stuck window program is given 50 ms: past them only the hold keeps it alive.
        if (kind == Forked::stuckWindow && insideHold)
            std::this_thread::sleep_for (std::chrono::milliseconds (400));
        (void) ! ::write (release[1], &byte, 1);
        int status = 0;
        ::waitpid (child, &status, 0);
        ::close (report[1]);
        report[1] = -1;
        end.ranToTheHoldsEnd = ::read (report[0], &byte, 1) == 1;
        end.endedBySignal = WIFSIGNALED (status);
        end.signal = end.endedBySignal ? WTERMSIG (status) : 0;
    }
    for (int fd : { ready[0], ready[1], release[0], release[1], report[0], report[1] })
        if (fd >= 0)
            ::close (fd);
    return end;
}
} // namespace

TEST (ProgramSignals, AHelperEndsAtOnceOutsideAHoldAndAtTheHoldsEndInsideOne)
{
    // The helper modes: a termination request never cuts a held call (JACK's shared database)
    // off half-way, and the process still ends by the signal, as the system's default ends it.
    struct Case
    {
        const char* name;
        bool insideHold;
    };
    for (const auto& c : { Case { "in a hold", true }, Case { "outside holds", false } })
    {
        SCOPED_TRACE (c.name);
        const auto end = signalAForkedProgram (Forked::helper, SIGTERM, c.insideHold);
        EXPECT_EQ (end.ranToTheHoldsEnd, c.insideHold);
        EXPECT_TRUE (end.endedBySignal);
        EXPECT_EQ (end.signal, SIGTERM);
    }
}

TEST (ProgramSignals, AStuckWindowProgramEndsByTheSignalButNeverInsideAHold)
{
    // The window program's quit request waits for its message thread; one stuck where no loop
    // runs still ends, by the signal, and never cuts a held call (JACK's shared database) off.
    struct Case
    {
        const char* name;
        int sig;
        bool insideHold;
    };
    for (const auto& c : { Case { "SIGTERM", SIGTERM, false }, Case { "SIGINT", SIGINT, false },
                           Case { "SIGTERM in a hold", SIGTERM, true } })
    {
        SCOPED_TRACE (c.name);
        const auto end = signalAForkedProgram (Forked::stuckWindow, c.sig, c.insideHold);
        EXPECT_EQ (end.ranToTheHoldsEnd, c.insideHold);
        EXPECT_TRUE (end.endedBySignal);
        EXPECT_EQ (end.signal, c.sig);
    }
}
