#include "playback/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

TEST (PlaybackEngineStress, RefusesToRunOffTheMessageThread)
{
    int result = -1;
    std::thread worker ([&result] { result = runPlaybackEngineStressTest(); });
    worker.join();
    EXPECT_EQ (result, 3);
}

TEST (PlaybackEngineStress, OpensTheDeviceEveryRoundOrReportsThatItCannot)
{
    const int result = runPlaybackEngineStressTest();
    EXPECT_TRUE (result == 0 || result == 4) << result;
}

TEST (PlaybackEngine, ANoDeviceStartIsAFailureNotASuccess)
{
    PlaybackEngine engine;
    juce::String error;
    {
        const std::lock_guard<std::mutex> lock (engine.getDeviceMutex());
        error = engine.openAudioDevice();
    }
    EXPECT_EQ (error.isEmpty(), engine.getDeviceManager().getCurrentAudioDevice() != nullptr);
}

TEST (PlaybackEngine, EngineCanGoWhileItsDeviceIsStillOpening)
{
    for (int i = 0; i < 3; ++i)
    {
        auto engine = std::make_unique<PlaybackEngine>();
        EXPECT_EQ (engine->startAudioInitAsync(), 0);
        const int again = engine->startAudioInitAsync(); // opening (0), ready (1) or failed and restarted (0)
        EXPECT_TRUE (again == 0 || again == 1);
        engine.reset();
    }
}

namespace
{
/** Holds an engine's device mutex on its own thread, as a driver hanging inside the device open
    does, until released. It gives up after a generous bound, so that a message thread that waits
    for the mutex fails its test instead of hanging it. */
class StalledDriver
{
public:
    explicit StalledDriver (std::mutex& deviceMutex)
        : thread ([this, &deviceMutex] {
              const std::lock_guard<std::mutex> device (deviceMutex);
              std::unique_lock<std::mutex> lock (m);
              held = true;
              cv.notify_all();
              gaveUp = ! cv.wait_for (lock, std::chrono::seconds (20), [this] { return released; });
          })
    {
        std::unique_lock<std::mutex> lock (m);
        cv.wait (lock, [this] { return held; });
    }

    ~StalledDriver() { release(); }

    /** Lets the mutex go; true when it was still held, false when the driver had given up. */
    bool release()
    {
        {
            const std::lock_guard<std::mutex> lock (m);
            released = true;
        }
        cv.notify_all();
        if (thread.joinable())
            thread.join();
        return ! gaveUp;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false, gaveUp = false;
    std::thread thread;
};
} // namespace

TEST (PlaybackEngine, AStalledDeviceOpenLeavesTheMessageThreadFree)
{
    PlaybackEngine engine;
    StalledDriver driver (engine.getDeviceMutex());

    EXPECT_EQ (engine.startAudioInitAsync(), 0);
    EXPECT_TRUE (engine.getLastError().isEmpty());
    EXPECT_EQ (engine.getDeviceState(), PlaybackEngine::deviceOpening);

    EXPECT_TRUE (driver.release()) << "the message thread waited on the device mutex";
}

TEST (PlaybackEngine, ARetryAfterATimedOutOpenDoesNotWaitForTheStalledOne)
{
    PlaybackEngine engine;
    StalledDriver driver (engine.getDeviceMutex());
    ASSERT_EQ (engine.startAudioInitAsync(), 0);

    // The watchdog needs its 4.5 seconds of message loop to declare the attempt timed out.
    for (int i = 0; i < 300 && engine.getDeviceState() == PlaybackEngine::deviceOpening; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (engine.getDeviceState(), PlaybackEngine::deviceFailed);
    EXPECT_EQ (engine.getLastError(), "Audio device did not open within 4.5 seconds.");

    EXPECT_EQ (engine.startAudioInitAsync(), 0);
    EXPECT_EQ (engine.getDeviceState(), PlaybackEngine::deviceOpening);

    EXPECT_TRUE (driver.release()) << "the retry waited for the stalled attempt";
}
