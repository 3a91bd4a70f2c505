#pragma once

// Runs the items of one piece of work on the machine's cores and returns when every item is done.
// The helpers are a small pool of threads made once, on first use, and kept asleep between calls:
// starting threads for every call costs little on an idle machine, but on a busy one each new
// thread waits for a core, and a call that joined its threads waited for the slowest of them.
// Here the calling thread takes items itself like the helpers do; it waits only for items a helper
// has already taken, never for a helper to wake up. An item that throws stops the others from
// starting; the first exception is rethrown to the caller.
//
// Threads: any thread may call, also from inside an item (the caller then does the work itself
// if no helper is free). The helpers touch only the items' own data and are joined at exit.

#include <functional>

namespace corvanta
{
/** The workers a parallel step uses by default: the machine's cores, at least one. */
int defaultParallelWorkers();

/** Calls body (i) for i in 0..count-1 on up to `workers` threads (the caller's thread is one of
    them). The order in which items run is not fixed; each item must write only its own output. */
void parallelFor (int count, int workers, const std::function<void (int)>& body);
} // namespace corvanta
