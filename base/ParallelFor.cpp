#include "base/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvanta
{
namespace
{
/** One call's items, shared by the caller and the helpers that join it. */
struct Batch
{
    const std::function<void (int)>* body = nullptr;
    int count = 0;
    std::atomic<int> next { 0 };
    std::atomic<int> helperSlots { 0 };   // helpers that may still join
    std::atomic<bool> failed { false };
    std::mutex lock;                      // guards finished and firstError
    std::condition_variable allDone;
    int finished = 0;
    std::exception_ptr firstError;

    /** Takes and runs items until none is left. */
    void work()
    {
        int ran = 0;
        for (int i = next++; i < count; i = next++)
        {
            if (! failed)
            {
                try
                {
                    (*body) (i);
                }
                catch (...)
                {
                    const std::lock_guard<std::mutex> hold (lock);
                    if (! failed.exchange (true))
                        firstError = std::current_exception();
                }
            }
            ++ran;
        }
        if (ran > 0)
        {
            const std::lock_guard<std::mutex> hold (lock);
            finished += ran;
            if (finished == count)
                allDone.notify_all();
        }
    }
};

class HelperPool
{
public:
    HelperPool()
    {
        const int helpers = defaultParallelWorkers() - 1;
        for (int i = 0; i < helpers; ++i)
        {
            try
            {
                threads.emplace_back ([this] { run(); });
            }
            catch (const std::system_error&)
            {
                break; // fewer helpers; the callers do the rest
            }
        }
    }

    ~HelperPool()
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            stopping = true;
        }
        wake.notify_all();
        for (auto& t : threads)
            t.join();
    }

    int helperCount() const noexcept { return (int) threads.size(); }

    void offer (const std::shared_ptr<Batch>& batch, int helpers)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            waiting.push_back (batch);
        }
        // Only as many helpers as may join are woken: waking them all for a batch of two workers
        // costs every sleeping helper a trip through the lock. A helper busy elsewhere looks at
        // the queue again before it sleeps, so a wake-up that finds nobody asleep is not lost.
        for (int i = 0; i < helpers; ++i)
            wake.notify_one();
    }

    void withdraw (const std::shared_ptr<Batch>& batch)
    {
        const std::lock_guard<std::mutex> hold (lock);
        waiting.erase (std::remove (waiting.begin(), waiting.end(), batch), waiting.end());
    }

private:
    void run()
    {
        for (;;)
        {
            std::shared_ptr<Batch> batch;
            {
                std::unique_lock<std::mutex> hold (lock);
                wake.wait (hold, [this] { return stopping || ! waiting.empty(); });
                if (stopping)
                    return;
                batch = waiting.front();
                // A batch leaves the queue once its helper slots are taken or its items are gone.
                if (--batch->helperSlots <= 0 || batch->next.load() >= batch->count)
                    waiting.pop_front();
            }
            batch->work();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Batch>> waiting;
    std::vector<std::thread> threads;
    bool stopping = false;
};

HelperPool& helperPool()
{
    static HelperPool pool;
    return pool;
}
} // namespace

int defaultParallelWorkers()
{
    return std::max (1, (int) std::thread::hardware_concurrency());
}

void parallelFor (int count, int workers, const std::function<void (int)>& body)
{
    if (count <= 0)
        return;
    workers = std::clamp (workers, 1, count);
    if (workers == 1)
    {
        for (int i = 0; i < count; ++i)
            body (i);
        return;
    }

    auto batch = std::make_shared<Batch>();
    batch->body = &body;
    batch->count = count;
    auto& pool = helperPool();
    batch->helperSlots = std::min (workers - 1, pool.helperCount());
    if (batch->helperSlots > 0)
        pool.offer (batch, batch->helperSlots);
    batch->work();
    // Every item is taken now; a helper that wakes later finds none and leaves the batch alone.
    pool.withdraw (batch);
    {
        std::unique_lock<std::mutex> hold (batch->lock);
        batch->allDone.wait (hold, [&batch] { return batch->finished == batch->count; });
    }
    if (batch->firstError != nullptr)
        std::rethrow_exception (batch->firstError);
}
} // namespace corvanta
