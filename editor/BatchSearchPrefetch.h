#pragma once

// The searches of a batch Find loop, computed ahead on a pool of workers. The batch itself still
// walks its queue one sample at a time on the message thread (focus, status, undo, the result
// written in list order); a step whose search is the one planned ahead takes its result instead
// of searching again, so a batch over n samples costs about n / workers searches of wall time.
//
// Threads: built and destroyed on the message thread; its workers read only their planned tasks
// (sample copies' shared audio and the options); take() runs on a loop job's worker. The
// destructor stops the pool and joins it, which waits for at most one search per worker.

#include "editor/LoopJobPlanning.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvanta
{
class BatchSearchPrefetch
{
public:
    /** Starts `workers` threads (at least one) over `tasks`, taken in order. */
    BatchSearchPrefetch (std::vector<FindLoopTask> tasks, int workers);
    ~BatchSearchPrefetch();

    BatchSearchPrefetch (const BatchSearchPrefetch&) = delete;
    BatchSearchPrefetch& operator= (const BatchSearchPrefetch&) = delete;

    /** The result of a planned task that searches exactly what `task` searches (same sample
        index, audio, rate and options), waiting for it while `cancel` stays clear; none when no
        such task was planned, it failed, or `cancel` was set. Each planned result is taken once. */
    std::optional<LoopSearchResult> take (const FindLoopTask& task, const std::atomic<bool>& cancel);

    /** Whether two tasks search the same thing. */
    static bool sameSearch (const FindLoopTask& a, const FindLoopTask& b);

private:
    struct Slot
    {
        FindLoopTask task;
        bool done = false, failed = false, taken = false;
        LoopSearchResult result;
    };

    void run();

    std::vector<Slot> slots;
    std::atomic<size_t> next { 0 };
    std::atomic<bool> stopping { false };
    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::thread> threads;
};
} // namespace corvanta
