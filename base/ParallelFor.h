#pragma once

// Runs the items of one piece of work on the machine's cores and returns when every item is done.
// The threads are the call's own: started here, joined here, holding nothing afterwards, so a
// caller that may be cancelled or torn down needs no more care than for a plain loop. An item that
// throws stops the others from starting; the first exception is rethrown to the caller.

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace corvanta
{
/** The workers a parallel step uses by default: the machine's cores, at least one. */
inline int defaultParallelWorkers()
{
    return std::max (1, (int) std::thread::hardware_concurrency());
}

/** Calls body (i) for i in 0..count-1 on up to `workers` threads (the caller's thread is one of
    them). The order in which items run is not fixed; each item must write only its own output. */
template <typename Body>
void parallelFor (int count, int workers, Body&& body)
{
    if (count <= 0)
        return;
    workers = std::clamp (workers, 1, count);
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    std::exception_ptr firstError;
    std::mutex errorLock;
    const auto work = [&]
    {
        for (int i = next++; i < count && ! failed; i = next++)
        {
            try
            {
                body (i);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> hold (errorLock);
                if (! failed.exchange (true))
                    firstError = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    threads.reserve ((size_t) workers - 1);
    for (int w = 1; w < workers; ++w)
    {
        try
        {
            threads.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break; // the threads that started, and this one, take the rest
        }
    }
    work();
    for (auto& t : threads)
        t.join();
    if (firstError != nullptr)
        std::rethrow_exception (firstError);
}
} // namespace corvanta
