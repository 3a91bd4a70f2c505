#pragma once

// Work on the message thread cut into steps bounded by time rather than by count.
//
// What one piece costs (building a card, deleting one) depends on the piece and on how busy the
// machine is: a fixed count per step is too much on a loaded machine and too little on an idle
// one. A step takes pieces while its budget lasts and always at least one, so the work goes on
// however slow a piece is. Before each further piece it checks that the longest piece of the step
// so far still fits in what is left: a step ends close to its budget instead of one piece past it.
// Times come from the monotonic clock, so a change of the wall clock neither ends a step nor
// holds it.

#include <algorithm>
#include <chrono>

namespace corvanta
{
class StepBudget
{
public:
    /** Milliseconds on a monotonic clock. */
    using Clock = double (*)();

    static double monotonicMs() noexcept
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    explicit StepBudget (double budgetMs, Clock clock = &monotonicMs) noexcept
        : budget (budgetMs), now (clock), start (clock()), lastMark (start)
    {
    }

    /** Whether the step takes another piece: always the first; after that while the longest piece
        so far fits in the time left. Each call after the first closes the piece before it. */
    bool allowsAnotherPiece() noexcept
    {
        const double t = now();
        if (pieces > 0)
            longestPiece = std::max (longestPiece, t - lastMark);
        lastMark = t;
        if (pieces > 0 && t - start + longestPiece >= budget)
            return false;
        ++pieces;
        return true;
    }

    int piecesTaken() const noexcept { return pieces; }

private:
    double budget;
    Clock now;
    double start, lastMark;
    double longestPiece = 0.0;
    int pieces = 0;
};
} // namespace corvanta
