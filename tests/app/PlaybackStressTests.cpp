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

TEST (PlaybackEngine, AStalledDeviceOpenLeavesTheMessageThreadFree)
{
    // A driver that hangs inside the device open keeps the device mutex; a helper thread holds it
    // the same way. Starting an attempt and reading its error must not wait for that mutex. The
    // helper gives up after a generous bound so that a fault fails the test instead of hanging it.
    PlaybackEngine engine;
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false, gaveUp = false;

    std::thread stalledDriver ([&] {
        std::unique_lock<std::mutex> device (engine.getDeviceMutex());
        std::unique_lock<std::mutex> lock (m);
        held = true;
        cv.notify_all();
        gaveUp = ! cv.wait_for (lock, std::chrono::seconds (20), [&] { return released; });
    });
    {
        std::unique_lock<std::mutex> lock (m);
        cv.wait (lock, [&] { return held; });
    }

    EXPECT_EQ (engine.startAudioInitAsync(), 0);
    EXPECT_TRUE (engine.getLastError().isEmpty());
    EXPECT_EQ (engine.getDeviceState(), PlaybackEngine::deviceOpening);

    {
        const std::lock_guard<std::mutex> lock (m);
        released = true;
    }
    cv.notify_all();
    stalledDriver.join();
    EXPECT_FALSE (gaveUp) << "the message thread waited on the device mutex";
}
