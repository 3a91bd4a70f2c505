// The engine against a real device: the private JACK server that with-jack-server.sh starts.
// Every wait here is for the device itself (an open, a recording), bounded, and the message loop
// turns through each as it does in the program.

#include "PlaybackFixtures.h"
#include "common/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <signal.h>

namespace
{
/** Runs the message loop until the engine's start attempt has landed, Ready or Failed (at most
    30 s). An open the watchdog has called timed out still lands, and what these tests judge is
    the output it lands with, not how soon: a busy machine may take longer than the watchdog. */
AudioInitState waitForAttempt (PlaybackEngine& engine)
{
    const auto landed = [&engine] {
        const auto state = engine.getInitState();
        return state == AudioInitState::Ready || state == AudioInitState::Failed;
    };
    for (int i = 0; i < 3000 && ! landed(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return engine.getInitState();
}

/** What the open device does for us, for failure messages. */
juce::String describe (PlaybackEngine& engine)
{
    auto* device = engine.getDeviceManager().getCurrentAudioDevice();
    if (device == nullptr)
        return "no device";
    return device->getTypeName() + " " + device->getName() + ", outputs " + device->getActiveOutputChannels().toString (2)
           + (device->isPlaying() ? ", running our callback" : ", NOT running our callback") + ", "
           + juce::String (device->getCurrentBufferSizeSamples()) + "-frame periods, "
           + juce::String (device->getXRunCount()) + " xruns";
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

/** Records `ports` into `wav` for `seconds` with jack_rec while the message loop turns (at most
    20 s). Its ring buffer holds the whole take, so a recorder thread the machine holds up loses
    nothing. Returns what jack_rec printed. */
juce::String record (const juce::File& wav, int seconds, const juce::StringArray& ports)
{
    juce::StringArray command { "jack_rec", "-f", wav.getFullPathName(), "-d", juce::String (seconds), "-B", "262144" };
    command.addArray (ports);
    juce::ChildProcess recorder;
    if (! recorder.start (command))
        return "could not start jack_rec";
    for (int i = 0; i < 2000 && recorder.isRunning(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return recorder.readAllProcessOutput();
}

/** The first frame of `d` that is not silent, or n. */
int firstSoundingFrame (const float* d, int n)
{
    int i = 0;
    while (i < n && d[i] == 0.0f)
        ++i;
    return i;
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
    // Fed from the start: JUCE may read the connections it has just made from a graph the server
    // has not switched to yet, and the engine opens again until both outputs take part.
    EXPECT_EQ (device->getActiveOutputChannels().toString (2), "11");
    EXPECT_TRUE (device->isPlaying()) << "open, yet silent: the device does not run our callback";
    EXPECT_DOUBLE_EQ (r.engine.source.getDeviceSampleRate(), 48000.0);
}

TEST (PlaybackOnJack, RestartReopensTheOutputFromReady)
{
    ReadyEngine r;
    ASSERT_EQ (r.state, AudioInitState::Ready) << r.engine.getLastError();
    r.engine.restartAudio();
    EXPECT_EQ (r.engine.getInitState(), AudioInitState::Initialising);
    EXPECT_EQ (waitForAttempt (r.engine), AudioInitState::Ready) << r.engine.getLastError();
    auto* device = r.engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getActiveOutputChannels().toString (2), "11");
    EXPECT_TRUE (device->isPlaying()) << "open, yet silent: the device does not run our callback";
    EXPECT_EQ (r.engine.getInitGeneration(), 2);
}

TEST (PlaybackOnJack, ALoopedSinePreviewIsHeardWhole)
{
    ReadyEngine r;
    ASSERT_EQ (r.state, AudioInitState::Ready) << r.engine.getLastError();
    if (! r.onJack())
        GTEST_SKIP() << "the default output is not the JACK server";

    auto* device = r.engine.getDeviceManager().getCurrentAudioDevice();
    ASSERT_EQ (device->getActiveOutputChannels().toString (2), "11") << describe (r.engine);
    ASSERT_TRUE (device->isPlaying()) << describe (r.engine);
    const int period = device->getCurrentBufferSizeSamples();

    // Exactly 440 periods in the loop 0..48000, so the loop seam is seamless.
    auto sine = corvanta::test::makeSineSample (48001, 440.0, 0.5f);
    corvanta::test::setLoop (sine, 0, 48000);
    r.engine.setSample (&sine);
    r.engine.playLoopOnly();

    // jack_rec starts taking its periods as it connects its ports, one after the other: the
    // first period or two of a channel may be silence from before its connection. One second
    // from each channel's first sound is judged, so the take is two.
    corvanta::test::TempFolder folder;
    const auto wav = folder.file ("out.wav");
    const auto recorder = record (wav, 2, { "Corvanta:out_1", "Corvanta:out_2" });
    r.engine.stop();
    ASSERT_TRUE (wav.existsAsFile()) << recorder;

    const auto info = run ({ "sndfile-info", wav.getFullPathName() });
    EXPECT_EQ (numberAfter (info, "Sample Rate"), 48000.0) << info;
    EXPECT_EQ (numberAfter (info, "Channels"), 2.0) << info;
    const double frames = numberAfter (info, "Frames");
    EXPECT_GE (frames, 2 * 48000.0) << info;
    EXPECT_LE (frames, 2 * 48000.0 + 2 * period) << info;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    ASSERT_NE (reader, nullptr);
    const int taken = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio (2, taken);
    ASSERT_TRUE (reader->read (&audio, 0, taken, 0, true, true));
    // Counted in the server's periods, not in time: the recorder takes periods from the one after
    // its connections are made, and each connection is heard from the period after the server
    // has taken it in, however late the machine runs either.
    int start = 0;
    juce::String soundFrom;
    for (int c = 0; c < 2; ++c)
    {
        const int first = firstSoundingFrame (audio.getReadPointer (c), taken);
        start = std::max (start, first);
        soundFrom << "channel " << c << " sounds from frame " << first << " of " << taken << "; ";
    }
    ASSERT_LE (start, 4 * period) << "more silence before the sound than the recorder's connecting explains: "
                                  << soundFrom << describe (r.engine) << "\n" << recorder;
    ASSERT_GE (taken - start, 48000) << soundFrom << recorder;

    const auto stat = run ({ "sox", wav.getFullPathName(), "-n", "trim", juce::String (start) + "s", "48000s", "stat" });
    EXPECT_NEAR (numberAfter (stat, "RMS     amplitude"), 0.5 / std::sqrt (2.0), 0.005) << stat;

    // One rising zero crossing per period of the sine, 109 or 110 frames apart (48000 / 440 =
    // 109.09): a block lost, repeated or played from the wrong place anywhere in the second, the
    // loop seam included, puts two crossings nearer or further apart.
    for (int c = 0; c < 2; ++c)
    {
        const float* d = audio.getReadPointer (c, start);
        int rising = 0, previous = -1, nearest = 48000, furthest = 0;
        for (int j = 1; j < 48000; ++j)
            if (d[j - 1] <= 0.0f && d[j] > 0.0f)
            {
                ++rising;
                if (previous >= 0)
                {
                    nearest = std::min (nearest, j - previous);
                    furthest = std::max (furthest, j - previous);
                }
                previous = j;
            }
        std::printf ("channel %d: sound from frame %d, %d rising zero crossings in 48000 frames, %d to %d frames apart\n",
                     c, firstSoundingFrame (audio.getReadPointer (c), taken), rising, nearest, furthest);
        // A crossing between the first judged frame and the one before is not seen: 440 or one less.
        EXPECT_GE (rising, 439) << "channel " << c;
        EXPECT_LE (rising, 440) << "channel " << c;
        EXPECT_GE (nearest, 109) << "channel " << c;
        EXPECT_LE (furthest, 110) << "channel " << c;
    }
}

TEST (PlaybackOnJack, AReconnectToAStalledServerTimesOutWhileTheWindowRuns)
{
    ReadyEngine r;
    ASSERT_EQ (r.state, AudioInitState::Ready) << r.engine.getLastError();
    if (! r.onJack())
        GTEST_SKIP() << "the default output is not the JACK server";
    const auto server = (pid_t) juce::SystemStats::getEnvironmentVariable ("CORVANTA_JACK_SERVER_PID", {}).getIntValue();
    if (server <= 0)
        GTEST_SKIP() << "no server of our own to stall";

    // The server stops answering. Should the message thread be caught in the stall, this test's
    // own loop is, so a guard lets the server go again after a generous bound and says so.
    ASSERT_EQ (::kill (server, SIGSTOP), 0);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::atomic<bool> guardLetItGo { false };
    std::thread guard ([&] {
        std::unique_lock<std::mutex> lock (m);
        if (! cv.wait_for (lock, std::chrono::seconds (30), [&] { return done; }))
            guardLetItGo = true;
        ::kill (server, SIGCONT);
    });
    const auto letGo = [&] {
        {
            const std::lock_guard<std::mutex> lock (m);
            done = true;
        }
        cv.notify_all();
        guard.join();
    };

    r.engine.restartAudio();
    // The watchdog runs on the message thread: it reports the stall only if that thread is free.
    for (int i = 0; i < 1000 && r.engine.getInitState() == AudioInitState::Initialising; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    const auto stalled = r.engine.getInitState();
    const juce::String stalledText = r.engine.getLastError();
    letGo();

    EXPECT_FALSE (guardLetItGo.load()) << "the message thread was held while the server did not answer";
    EXPECT_EQ (stalled, AudioInitState::TimedOut);
    EXPECT_EQ (stalledText, "Audio initialisation timed out (device open stalled).");
    // The server answers again: the attempt lands, one way or the other, and says which.
    const auto landed = waitForAttempt (r.engine);
    EXPECT_TRUE (landed == AudioInitState::Ready || landed == AudioInitState::Failed) << (int) landed;
    if (landed == AudioInitState::Ready)
    {
        EXPECT_TRUE (r.engine.getDeviceManager().getCurrentAudioDevice()->isPlaying()) << describe (r.engine);
    }
}
