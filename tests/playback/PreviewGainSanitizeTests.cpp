// The preview volume is written on the message thread (the window's volume slider, a loaded
// profile or session) while the audio thread renders with it. Under ThreadSanitizer a plain value
// shared this way fails the test; the level checks hold in every build.

#include "PlaybackFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        peak = std::max (peak, b.getMagnitude (ch, 0, b.getNumSamples()));
    return peak;
}
} // namespace

TEST (PreviewGain, TheVolumeWrittenWhileTheAudioThreadRendersIsTheVolumeHeard)
{
    PlaybackEngine engine;
    auto sample = corvanta::test::makeSineSample (48000, 220.0, 0.25f);
    corvanta::test::setLoop (sample, 2000, 46000);
    sample.renderedLoopBuffer = sample.audio.get();
    engine.source.prepareToPlay (256, 48000.0);
    engine.setSample (&sample);
    engine.playLoopOnly();
    ASSERT_TRUE (engine.isPlaying());

    // The audio thread: one block after another, publishing each block's peak and its number.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<float> lastPeak { 0.0f };
    std::thread audio ([&] {
        juce::AudioBuffer<float> out (2, 256);
        while (! stop.load())
        {
            engine.source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 256));
            lastPeak.store (peakOf (out));
            blocks.fetch_add (1);
        }
    });

    // The peak of a block the audio thread began after the volume was set.
    const auto peakAfterSetting = [&] (float gain) {
        engine.outputGain = gain; // as the window writes it
        const int from = blocks.load();
        while (blocks.load() < from + 2)
            std::this_thread::yield();
        return lastPeak.load();
    };

    // Slider drags: many writes while blocks render.
    for (int i = 0; i < 2000; ++i)
        engine.outputGain = (i % 2 == 0) ? 0.5f : 1.5f;

    const float unity = peakAfterSetting (1.0f);
    EXPECT_GT (unity, 0.2f);
    EXPECT_NEAR (peakAfterSetting (2.0f), 2.0f * unity, 0.05f);
    EXPECT_NEAR (peakAfterSetting (0.5f), 0.5f * unity, 0.05f);
    EXPECT_EQ (peakAfterSetting (0.0f), 0.0f) << "volume at zero is silence";
    EXPECT_NEAR (peakAfterSetting (9.0f), 4.0f * unity, 0.1f) << "the render clamps the volume at four";

    stop = true;
    audio.join();
}
