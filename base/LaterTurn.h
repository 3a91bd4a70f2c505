#pragma once

// Runs work on the message thread in a later pass of the message loop than the one that asks.
//
// JUCE's Linux loop runs its posted messages until the queue is empty, including the ones posted
// while it runs, and only then looks at the window system again. A chain of work where each piece
// posts the next (callAsync, or a timer due while the pass still runs) therefore runs in one pass,
// and the window neither paints nor takes input until the chain ends. Work called through here
// waits for the loop's next look at its sources: input and paints that are pending by then run
// before it, or beside it in the same pass.
//
// `call` is for the message thread, `post` for any thread. Work still queued when the GUI shuts
// down is dropped without running.

#include <functional>

namespace corvanta
{
namespace LaterTurn
{
/** Runs `f` on the message thread in a later loop pass. Call on the message thread. */
void call (std::function<void()> f);

/** Runs `f` on the message thread in the loop pass after the one that is running when it is
    posted, from any thread: a worker's result that arrives while the message thread works
    through its queue waits for the next pass instead of lengthening this one. Like callAsync,
    `f` must hold its target by a safe pointer; it is dropped unrun when the GUI shuts down. */
void post (std::function<void()> f);

/** A pass runs the work waiting for it while this time lasts (StepBudget: at least one piece);
    the rest waits for the next pass, in order. */
constexpr double defaultPassBudgetMs = 4.0;
/** Tests set it to run one piece per pass; message thread. */
void setPassBudgetMs (double ms);
} // namespace LaterTurn
} // namespace corvanta
