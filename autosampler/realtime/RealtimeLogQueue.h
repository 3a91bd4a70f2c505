#pragma once

// Trace and diagnostics lines written by the audio thread, kept in fixed slots so that writing one
// never allocates or touches a file; the message thread drains them, in order, into the plugin live
// trace and the host diagnostics log. A full queue drops the newest line and counts it.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <functional>

class RealtimeLogQueue
{
public:
    enum class Target : unsigned char { liveTrace, diagnostics };

    static constexpr int capacity = 512;
    static constexpr int lineLength = 200;

    /** Audio thread (or any thread): formats with printf rules into a free slot. */
    void add (Target target, const char* format, ...)
#if defined(__GNUC__)
        __attribute__ ((format (printf, 3, 4)))
#endif
    ;

    /** Message thread: hands every queued line to `sink` in the order they were added. */
    void drain (const std::function<void (Target, const juce::String&)>& sink);

    int droppedLines() const { return dropped.load(); }

private:
    struct Slot
    {
        Target target = Target::liveTrace;
        char text[lineLength] {};
    };
    std::array<Slot, capacity> slots {};
    // Single consumer; producers are serialised by a spin lock held only for the copy.
    juce::SpinLock producerLock;
    std::atomic<int> head { 0 }, tail { 0 }, dropped { 0 };
};
