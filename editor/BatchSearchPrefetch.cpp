#include "editor/BatchSearchPrefetch.h"

#include "base/BackgroundThread.h"

#include <chrono>
#include <system_error>

namespace corvanta
{
BatchSearchPrefetch::BatchSearchPrefetch (std::vector<BatchSearchRequest> requests, int workers, FindLoopPlanner planner,
                                          FindLoopSearcher searcher)
    : plan (std::move (planner)), search (std::move (searcher))
{
    slots.reserve (requests.size());
    for (auto& r : requests)
    {
        slots.emplace_back();
        slots.back().request = std::move (r);
    }
    const int count = std::max (1, std::min (workers, (int) slots.size()));
    for (int w = 0; w < count; ++w)
    {
        try
        {
            threads.emplace_back ([this] { run(); });
        }
        catch (const std::system_error&)
        {
            break; // fewer workers; a step whose slot never starts searches on its own
        }
    }
}

BatchSearchPrefetch::~BatchSearchPrefetch()
{
    stop();
    join();
}

void BatchSearchPrefetch::stop()
{
    stopping = true;
    ready.notify_all();
}

void BatchSearchPrefetch::join()
{
    const std::lock_guard<std::mutex> guard (joinLock);
    for (auto& t : threads)
        if (t.joinable())
            t.join();
}

void BatchSearchPrefetch::run()
{
    runThisThreadInBackground();
    for (size_t i = next++; i < slots.size() && ! stopping; i = next++)
    {
        auto& slot = slots[i];
        FindLoopTask task;
        LoopSearchResult result;
        bool failed = false;
        try
        {
            // Planning reads the audio (the active region, the Easy windows): it is part of the
            // search's work, not the message thread's.
            task = plan (slot.request.sample, slot.request.sampleIndex, slot.request.settings);
            result = search (task);
        }
        catch (...)
        {
            failed = true;
        }
        {
            const std::lock_guard<std::mutex> guard (lock);
            slot.task = std::move (task);
            slot.result = result;
            slot.failed = failed;
            slot.done = true;
        }
        ready.notify_all();
    }
}

bool BatchSearchPrefetch::sameSearch (const FindLoopTask& a, const FindLoopTask& b)
{
    const auto& x = a.options;
    const auto& y = b.options;
    return a.sampleIndex == b.sampleIndex && a.audio.sharesStorageWith (b.audio) && a.sampleRate == b.sampleRate
           && x.correlationWeight == y.correlationWeight && x.rootNote == y.rootNote && x.regionStart == y.regionStart
           && x.regionEnd == y.regionEnd && x.loopStartHint == y.loopStartHint && x.loopEndHint == y.loopEndHint
           && x.referenceLoopStart == y.referenceLoopStart && x.referencePeriod == y.referencePeriod
           && x.helixAssistPercent == y.helixAssistPercent && x.searchFraction == y.searchFraction
           && x.refineNearHint == y.refineNearHint && x.preferLongLoop == y.preferLongLoop
           && x.fitLoopToRegion == y.fitLoopToRegion && x.algorithm == y.algorithm;
}

std::optional<LoopSearchResult> BatchSearchPrefetch::take (const FindLoopTask& task, const std::atomic<bool>& cancel)
{
    std::unique_lock<std::mutex> guard (lock);
    if (threads.empty())
        return std::nullopt;
    // The slots are planned on the workers, so a step finds its slot by the sample it asked for
    // and compares the planned search once it is there.
    Slot* slot = nullptr;
    for (auto& s : slots)
        if (! s.taken && s.request.sampleIndex == task.sampleIndex && s.request.sample.audio.sharesStorageWith (task.audio))
        {
            slot = &s;
            break;
        }
    if (slot == nullptr)
        return std::nullopt;
    slot->taken = true;
    // Short waits, so a cancel is seen at once even though nothing notifies for it.
    while (! slot->done && ! cancel.load() && ! stopping.load())
        ready.wait_for (guard, std::chrono::milliseconds (20));
    if (! slot->done || slot->failed || cancel.load() || ! sameSearch (slot->task, task))
        return std::nullopt;
    return slot->result;
}
} // namespace corvanta
