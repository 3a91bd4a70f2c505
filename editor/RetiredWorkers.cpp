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
        threads.push_back (std::move (thread));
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
        pools.push_back (std::move (pool));
    }
    handedOver();
}

void RetiredWorkers::handedOver()
{
    if (! ensureReaper())
        return reapInline(); // no thread to wait on: the one way left is to wait here
    wake.notify_all();
}

void RetiredWorkers::joinAndRelease (std::vector<std::thread>& t, std::vector<std::shared_ptr<BatchSearchPrefetch>>& p)
{
    for (auto& thread : t)
        thread.join();
    for (auto& pool : p)
        pool->join();
    // The last reference may be this one: the pool's memory goes here, too.
    t.clear();
    p.clear();
}

void RetiredWorkers::reapInline()
{
    std::vector<std::thread> t;
    std::vector<std::shared_ptr<BatchSearchPrefetch>> p;
    {
        const std::lock_guard<std::mutex> guard (lock);
        t.swap (threads);
        p.swap (pools);
    }
    joinAndRelease (t, p);
}

void RetiredWorkers::run()
{
    std::vector<std::thread> t;
    std::vector<std::shared_ptr<BatchSearchPrefetch>> p;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return quitting || ! threads.empty() || ! pools.empty(); });
            if (threads.empty() && pools.empty())
                return; // quitting with nothing left
            t.swap (threads);
            p.swap (pools);
        }
        joinAndRelease (t, p);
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
    quitting = false;
}
} // namespace corvanta
