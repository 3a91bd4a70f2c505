#pragma once

// Loop previews rendered off the message thread. Each card is one target: a new request of a
// target replaces the one it still has queued (newest wins), requests of cards on screen go before
// the others, and a finished render is handed to the target's delivery function on the worker,
// which posts it to the message thread. The card checks there that the result is still the one it
// wants (request generation and render inputs) before it shows it. The same workers take other
// work posted for a card's view (its waveform's first pictures), queued and replaced the same way.
//
// Threads: request, post and cancel on the message thread; the workers read only their requests
// (a shared reference to the immutable audio and the render inputs, or what posted work holds). The destructor stops and joins
// the workers; a render in progress finishes first (one render per worker at most).

#include "editor/LoopPreview.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvanta
{
class LoopPreviewRenderer
{
public:
    using Rendered = std::shared_ptr<LoopPreviewStretch>;
    /** Runs on a worker with the finished render: it may read the render (the card judges its
        seam there), then posts; it touches nothing of the message thread. */
    using Delivery = std::function<void (Rendered)>;

    /** `threads` workers (at least one), started on the first request. */
    explicit LoopPreviewRenderer (int threads);
    ~LoopPreviewRenderer();

    LoopPreviewRenderer (const LoopPreviewRenderer&) = delete;
    LoopPreviewRenderer& operator= (const LoopPreviewRenderer&) = delete;

    /** Queues the render of `inputs` from `audio` for `target`, replacing a queued request of the
        same target. `onScreen` requests are taken before the others. */
    void request (const void* target, std::shared_ptr<const juce::AudioBuffer<float>> audio, RenderedLoopStamp inputs,
                  bool onScreen, Delivery deliver);
    /** Queues `work` for `target` on the same workers, replacing a queued request of the same
        target: other work that is made for a card's view off the message thread (the waveform's
        pictures). `work` reads only what it holds, posts its own result and throws nothing. */
    void post (const void* target, bool onScreen, std::function<void()> work);
    /** Drops the queued request of `target` (its card goes away); a render already running still
        delivers, and the delivery finds the card gone. */
    void cancel (const void* target);

    /** Blocks until no request is queued or rendering; for tests and benchmarks. */
    void waitUntilIdle();
    /** Renders finished since construction (posted work not counted). */
    uint64_t renderCount() const;

private:
    struct Job
    {
        const void* target = nullptr;
        std::shared_ptr<const juce::AudioBuffer<float>> audio;
        RenderedLoopStamp inputs;
        bool onScreen = false;
        Delivery deliver;
        /** Set for posted work instead of a render. */
        std::function<void()> work;
    };

    void enqueue (Job&& job);
    static void runJob (Job& job);

    void run();
    void startWorkersLocked();

    const int threadCount;
    mutable std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<Job> queue;
    std::vector<std::thread> workers;
    int busy = 0;
    bool stopping = false;
    uint64_t finished = 0;
};
} // namespace corvanta
