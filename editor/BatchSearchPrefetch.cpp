#include "editor/BatchSearchPrefetch.h"

#include <chrono>

namespace corvanta
{
BatchSearchPrefetch::BatchSearchPrefetch (std::vector<FindLoopTask> tasks, int workers)
{
    slots.reserve (tasks.size());
    for (auto& t : tasks)
        slots.push_back (Slot { std::move (t) });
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
    stopping = true;
    ready.notify_all();
    for (auto& t : threads)
        t.join();
}

void BatchSearchPrefetch::run()
{
    for (size_t i = next++; i < slots.size() && ! stopping; i = next++)
    {
        LoopSearchResult result;
        bool failed = false;
        try
        {
            result = runFindLoopSearch (slots[i].task);
        }
        catch (...)
        {
            failed = true;
        }
        {
            const std::lock_guard<std::mutex> guard (lock);
            slots[i].result = result;
            slots[i].failed = failed;
            slots[i].done = true;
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
    Slot* slot = nullptr;
    for (auto& s : slots)
        if (! s.taken && sameSearch (s.task, task))
        {
            slot = &s;
            break;
        }
    if (slot == nullptr || threads.empty())
        return std::nullopt;
    slot->taken = true;
    // Short waits, so a cancel is seen at once even though nothing notifies for it.
    while (! slot->done && ! cancel.load() && ! stopping.load())
        ready.wait_for (guard, std::chrono::milliseconds (20));
    if (! slot->done || slot->failed || cancel.load())
        return std::nullopt;
    return slot->result;
}
} // namespace corvanta
