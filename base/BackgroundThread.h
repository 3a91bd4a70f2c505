#pragma once

// Long searches on worker threads yield the processor to the message thread.
//
// A batch runs as many searches at once as there are cores; at equal priority the scheduler gives
// the message thread only its share of a core among them, and a turn of 30 ms of work takes three
// times that on the wall clock. A worker that lowers its priority still takes every idle core.

namespace corvanta
{
/** Lowers the calling thread's scheduling priority below the message thread's (Linux: niceness
    +10 for this thread alone). Call at the start of a worker thread; harmless to repeat, and does
    nothing where the platform refuses. */
void runThisThreadInBackground() noexcept;
} // namespace corvanta
