/*
 * Collects threads, pools and memory in one mutex-guarded batch and lets a reaper thread join and
 * free them. A retire call queues its item under the lock, then goes through handedOver, which
 * wakes the reaper or, if none can be started, does the work on the calling thread. shutdown lets
 * the reaper empty the batch, joins it and leaves the object ready for use again.
 */
#include "editor/RetiredWorkers.h"

#include "editor/BatchSearchPrefetch.h"

#include <system_error>

namespace corvanta
{
RetiredWorkers::~RetiredWorkers()
{
    shutdown();
}

bool RetiredWorkers::ensureReaper()
{
    if (reaper.joinable())
        return true;
    try
    {
        reaper = std::thread ([this] { run(); });
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

void RetiredWorkers::retire (std::thread thread)
{
    if (! thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> guard (lock);
        queued.threads.push_back (std::move (thread));
    }
    handedOver();
}

void RetiredWorkers::retire (std::shared_ptr<BatchSearchPrefetch> pool)
{
    if (pool == nullptr)
        return;
    pool->stop();
    {
        const std::lock_guard<std::mutex> guard (lock);
        queued.pools.push_back (std::move (pool));
    }
    handedOver();
}

void RetiredWorkers::retire (std::shared_ptr<const void> memory)
{
    if (memory == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> guard (lock);
        queued.memory.push_back (std::move (memory));
    }
    handedOver();
}

void RetiredWorkers::handedOver()
{
    if (! ensureReaper())
        return reapInline(); // no thread to wait on: the one way left is to wait here
    wake.notify_all();
}

void RetiredWorkers::joinAndRelease (Handed& handed)
{
    // Joining comes first: clearing a vector that still held a joinable thread would end the
    // program.
    for (auto& thread : handed.threads)
        thread.join();
    for (auto& pool : handed.pools)
        pool->join();
    // The last reference may be this one: the pool's memory goes here, too.
    handed.threads.clear();
    handed.pools.clear();
    handed.memory.clear();
}

void RetiredWorkers::reapInline()
{
    Handed handed;
    {
        const std::lock_guard<std::mutex> guard (lock);
        handed.swap (queued);
    }
    joinAndRelease (handed);
}

void RetiredWorkers::run()
{
    Handed handed;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return quitting || ! queued.empty(); });
            // Tests the queue, not quitting, so items still queued at shutdown get another round
            // first.
            if (queued.empty())
                return; // quitting with nothing left
            // handed is empty at this point, so the swap leaves queued empty and the joins run
            // without the lock.
            handed.swap (queued);
        }
        joinAndRelease (handed);
    }
}

void RetiredWorkers::shutdown()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        quitting = true;
    }
    wake.notify_all();
    if (reaper.joinable())
        reaper.join();
    reapInline();
    const std::lock_guard<std::mutex> guard (lock);
    // Without this reset, a reaper started by a later retire would end as soon as its queue was
    // empty.
    quitting = false;
}
} // namespace corvanta
