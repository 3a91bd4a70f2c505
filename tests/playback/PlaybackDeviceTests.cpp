#include "playback/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <utility>
#include <vector>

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
    bool ok = false;
    {
        const std::lock_guard<std::mutex> lock (engine.getDeviceMutex());
        ok = engine.openAudioDevice (error);
    }
    EXPECT_EQ (ok, engine.getDeviceManager().getCurrentAudioDevice() != nullptr);
    EXPECT_EQ (ok, error.isEmpty()) << error;
}

TEST (PlaybackEngine, AStartAttemptEndsReadyOrFailedWithItsText)
{
    PlaybackEngine engine;
    EXPECT_EQ (engine.getInitState(), AudioInitState::Idle);
    EXPECT_EQ (engine.startAudioInitAsync(), 0);
    EXPECT_EQ (engine.getInitState(), AudioInitState::Initialising);
    EXPECT_EQ (engine.startAudioInitAsync(), 0) << "a second call while opening starts nothing";
    EXPECT_EQ (engine.getInitGeneration(), 1);

    // The completion arrives as a message once the opener is done.
    for (int i = 0; i < 1000 && engine.getInitState() == AudioInitState::Initialising; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    const auto state = engine.getInitState();
    ASSERT_TRUE (state == AudioInitState::Ready || state == AudioInitState::Failed) << (int) state;
    if (state == AudioInitState::Ready)
    {
        EXPECT_TRUE (engine.getLastError().isEmpty());
        EXPECT_EQ (engine.startAudioInitAsync(), 1);
    }
    else
    {
        EXPECT_TRUE (engine.getLastError().isNotEmpty());
        EXPECT_EQ (engine.getDeviceManager().getCurrentAudioDevice(), nullptr);
    }
}

TEST (PlaybackEngine, EngineCanGoWhileItsDeviceIsStillOpening)
{
    for (int i = 0; i < 3; ++i)
    {
        auto engine = std::make_unique<PlaybackEngine>();
        EXPECT_EQ (engine->startAudioInitAsync(), 0);
        engine.reset();
        // The gone engine's completion is delivered now and must do nothing.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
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
    EXPECT_EQ (engine.getInitState(), AudioInitState::Initialising);
    engine.restartAudio(); // ignored while the attempt is in flight
    EXPECT_EQ (engine.getInitGeneration(), 1);

    EXPECT_TRUE (driver.release()) << "the message thread waited on the device mutex";
}

TEST (PlaybackEngine, StateTableOfStartAttempts)
{
    PlaybackEngine engine;
    StalledDriver driver (engine.getDeviceMutex());

    ASSERT_EQ (engine.startAudioInitAsync(), 0);
    const auto first = engine.getInitGeneration();

    // The watchdog of the attempt in flight: timed out, with its text.
    engine.handleWatchdog (first);
    EXPECT_EQ (engine.getInitState(), AudioInitState::TimedOut);
    EXPECT_EQ (engine.getLastError(), "Audio initialisation timed out (device open stalled).");

    // The late completion of the same attempt still counts.
    engine.handleInitCompletion (first, true, {});
    EXPECT_EQ (engine.getInitState(), AudioInitState::Ready);
    EXPECT_TRUE (engine.getLastError().isEmpty());
    EXPECT_EQ (engine.startAudioInitAsync(), 1) << "ready: nothing to start";

    // restartAudio from Ready starts a new attempt ...
    engine.restartAudio();
    EXPECT_EQ (engine.getInitState(), AudioInitState::Initialising);
    const auto second = engine.getInitGeneration();
    EXPECT_EQ (second, first + 1);

    // ... which the first attempt's messages no longer touch.
    engine.handleInitCompletion (first, false, "old failure");
    engine.handleWatchdog (first);
    EXPECT_EQ (engine.getInitState(), AudioInitState::Initialising);
    EXPECT_TRUE (engine.getLastError().isEmpty());

    engine.handleInitCompletion (second, false, "Audio device initialisation failed.");
    EXPECT_EQ (engine.getInitState(), AudioInitState::Failed);
    EXPECT_EQ (engine.getLastError(), "Audio device initialisation failed.");
    engine.handleWatchdog (second); // too late: the attempt has completed
    EXPECT_EQ (engine.getInitState(), AudioInitState::Failed);

    // From Failed (and TimedOut) a plain start tries again.
    EXPECT_EQ (engine.startAudioInitAsync(), 0);
    EXPECT_EQ (engine.getInitState(), AudioInitState::Initialising);
    EXPECT_TRUE (engine.getLastError().isEmpty());
    engine.handleWatchdog (second + 1);
    EXPECT_EQ (engine.getInitState(), AudioInitState::TimedOut);
    engine.restartAudio();
    EXPECT_EQ (engine.getInitState(), AudioInitState::Initialising);
    EXPECT_EQ (engine.getInitGeneration(), second + 2);

    EXPECT_TRUE (driver.release()) << "an attempt made the message thread wait on the device mutex";
}

TEST (PlaybackEngine, EveryRowOfTheStartStateTable)
{
    // Each row drives a fresh engine (its device open held up, as a stalled driver would) into
    // the row's state, sends the event, and reads the state and the error text. The attempt's own
    // messages are sent by hand, so no row waits for the 4.5 s watchdog.
    using S = AudioInitState;
    enum class Event
    {
        start,
        restart,
        watchdog,
        watchdogOfOlderAttempt,
        completedOk,
        completedFailed,
        completionOfOlderAttempt
    };
    struct Row
    {
        S from;
        Event event;
        S to;
        const char* error;
    };
    const juce::String failed = "Audio device initialisation failed.";
    const std::vector<Row> rows {
        { S::Idle, Event::start, S::Initialising, "" },
        { S::Failed, Event::start, S::Initialising, "" },
        { S::TimedOut, Event::start, S::Initialising, "" },
        { S::Initialising, Event::start, S::Initialising, "" },
        { S::Ready, Event::start, S::Ready, "" },
        { S::Idle, Event::restart, S::Initialising, "" },
        { S::Ready, Event::restart, S::Initialising, "" },
        { S::Failed, Event::restart, S::Initialising, "" },
        { S::TimedOut, Event::restart, S::Initialising, "" },
        { S::Initialising, Event::restart, S::Initialising, "" },
        { S::Initialising, Event::watchdog, S::TimedOut, "Audio initialisation timed out (device open stalled)." },
        { S::Ready, Event::watchdog, S::Ready, "" },
        { S::Failed, Event::watchdog, S::Failed, "Audio device initialisation failed." },
        { S::Initialising, Event::completedOk, S::Ready, "" },
        { S::Initialising, Event::completedFailed, S::Failed, "Audio device initialisation failed." },
        { S::TimedOut, Event::completedOk, S::Ready, "" },
        { S::TimedOut, Event::completedFailed, S::Failed, "Audio device initialisation failed." },
        { S::Idle, Event::completionOfOlderAttempt, S::Idle, "" },
        { S::Initialising, Event::completionOfOlderAttempt, S::Initialising, "" },
        { S::Ready, Event::completionOfOlderAttempt, S::Ready, "" },
        { S::Failed, Event::completionOfOlderAttempt, S::Failed, "Audio device initialisation failed." },
        { S::TimedOut, Event::completionOfOlderAttempt, S::TimedOut, "Audio initialisation timed out (device open stalled)." },
        { S::Initialising, Event::watchdogOfOlderAttempt, S::Initialising, "" },
    };

    for (size_t n = 0; n < rows.size(); ++n)
    {
        const auto& r = rows[n];
        PlaybackEngine engine;
        StalledDriver driver (engine.getDeviceMutex());

        if (r.from != S::Idle)
        {
            // Two attempts, so that the row's state belongs to the second and the first is older.
            ASSERT_EQ (engine.startAudioInitAsync(), 0);
            engine.handleInitCompletion (engine.getInitGeneration(), false, failed);
            ASSERT_EQ (engine.startAudioInitAsync(), 0);
            const auto g = engine.getInitGeneration();
            if (r.from == S::Ready)
                engine.handleInitCompletion (g, true, {});
            else if (r.from == S::Failed)
                engine.handleInitCompletion (g, false, failed);
            else if (r.from == S::TimedOut)
                engine.handleWatchdog (g);
        }
        ASSERT_EQ (engine.getInitState(), r.from) << "row " << n;

        const auto g = engine.getInitGeneration();
        switch (r.event)
        {
            case Event::start: engine.startAudioInitAsync(); break;
            case Event::restart: engine.restartAudio(); break;
            case Event::watchdog: engine.handleWatchdog (g); break;
            case Event::watchdogOfOlderAttempt: engine.handleWatchdog (g - 1); break;
            case Event::completedOk: engine.handleInitCompletion (g, true, {}); break;
            case Event::completedFailed: engine.handleInitCompletion (g, false, failed); break;
            case Event::completionOfOlderAttempt: engine.handleInitCompletion (g - 1, true, "an old attempt's text"); break;
        }
        EXPECT_EQ (engine.getInitState(), r.to) << "row " << n;
        EXPECT_EQ (engine.getLastError(), juce::String (r.error)) << "row " << n;
        // A new attempt is a new generation; nothing else moves it.
        const bool newAttempt = r.to == S::Initialising && r.from != S::Initialising;
        EXPECT_EQ (engine.getInitGeneration(), g + (newAttempt ? 1 : 0)) << "row " << n;

        EXPECT_TRUE (driver.release()) << "row " << n << " made the message thread wait on the device mutex";
    }
}

namespace
{
/** How one open of a ScriptedOutput comes up: which of its two outputs it feeds, and whether the
    start that follows the open leaves it running the device manager's callback. JUCE's JACK
    device can land short either way: it reads the server's graph before the server has taken in
    the connections it made, and its port update stops and restarts the callback. */
struct OpenOutcome
{
    const char* outputs = "11"; // bit 0 last, as BigInteger::toString (2) prints them ("1": the first only)
    bool keepsCallback = true;
};

/** The one device of ScriptedOutputType. Every open plays the next outcome of the script (the
    last one again once the script is used up). */
class ScriptedOutput final : public juce::AudioIODevice
{
public:
    ScriptedOutput (const std::vector<OpenOutcome>& scriptToUse, std::atomic<int>& opensSoFar)
        : AudioIODevice ("Scripted out", "Scripted"), script (scriptToUse), opens (opensSoFar)
    {
    }

    ~ScriptedOutput() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "out_1", "out_2" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        // As JUCE's JACK device does, the open wakes a handler on the message thread (there, the
        // notification of the connections it makes): it must find the device opened.
        auto* mm = juce::MessageManager::getInstance();
        if (! mm->currentThreadHasLockedMessageManager())
            ++opensBesideTheMessageThread;
        auto* openingNow = &opening;
        opening = true;
        juce::MessageManager::callAsync ([openingNow, late = &handlersDuringAnOpen] {
            if (openingNow->load())
                ++*late;
        });
        const juce::ScopeGuard opened { [] { opening = false; } };

        const int n = opens++;
        outcome = script[(size_t) std::min (n, (int) script.size() - 1)];
        active.parseString (outcome.outputs, 2);
        isOpenNow = true;
        return {};
    }

    void close() override
    {
        stop();
        isOpenNow = false;
    }

    bool isOpen() override { return isOpenNow; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! isOpenNow || newCallback == callback)
            return;
        newCallback->audioDeviceAboutToStart (this);
        if (outcome.keepsCallback)
            callback = newCallback;
    }

    void stop() override
    {
        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return 256; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** Opens that ran while the message thread was free to run handlers, and handlers that ran
        during an open. Shared by every device of the test, as the notifications are. */
    static inline std::atomic<int> opensBesideTheMessageThread { 0 }, handlersDuringAnOpen { 0 };
    static inline std::atomic<bool> opening { false };

private:
    const std::vector<OpenOutcome>& script;
    std::atomic<int>& opens;
    OpenOutcome outcome;
    juce::BigInteger active;
    bool isOpenNow = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

/** A device type with the one scripted output. Installed in an engine's device manager before its
    first start, it is the only type the manager knows, so the engine opens nothing real. */
class ScriptedOutputType final : public juce::AudioIODeviceType
{
public:
    ScriptedOutputType (const std::vector<OpenOutcome>& scriptToUse, std::atomic<int>& opensSoFar)
        : AudioIODeviceType ("Scripted"), script (scriptToUse), opens (opensSoFar)
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray ("Scripted out");
    }
    int getDefaultDeviceIndex (bool forInput) const override { return forInput ? -1 : 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device != nullptr && ! asInput ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        return outputName == "Scripted out" ? new ScriptedOutput (script, opens) : nullptr;
    }

private:
    const std::vector<OpenOutcome>& script;
    std::atomic<int>& opens;
};

/** Runs the message loop until the engine's attempt has landed Ready or Failed (at most 10 s; the
    scripted opens take microseconds). */
AudioInitState waitForLanding (PlaybackEngine& engine)
{
    for (int i = 0; i < 1000; ++i)
    {
        const auto state = engine.getInitState();
        if (state == AudioInitState::Ready || state == AudioInitState::Failed)
            break;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return engine.getInitState();
}
} // namespace

TEST (PlaybackEngine, AnOpenThatLandsShortIsOpenedAgainUntilItRunsOurCallbackOnBothOutputs)
{
    const OpenOutcome whole { "11", true }, oneOutput { "01", true }, otherOutput { "10", true },
        notRunning { "11", false }, neither { "01", false };
    const int budget = PlaybackEngine::maxOutputReopens;
    struct Row
    {
        const char* what;
        std::vector<OpenOutcome> script;
        AudioInitState state;
        int opens;
        const char* outputs; // of the device the attempt landed with; "" for none
    };
    const std::vector<Row> rows {
        { "whole at once", { whole }, AudioInitState::Ready, 1, "11" },
        { "callback lost once", { notRunning, whole }, AudioInitState::Ready, 2, "11" },
        { "an output missing, then the callback lost", { oneOutput, notRunning, whole }, AudioInitState::Ready, 3, "11" },
        { "both short at once", { neither, otherOutput, whole }, AudioInitState::Ready, 3, "11" },
        { "short until the last reopen", { notRunning, oneOutput, notRunning, whole }, AudioInitState::Ready, 1 + budget, "11" },
        // A device with one output is one: it is kept once the reopens are spent.
        { "one output every time", { oneOutput }, AudioInitState::Ready, 1 + budget, "1" },
        // One that never calls us back is no output at all: a failure with its text, not Ready.
        { "callback lost every time", { notRunning }, AudioInitState::Failed, 1 + budget, "" },
        { "one output, then never called back", { oneOutput, neither }, AudioInitState::Failed, 1 + budget, "" },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        std::atomic<int> opens { 0 };
        PlaybackEngine engine;
        engine.getDeviceManager().addAudioDeviceType (std::make_unique<ScriptedOutputType> (r.script, opens));
        int landings = 0;
        engine.onInitLanded = [&landings] { ++landings; };

        ASSERT_EQ (engine.startAudioInitAsync(), 0);
        EXPECT_EQ (waitForLanding (engine), r.state) << engine.getLastError();
        EXPECT_EQ (opens.load(), r.opens);
        EXPECT_EQ (landings, 1) << "the reopens are one attempt, landing once";
        EXPECT_EQ (engine.getInitGeneration(), 1);

        auto* device = engine.getDeviceManager().getCurrentAudioDevice();
        if (r.state == AudioInitState::Ready)
        {
            EXPECT_TRUE (engine.getLastError().isEmpty()) << engine.getLastError();
            ASSERT_NE (device, nullptr);
            EXPECT_TRUE (device->isPlaying()) << "Ready, yet the device does not call us back";
            EXPECT_EQ (device->getActiveOutputChannels().toString (2), juce::String (r.outputs));
        }
        else
        {
            EXPECT_EQ (engine.getLastError(), "Audio device initialisation failed.");
            EXPECT_EQ (device, nullptr) << "a device that never calls us back is closed";
        }
    }
}

TEST (PlaybackEngine, TheDeviceOpensWhileTheMessageThreadWaitsAndHandlesWhatTheOpenWokeAfterwards)
{
    // Without the hold, JUCE's JACK device and the message thread update one device at once; here
    // every open must find the message thread held, whatever the timing.
    const std::vector<OpenOutcome> script { { "11", false }, { "11", true } };
    std::atomic<int> opens { 0 };
    ScriptedOutput::opensBesideTheMessageThread = 0;
    ScriptedOutput::handlersDuringAnOpen = 0;
    {
        PlaybackEngine engine;
        engine.getDeviceManager().addAudioDeviceType (std::make_unique<ScriptedOutputType> (script, opens));
        ASSERT_EQ (engine.startAudioInitAsync(), 0);
        ASSERT_EQ (waitForLanding (engine), AudioInitState::Ready) << engine.getLastError();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // what the last open posted
    }
    EXPECT_EQ (opens.load(), 2);
    EXPECT_EQ (ScriptedOutput::opensBesideTheMessageThread.load(), 0);
    EXPECT_EQ (ScriptedOutput::handlersDuringAnOpen.load(), 0);
}

TEST (PlaybackEngine, AnEngineGoesWhileItsOpenersWaitForTheMessageThread)
{
    // The message thread runs no loop between the starts and the end: each opener in turn finds it
    // busy, and the end lets every one of them go, the second after the first, without an open.
    const std::vector<OpenOutcome> script { { "11", true } };
    std::atomic<int> opens { 0 };
    {
        PlaybackEngine engine;
        engine.getDeviceManager().addAudioDeviceType (std::make_unique<ScriptedOutputType> (script, opens));
        ASSERT_EQ (engine.startAudioInitAsync(), 0);
        engine.handleWatchdog (engine.getInitGeneration());
        engine.restartAudio(); // a second opener, behind the first
        EXPECT_EQ (engine.getInitGeneration(), 2);
    }
    EXPECT_EQ (opens.load(), 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the gone engine's completions
}
