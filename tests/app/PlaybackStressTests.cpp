#include "playback/PlaybackEngine.h"

#include <gtest/gtest.h>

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
