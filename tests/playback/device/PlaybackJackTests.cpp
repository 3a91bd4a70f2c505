// The engine against a real device: the private JACK server that with-jack-server.sh starts.
// Every wait here is for the device itself (an open, one second of recorded audio), bounded.

#include "PlaybackFixtures.h"
#include "common/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{
/** Runs the message loop until the engine's start attempt has completed (at most 10 s). */
AudioInitState waitForAttempt (PlaybackEngine& engine)
{
    for (int i = 0; i < 1000 && engine.getInitState() == AudioInitState::Initialising; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return engine.getInitState();
}

juce::String run (const juce::StringArray& command, int timeoutMs = 20000) { return corvanta::test::runCommand (command, timeoutMs); }

/** The number after `key` on the line of `text` that holds it (sox and sndfile-info layouts). */
double numberAfter (const juce::String& text, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.contains (key))
            return line.fromFirstOccurrenceOf (key, false, false).fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue();
    return -1.0;
}

struct ReadyEngine
{
    ReadyEngine()
    {
        engine.startAudioInitAsync();
        state = waitForAttempt (engine);
    }

    bool onJack()
    {
        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        return state == AudioInitState::Ready && device != nullptr && device->getTypeName() == "JACK";
    }

    PlaybackEngine engine;
    AudioInitState state = AudioInitState::Idle;
};
} // namespace

TEST (PlaybackOnJack, OpensTheServersOutputAtFortyEightKilohertz)
{
    ReadyEngine r;
    ASSERT_EQ (r.state, AudioInitState::Ready) << r.engine.getLastError();
    auto* device = r.engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    EXPECT_DOUBLE_EQ (r.engine.source.getDeviceSampleRate(), 48000.0);
}

TEST (PlaybackOnJack, RestartReopensTheOutputFromReady)
{
    ReadyEngine r;
    ASSERT_EQ (r.state, AudioInitState::Ready) << r.engine.getLastError();
    r.engine.restartAudio();
    EXPECT_EQ (r.engine.getInitState(), AudioInitState::Initialising);
    EXPECT_EQ (waitForAttempt (r.engine), AudioInitState::Ready) << r.engine.getLastError();
    EXPECT_NE (r.engine.getDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (r.engine.getInitGeneration(), 2);
}

TEST (PlaybackOnJack, ALoopedSinePreviewIsHeardWhole)
{
    ReadyEngine r;
    ASSERT_EQ (r.state, AudioInitState::Ready) << r.engine.getLastError();
    if (! r.onJack())
        GTEST_SKIP() << "the default output is not the JACK server";

    // Exactly 440 periods in the loop 0..48000, so the loop seam is seamless.
    auto sine = corvanta::test::makeSineSample (48001, 440.0, 0.5f);
    corvanta::test::setLoop (sine, 0, 48000);
    r.engine.setSample (&sine);
    r.engine.playLoopOnly();

    corvanta::test::TempFolder folder;
    const auto wav = folder.file ("out.wav");
    const auto recorder = run ({ "jack_rec", "-f", wav.getFullPathName(), "-d", "1", "Corvanta:out_1", "Corvanta:out_2" });
    r.engine.stop();
    ASSERT_TRUE (wav.existsAsFile()) << recorder;

    const auto info = run ({ "sndfile-info", wav.getFullPathName() });
    EXPECT_EQ (numberAfter (info, "Sample Rate"), 48000.0) << info;
    EXPECT_EQ (numberAfter (info, "Channels"), 2.0) << info;
    const double frames = numberAfter (info, "Frames");
    EXPECT_GE (frames, 48000.0) << info;
    EXPECT_LE (frames, 48000.0 + 2 * 256) << info;

    const auto stat = run ({ "sox", wav.getFullPathName(), "-n", "stat" });
    EXPECT_NEAR (numberAfter (stat, "RMS     amplitude"), 0.5 / std::sqrt (2.0), 0.005) << stat;

    // Rising zero crossings in the first second: one per period.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> audio (2, 48000);
    ASSERT_TRUE (reader->read (&audio, 0, 48000, 0, true, true));
    for (int c = 0; c < 2; ++c)
    {
        int rising = 0;
        const float* d = audio.getReadPointer (c);
        for (int j = 1; j < 48000; ++j)
            rising += (d[j - 1] <= 0.0f && d[j] > 0.0f) ? 1 : 0;
        // A crossing that falls between the recording's first frame and the one before is not
        // seen, so the count is 440 or one less.
        std::printf ("channel %d: %d rising zero crossings in 48000 frames; file %g frames, RMS %g\n", c, rising,
                     frames, numberAfter (stat, "RMS     amplitude"));
        EXPECT_GE (rising, 439) << "channel " << c;
        EXPECT_LE (rising, 440) << "channel " << c;
    }
}
