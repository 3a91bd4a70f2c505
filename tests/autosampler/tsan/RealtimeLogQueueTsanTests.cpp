// The audio threads' log queue under ThreadSanitizer: two device threads write lines while the
// message thread drains them, as the Autosampler screen's timer does.

#include "autosampler/realtime/RealtimeLogQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST (RealtimeLogQueueTsan, TwoWritersAndADrainShareNoUnorderedMemory)
{
    RealtimeLogQueue queue;
    constexpr int writers = 2, linesEach = 20000;
    std::atomic<int> running { writers };
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&, w]
        {
            for (int i = 0; i < linesEach; ++i)
                queue.add (RealtimeLogQueue::Target::diagnostics, "writer %d line %d", w, i);
            --running;
        });
    int received = 0;
    auto sink = [&] (RealtimeLogQueue::Target, const juce::String& line)
    {
        if (line.startsWith ("writer"))
            ++received;
    };
    while (running.load() > 0)
        queue.drain (sink);
    for (auto& t : threads)
        t.join();
    queue.drain (sink);
    EXPECT_EQ (received + queue.droppedLines(), writers * linesEach);
}
