// Work sent to a later pass of the message loop: the window system's input gets its turn between
// two pieces of a chain, however many messages each piece posts.

#include "base/LaterTurn.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
/** A source the loop polls that is always ready, like a window connection with input waiting:
    its callback runs once in every pass of the loop. */
struct AlwaysReadySource
{
    int fds[2] = { -1, -1 };
    int passesSeen = 0;

    AlwaysReadySource()
    {
        if (pipe (fds) == 0)
        {
            const char byte = 1;
            [[maybe_unused]] const auto written = write (fds[1], &byte, 1);
            juce::LinuxEventLoop::registerFdCallback (fds[0], [this] (int) { ++passesSeen; });
        }
    }
    ~AlwaysReadySource()
    {
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        close (fds[0]);
        close (fds[1]);
    }
};
} // namespace

TEST (LaterTurn, AChainRunsOnePiecePerPassWithTheWindowsInputAndPostedMessagesInBetween)
{
    // Each piece posts a long chain of messages (each posting the next, as a landed result posts
    // its follow-ups) and sends the next piece through LaterTurn. JUCE runs the whole message
    // chain in the pass it was posted in; the next piece must come after it, in a later pass, and
    // after the other source's callback has run again. A chain cut short tells that the next
    // piece ran in the middle of it (as a short timer would).
    AlwaysReadySource input;
    ASSERT_GE (input.fds[0], 0);
    constexpr int pieces = 4, chainLength = 20000;
    int pass = 0, events = 0;
    std::vector<int> piecePass, pieceEvent, chainEndEvent, chainRan, inputSeenAtPiece;

    std::function<void (int, int)> postChain = [&] (int k, int done) {
        if (done == chainLength || (int) piecePass.size() > k + 1)
        {
            chainRan.push_back (done);
            chainEndEvent.push_back (events++);
            return;
        }
        juce::MessageManager::callAsync ([&, k, done] { postChain (k, done + 1); });
    };
    std::function<void (int)> piece = [&] (int k) {
        piecePass.push_back (pass);
        pieceEvent.push_back (events++);
        inputSeenAtPiece.push_back (input.passesSeen);
        postChain (k, 0);
        if (k + 1 < pieces)
            corvanta::LaterTurn::call ([&, k] { piece (k + 1); });
    };
    corvanta::LaterTurn::call ([&] { piece (0); });

    // runDispatchLoopUntil (0) runs at most one pass of the loop.
    for (; pass < 100000 && chainEndEvent.size() < (size_t) pieces; ++pass)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);

    ASSERT_EQ (piecePass.size(), (size_t) pieces);
    ASSERT_EQ (chainEndEvent.size(), (size_t) pieces);
    EXPECT_EQ (chainRan, std::vector<int> (pieces, chainLength)) << "no piece ran in the middle of a chain";
    for (int k = 1; k < pieces; ++k)
    {
        SCOPED_TRACE ("piece " + std::to_string (k));
        EXPECT_GT (pieceEvent[(size_t) k], chainEndEvent[(size_t) k - 1]) << "the previous piece's messages run first";
        EXPECT_GT (piecePass[(size_t) k], piecePass[(size_t) k - 1]) << "one piece per pass";
        EXPECT_GT (inputSeenAtPiece[(size_t) k], inputSeenAtPiece[(size_t) k - 1]) << "the input is handled in between";
    }
}

TEST (LaterTurn, WorkQueuedWhileItsPassRunsWaitsForTheNextPass)
{
    // Several pieces queued in one pass run together in the next; one they queue waits again.
    std::vector<int> ran;
    int pass = 0;
    std::vector<int> passOf;
    for (int k = 0; k < 3; ++k)
        corvanta::LaterTurn::call ([&, k] {
            ran.push_back (k);
            passOf.push_back (pass);
            if (k == 0)
                corvanta::LaterTurn::call ([&] {
                    ran.push_back (9);
                    passOf.push_back (pass);
                });
        });
    for (; pass < 10000 && ran.size() < 4; ++pass)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    ASSERT_EQ (ran, (std::vector<int> { 0, 1, 2, 9 }));
    EXPECT_EQ (passOf[0], passOf[2]);
    EXPECT_GT (passOf[3], passOf[2]);
}

TEST (LaterTurn, WorkWaitingTogetherRunsWhileThePassBudgetLastsAndTheRestInOrderInTheNextPasses)
{
    // Results of many workers land together: a pass runs them while its time lasts, at least one,
    // and the rest follow in order over the next passes with the window's input in between.
    // A budget of nothing gives one piece per pass.
    AlwaysReadySource input;
    ASSERT_GE (input.fds[0], 0);
    corvanta::LaterTurn::setPassBudgetMs (0.0);
    std::vector<int> ran, passOf, inputSeen;
    int pass = 0;
    for (int k = 0; k < 4; ++k)
        corvanta::LaterTurn::call ([&, k] {
            ran.push_back (k);
            passOf.push_back (pass);
            inputSeen.push_back (input.passesSeen);
        });
    for (; pass < 10000 && ran.size() < 4; ++pass)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    corvanta::LaterTurn::setPassBudgetMs (corvanta::LaterTurn::defaultPassBudgetMs);
    ASSERT_EQ (ran, (std::vector<int> { 0, 1, 2, 3 }));
    for (size_t k = 1; k < 4; ++k)
    {
        EXPECT_GT (passOf[k], passOf[k - 1]) << "one piece per pass";
        EXPECT_GT (inputSeen[k], inputSeen[k - 1]) << "the input is handled in between";
    }
}

TEST (LaterTurn, AResultPostedFromAWorkerWhileAPassRunsWaitsForTheNextPass)
{
    // A worker's result that arrives while the message thread works through its queue does not
    // lengthen that pass: it runs in the next one.
    int pass = 0, postedInPass = -1, ranInPass = -1;
    juce::MessageManager::callAsync ([&] {
        postedInPass = pass;
        std::thread worker ([&] { corvanta::LaterTurn::post ([&] { ranInPass = pass; }); });
        worker.join();
        // The queue still holds work after the result arrived: the pass goes on with it.
        juce::MessageManager::callAsync ([] {});
    });
    for (; pass < 10000 && ranInPass < 0; ++pass)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    ASSERT_GE (postedInPass, 0);
    ASSERT_GE (ranInPass, 0) << "the posted result never ran";
    EXPECT_GT (ranInPass, postedInPass);
}
