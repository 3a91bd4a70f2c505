// The program's signal handling: SIGTERM and SIGINT reach the message thread as quit requests,
// from any thread and however many arrive before the loop looks, and taking the handling down
// gives the signals back what they had.

#include "base/ProgramSignals.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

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
