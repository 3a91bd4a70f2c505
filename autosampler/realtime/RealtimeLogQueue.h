#pragma once

// Trace and diagnostics lines written by the audio thread, kept in fixed slots so that writing one
// never allocates or touches a file; the message thread drains them, in order, into the plugin live
// trace and the host diagnostics log. Every add asks the owner to drain soon (onLineAdded), so the
// queue empties as fast as the message thread runs; a queue that fills all the same (the message
// thread stalled for thousands of lines) counts what it could not keep, and the drain writes that
// count as a line of its own where the lines went missing, so no line vanishes unnoticed.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <functional>

class RealtimeLogQueue
{
public:
    enum class Target : unsigned char { liveTrace, diagnostics };

    static constexpr int capacity = 4096;
    static constexpr int lineLength = 200;

    /** Audio thread (or any thread): formats with printf rules into a free slot. */
    void add (Target target, const char* format, ...)
#if defined(__GNUC__)
        __attribute__ ((format (printf, 3, 4)))
#endif
    ;

    /** Message thread: hands every queued line to `sink` in the order they were added. */
    void drain (const std::function<void (Target, const juce::String&)>& sink);

    /** Lines that found the queue full since it was made. */
    int droppedLines() const { return droppedTotal.load(); }

    /** Called by add (on the adding thread, after the line is in) so the owner schedules a drain;
        it must not block or allocate. Set before any thread adds. */
    std::function<void()> onLineAdded;

private:
    struct Slot
    {
        Target target = Target::liveTrace;
        char text[lineLength] {};
    };
    std::array<Slot, capacity> slots {};
    // Single consumer; producers are serialised by a spin lock held only for the copy.
    juce::SpinLock producerLock;
    std::atomic<int> head { 0 }, tail { 0 }, dropped { 0 }, droppedTotal { 0 };
};
