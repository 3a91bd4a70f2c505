#pragma once

// Trace and diagnostics lines written by the audio threads, kept in fixed slots so that writing one
// never allocates, never touches a file and never takes a lock: a bounded lock-free queue (each
// slot carries a sequence number; producers claim a slot with one compare-and-swap, the single
// consumer frees it by advancing the number). Nobody is woken: the owner's message-thread timer
// drains the lines, in order, into the plugin live trace and the host diagnostics log. A queue
// that fills all the same (the message thread stalled for thousands of lines) counts what it
// could not keep, and the drain writes that count as a line of its own where the lines went
// missing, so no line vanishes unnoticed.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>

class RealtimeLogQueue
{
public:
    enum class Target : unsigned char { liveTrace, diagnostics };

    static constexpr int capacity = 4096;
    static constexpr int lineLength = 200;

    RealtimeLogQueue();

    /** Any thread, audio threads included: formats with printf rules into a free slot. Lock-free
        and allocation-free; a full queue counts the line as lost. */
    void add (Target target, const char* format, ...)
#if defined(__GNUC__)
        __attribute__ ((format (printf, 3, 4)))
#endif
    ;

    /** Message thread (one consumer): hands every finished line to `sink` in the order the
        producers claimed their slots. A line still being written ends the drain; it goes out with
        the next one. */
    void drain (const std::function<void (Target, const juce::String&)>& sink);

    /** Lines that found the queue full since it was made. */
    int droppedLines() const { return droppedTotal.load(); }

private:
    struct Slot
    {
        std::atomic<std::uint64_t> sequence { 0 };
        Target target = Target::liveTrace;
        char text[lineLength] {};
    };
    std::array<Slot, capacity> slots {};
    std::atomic<std::uint64_t> enqueuePosition { 0 };
    std::uint64_t dequeuePosition = 0; // the consumer's own
    std::atomic<int> dropped { 0 }, droppedTotal { 0 };
};
