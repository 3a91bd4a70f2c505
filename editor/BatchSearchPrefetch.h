#pragma once

// The searches of a batch Find loop, planned and computed ahead on a pool of workers. The batch
// itself still walks its queue one sample at a time on the message thread (focus, status, undo, the
// result written in list order); a step whose search is the one planned ahead takes its result
// instead of searching again, so a batch over n samples costs about n / workers searches of wall
// time. The message thread only queues: it hands over sample copies (they share their audio) and
// the loop creator's settings; the workers plan each search (which reads the audio) and run it.
//
// Threads: built on the message thread; its workers read only their requests; take() runs on a
// loop job's worker. stop() only raises a flag, so the message thread may call it at any time;
// join() waits for the workers (at most one search each) and belongs on a thread that may wait:
// the editor hands a pool it lets go of to RetiredWorkers, which joins and frees it off the
// message thread. The destructor stops and joins whatever is still running.

#include "editor/LoopJobPlanning.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvanta
{
/** One search a batch asks for: a copy of the sample as it stood when the batch started. */
struct BatchSearchRequest
{
    SampleModel sample;
    int sampleIndex = -1;
    LoopCreatorSettings settings;
};

/** How a Find loop is planned and searched; replaceable so a test can watch or hold either. */
using FindLoopPlanner = std::function<FindLoopTask (const SampleModel&, int, const LoopCreatorSettings&)>;
using FindLoopSearcher = std::function<LoopSearchResult (const FindLoopTask&)>;
using FindLoopFinisher = std::function<FinishedFindLoop (SampleModel, const FindLoopTaskResult&, const LoopCreatorSettings&)>;

class BatchSearchPrefetch
{
public:
    /** Starts `workers` threads (at least one) over `requests`, taken in order. */
    BatchSearchPrefetch (std::vector<BatchSearchRequest> requests, int workers, FindLoopPlanner plan = planFindLoop,
                         FindLoopSearcher search = runFindLoopSearch);
    ~BatchSearchPrefetch();

    BatchSearchPrefetch (const BatchSearchPrefetch&) = delete;
    BatchSearchPrefetch& operator= (const BatchSearchPrefetch&) = delete;

    /** The result of a planned task that searches exactly what `task` searches (same sample
        index, audio, rate and options), waiting for it while `cancel` stays clear; none when no
        such task was planned, it failed, or `cancel` was set. Each planned result is taken once. */
    std::optional<LoopSearchResult> take (const FindLoopTask& task, const std::atomic<bool>& cancel);

    /** The workers take no further request; a search under way runs to its end. Never waits. */
    void stop();
    /** Waits for the workers to end. Not on the message thread. */
    void join();

    /** Whether two tasks search the same thing. */
    static bool sameSearch (const FindLoopTask& a, const FindLoopTask& b);

private:
    struct Slot
    {
        BatchSearchRequest request;
        FindLoopTask task;
        bool done = false, failed = false, taken = false;
        LoopSearchResult result;
    };

    void run();

    FindLoopPlanner plan;
    FindLoopSearcher search;
    std::vector<Slot> slots;
    std::atomic<size_t> next { 0 };
    std::atomic<bool> stopping { false };
    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::thread> threads;
    std::mutex joinLock;
};
} // namespace corvanta
