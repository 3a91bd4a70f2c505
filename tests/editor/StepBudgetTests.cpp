// Steps of message-thread work bounded by time: how many pieces a step takes as its pieces cost
// more or less, on a clock the test moves by hand.

#include "base/StepBudget.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
double fakeNowMs = 0.0;
double fakeClock() { return fakeNowMs; }

/** Runs one step over pieces of the given costs; returns how many it took. */
int piecesOneStepTakes (double budgetMs, const std::vector<double>& costsMs)
{
    fakeNowMs = 1000.0;
    corvanta::StepBudget budget (budgetMs, &fakeClock);
    size_t next = 0;
    while (next < costsMs.size() && budget.allowsAnotherPiece())
        fakeNowMs += costsMs[next++];
    EXPECT_EQ (budget.piecesTaken(), (int) next);
    return (int) next;
}
} // namespace

TEST (StepBudget, AStepTakesPiecesWhileTheLongestSoFarStillFitsAndAlwaysOne)
{
    struct Case
    {
        const char* what;
        double budgetMs;
        std::vector<double> costsMs;
        int expected;
    };
    const Case cases[] = {
        { "cheap pieces fill the budget", 4.0, { 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5 }, 7 },
        { "one piece past the budget still runs alone", 4.0, { 30.0, 1.0, 1.0 }, 1 },
        { "a piece that would end past the budget waits", 4.0, { 1.5, 1.5, 1.5 }, 2 },
        { "a costly piece stops a step of cheap ones", 4.0, { 0.2, 2.5, 0.2, 0.2 }, 2 },
        { "no budget: one piece per step", 0.0, { 0.0, 0.0, 0.0 }, 1 },
        { "every piece when all fit", 100.0, { 1.0, 1.0, 1.0 }, 3 },
        { "nothing to do takes nothing", 4.0, {}, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (piecesOneStepTakes (c.budgetMs, c.costsMs), c.expected) << c.what;
}
