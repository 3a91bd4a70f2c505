// The engine against ALSA's null output (with-null-alsa.sh makes it the default PCM). It opens and
// closes like a device, but it is not paced: its callbacks run as fast as a core allows, so
// nothing here plays or records through it.

#include "playback/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (PlaybackOnAlsaNull, TheDefaultOutputOpensAndCloses)
{
    if (std::getenv ("CORVANTA_ALSA_NULL_DEFAULT") == nullptr)
        GTEST_SKIP() << "run through with-null-alsa.sh";

    PlaybackEngine engine;
    juce::String error;
    {
        const std::lock_guard<std::mutex> lock (engine.getDeviceMutex());
        ASSERT_TRUE (engine.openAudioDevice (error)) << error;
    }
    auto* device = engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    std::printf ("opened %s \"%s\" at %g Hz\n", device->getTypeName().toRawUTF8(), device->getName().toRawUTF8(),
                 device->getCurrentSampleRate());
    EXPECT_EQ (device->getTypeName(), "ALSA");
    {
        const std::lock_guard<std::mutex> lock (engine.getDeviceMutex());
        engine.closeAudioDevice();
    }
    EXPECT_EQ (engine.getDeviceManager().getCurrentAudioDevice(), nullptr);
}
