#include "autosampler/realtime/RealtimeLogQueue.h"

#include <cstdio>

// Slot i starts with sequence i: free for the producer of position i. A producer that wrote
// position p publishes p + 1 (ready for the consumer); the consumer that read it hands the slot to
// position p + capacity.

RealtimeLogQueue::RealtimeLogQueue()
{
    for (std::uint64_t i = 0; i < (std::uint64_t) capacity; ++i)
        slots[(size_t) i].sequence.store (i, std::memory_order_relaxed);
}

void RealtimeLogQueue::add (Target target, const char* format, ...)
{
    auto position = enqueuePosition.load (std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;)
    {
        slot = &slots[(size_t) (position % (std::uint64_t) capacity)];
        const auto sequence = slot->sequence.load (std::memory_order_acquire);
        const auto difference = (std::int64_t) (sequence - position);
        if (difference == 0)
        {
            if (enqueuePosition.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
                break;
        }
        else if (difference < 0)
        {
            // The consumer has not freed this slot yet: the queue is full.
            dropped.fetch_add (1, std::memory_order_relaxed);
            droppedTotal.fetch_add (1, std::memory_order_relaxed);
            return;
        }
        else
        {
            position = enqueuePosition.load (std::memory_order_relaxed);
        }
    }

    slot->target = target;
    va_list args;
    va_start (args, format);
    std::vsnprintf (slot->text, sizeof (slot->text), format, args);
    va_end (args);
    slot->sequence.store (position + 1, std::memory_order_release);
}

void RealtimeLogQueue::drain (const std::function<void (Target, const juce::String&)>& sink)
{
    for (;;)
    {
        auto& slot = slots[(size_t) (dequeuePosition % (std::uint64_t) capacity)];
        if (slot.sequence.load (std::memory_order_acquire) != dequeuePosition + 1)
        {
            // Empty, or the next line is still being written. Lines that met a full queue went
            // missing after the ones above: say how many.
            if (const int lost = dropped.exchange (0); lost > 0 && sink)
                sink (Target::liveTrace, "[RT] log queue full: " + juce::String (lost) + " lines lost");
            return;
        }
        const auto target = slot.target;
        const juce::String text (juce::CharPointer_UTF8 (slot.text));
        slot.sequence.store (dequeuePosition + (std::uint64_t) capacity, std::memory_order_release);
        ++dequeuePosition;
        if (sink)
            sink (target, text);
    }
}
