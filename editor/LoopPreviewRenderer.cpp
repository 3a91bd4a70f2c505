/*
 * Runs jobs for cards on a small pool of threads that share one queue under one mutex. enqueue
 * puts a job in its place and wakes a worker; run takes the front job, releases the mutex and
 * hands the job to runJob, which renders and delivers or calls posted work. The queue and the busy
 * count together tell waitUntilIdle when nothing is left.
 */
#include "editor/LoopPreviewRenderer.h"

#include "editor/LoopPreview.h"

#include <algorithm>

namespace corvanta
{
LoopPreviewRenderer::LoopPreviewRenderer (int threads) : threadCount (std::max (1, threads)) {}

LoopPreviewRenderer::~LoopPreviewRenderer()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Set under the lock, so a worker about to wait cannot miss it; queued jobs are dropped
        // without delivery.
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    for (auto& t : workers)
        t.join();
}

void LoopPreviewRenderer::startWorkersLocked()
{
    // Called for each job, so threads that failed to start earlier are tried again.
    while ((int) workers.size() < threadCount)
    {
        try
        {
            workers.emplace_back ([this] { run(); });
        }
        catch (const std::system_error&)
        {
            break; // the workers that did start take the queue
        }
    }
}

void LoopPreviewRenderer::request (const void* target, std::shared_ptr<const juce::AudioBuffer<float>> audio,
                                   RenderedLoopStamp inputs, bool onScreen, Delivery deliver)
{
    enqueue ({ target, std::move (audio), std::move (inputs), onScreen, std::move (deliver), {} });
}

void LoopPreviewRenderer::post (const void* target, bool onScreen, std::function<void()> work)
{
    enqueue ({ target, nullptr, {}, onScreen, {}, std::move (work) });
}

void LoopPreviewRenderer::runJob (Job& job)
{
    if (job.work)
    {
        job.work();
        return;
    }
    Rendered rendered;
    try
    {
        rendered = std::make_shared<LoopPreviewStretch> (renderLoopPreviewStretch (*job.audio, job.inputs));
    }
    catch (...)
    {
        rendered.reset(); // an allocation failure leaves the card's old preview
    }
    if (rendered != nullptr)
        job.deliver (std::move (rendered));
}

void LoopPreviewRenderer::enqueue (Job&& job)
{
    const void* target = job.target;
    const bool onScreen = job.onScreen;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return;
        startWorkersLocked();
        // Renders and posted work share the target key, so either kind replaces the other.
        queue.erase (std::remove_if (queue.begin(), queue.end(), [target] (const Job& j) { return j.target == target; }),
                     queue.end());
        if (onScreen)
        {
            // After the other on-screen requests, before every off-screen one.
            auto at = std::find_if (queue.begin(), queue.end(), [] (const Job& j) { return ! j.onScreen; });
            // With A and B on screen and C off screen, an on-screen D gives A, B, D, C.
            queue.insert (at, std::move (job));
        }
        else
        {
            queue.push_back (std::move (job));
        }
    }
    wake.notify_one();
    if (workers.empty())
    {
        // No thread could start: do the work here rather than never.
        std::unique_lock<std::mutex> guard (lock);
        while (! queue.empty())
        {
            auto next = std::move (queue.front());
            queue.pop_front();
            guard.unlock();
            const bool render = ! next.work;
            runJob (next);
            guard.lock();
            if (render)
                ++finished;
        }
    }
}

void LoopPreviewRenderer::cancel (const void* target)
{
    const std::lock_guard<std::mutex> guard (lock);
    queue.erase (std::remove_if (queue.begin(), queue.end(), [target] (const Job& j) { return j.target == target; }),
                 queue.end());
    // Dropping the last queued job can make the renderer idle without a worker finishing one, so
    // waiters are woken here too.
    if (queue.empty() && busy == 0)
        idle.notify_all();
}

void LoopPreviewRenderer::run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        wake.wait (guard, [this] { return stopping || ! queue.empty(); });
        if (stopping)
            return;
        auto job = std::move (queue.front());
        queue.pop_front();
        // Raised under the same lock as the pop; otherwise waitUntilIdle could see an empty queue
        // while this job has yet to run.
        ++busy;
        guard.unlock();
        const bool render = ! job.work;
        runJob (job);
        // Lets go of the job's audio reference and captures outside the lock, before the job
        // counts as done. It also clears work, so render is read earlier.
        job = {};
        guard.lock();
        --busy;
        // A render that failed and delivered nothing counts too.
        if (render)
            ++finished;
        if (queue.empty() && busy == 0)
            idle.notify_all();
    }
}

void LoopPreviewRenderer::waitUntilIdle()
{
    std::unique_lock<std::mutex> guard (lock);
    idle.wait (guard, [this] { return stopping || (queue.empty() && busy == 0); });
}

uint64_t LoopPreviewRenderer::renderCount() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return finished;
}
} // namespace corvanta
