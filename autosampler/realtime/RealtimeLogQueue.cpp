#include "autosampler/realtime/RealtimeLogQueue.h"

#include <cstdio>

void RealtimeLogQueue::add (Target target, const char* format, ...)
{
    {
        const juce::SpinLock::ScopedLockType lock (producerLock);
        const int h = head.load();
        const int next = (h + 1) % capacity;
        if (next == tail.load())
        {
            ++dropped;
            ++droppedTotal;
        }
        else
        {
            auto& slot = slots[(size_t) h];
            slot.target = target;
            va_list args;
            va_start (args, format);
            std::vsnprintf (slot.text, sizeof (slot.text), format, args);
            va_end (args);
            head = next;
        }
    }
    if (onLineAdded)
        onLineAdded();
}

void RealtimeLogQueue::drain (const std::function<void (Target, const juce::String&)>& sink)
{
    for (;;)
    {
        const int t = tail.load();
        if (t == head.load())
        {
            // Lines that met a full queue went missing after the ones above: say how many.
            if (const int lost = dropped.exchange (0); lost > 0 && sink)
                sink (Target::liveTrace, "[RT] log queue full: " + juce::String (lost) + " lines lost");
            return;
        }
        const auto& slot = slots[(size_t) t];
        const auto target = slot.target;
        const juce::String text (juce::CharPointer_UTF8 (slot.text));
        tail = (t + 1) % capacity;
        if (sink)
            sink (target, text);
    }
}
