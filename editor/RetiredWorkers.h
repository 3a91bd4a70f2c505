#pragma once

// Threads and search pools the editor has let go of, joined and freed on a thread of their own,
// so the message thread never waits for a search to end: a cancelled or finished job's worker, its
// progress ticker and a batch's prefetch pool are handed over here the moment they are no longer
// wanted. shutdown() (the owner's destructor) waits for all of them: at most one search each.
// Memory let go of in bulk (a replaced sample list's audio) is released here too: handing hundreds
// of MB back to the system can hold a thread for tens of ms.
//
// Threads: retire() and shutdown() are called on the message thread; the reaper thread is started
// on the first retire() and only joins and releases what it was handed.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta
{
class BatchSearchPrefetch;

class RetiredWorkers
{
public:
    RetiredWorkers() = default;
    ~RetiredWorkers();

    RetiredWorkers (const RetiredWorkers&) = delete;
    RetiredWorkers& operator= (const RetiredWorkers&) = delete;

    /** Takes the thread (a thread that is not joinable is ignored); it is joined off this thread. */
    void retire (std::thread thread);
    /** Stops the pool's workers and takes this reference: joined and released off this thread. */
    void retire (std::shared_ptr<BatchSearchPrefetch> pool);
    /** Takes this reference (the last one, as a rule): released off this thread. */
    void retire (std::shared_ptr<const void> memory);
    /** Joins and releases everything retired so far and ends the reaper. */
    void shutdown();

private:
    void run();
    /** Starts the reaper when it is not running; false when no thread could be made. */
    bool ensureReaper();
    void reapInline();
    /** After a thread or pool was queued (outside the lock): wakes the reaper, or reaps here. */
    void handedOver();
    struct Handed
    {
        std::vector<std::thread> threads;
        std::vector<std::shared_ptr<BatchSearchPrefetch>> pools;
        std::vector<std::shared_ptr<const void>> memory;

        bool empty() const noexcept { return threads.empty() && pools.empty() && memory.empty(); }
        void swap (Handed& other) noexcept
        {
            threads.swap (other.threads);
            pools.swap (other.pools);
            memory.swap (other.memory);
        }
    };
    static void joinAndRelease (Handed& handed);

    std::mutex lock;
    std::condition_variable wake;
    bool quitting = false;
    Handed queued;
    std::thread reaper;
};
} // namespace corvanta
