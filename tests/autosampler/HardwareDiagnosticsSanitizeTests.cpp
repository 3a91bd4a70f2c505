// "Test MIDI + Audio" on its own thread: a run ended early (its owner destroyed in the middle of the
// held notes) releases the notes, the capture and its thread before anything it uses goes; the
// figures of a finished run arrive on the message thread only while the owner exists. Also built
// with AddressSanitizer and UndefinedBehaviorSanitizer.

#include "AutosampleTestSupport.h"

#include "autosampler/realtime/HardwareIoDiagnostics.h"

#include <condition_variable>

namespace
{
/** Records what the run sends and lets a test wait until a given number of messages went out. */
struct WatchedPort final : HardwareMidiPort
{
    // Guards sent, which the run's own thread appends to while the test thread waits on it or
    // copies it.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<juce::MidiMessage> sent;

    void sendMessageNow (const juce::MidiMessage& m) override
    {
        {
            // The lock ends with this inner block, before the notify, so that a woken waiter can
            // take the mutex at once instead of blocking on it again.
            const std::lock_guard<std::mutex> g (lock);
            sent.push_back (m);
        }
        changed.notify_all();
    }
    // Gives up with false after 10 s, so a run that sends too little fails the test rather than
    // hanging it. The predicate is checked before the first sleep, so messages that went out
    // earlier count too, and a spurious wake-up does no harm.
    bool waitForCount (size_t n)
    {
        std::unique_lock<std::mutex> l (lock);
        return changed.wait_for (l, std::chrono::seconds (10), [&] { return sent.size() >= n; });
    }
    // Returns a copy made under the lock: a reference could be read while the run is still
    // appending.
    std::vector<juce::MidiMessage> messages()
    {
        const std::lock_guard<std::mutex> g (lock);
        return sent;
    }
};

// Note-offs are counted for note 60 alone, because the panic sends one for each of the 128 notes
// and would swamp the figure. Of the panic, one remains: 16 held notes released plus that one give
// the 17 expected below.
int count (const std::vector<juce::MidiMessage>& messages, bool noteOn)
{
    int n = 0;
    for (const auto& m : messages)
        if (noteOn ? m.isNoteOn() : (m.isNoteOff() && m.getNoteNumber() == 60))
            ++n;
    return n;
}
} // namespace

TEST (HardwareIoDiagnostics, DestroyedWhileItsNotesAreHeldStopsCleanly)
{
    // The capture, the port and the counter stand outside the inner block, so they outlive the
    // diagnostics object whose thread and callback use them.
    AutosampleCapture capture;
    auto port = std::make_shared<WatchedPort>();
    int finished = 0;
    {
        HardwareIoDiagnostics diagnostics (capture);
        diagnostics.onFinished = [&finished] (const HardwareIoDiagnostics::Figures&) { ++finished; };
        ASSERT_EQ (diagnostics.start (port, 3, 48000.0, 512), HardwareIoDiagnostics::StartResult::started);
        // A second start must be refused while the first run is active, and must not disturb it:
        // 16 note-ons, not 32, are expected at the end.
        EXPECT_EQ (diagnostics.start (port, 3, 48000.0, 512), HardwareIoDiagnostics::StartResult::alreadyRunning);
        // The panic and the 16 note-ons have gone out: the run now holds its notes for 1.2 s.
        ASSERT_TRUE (port->waitForCount (130 + 16));
        EXPECT_TRUE (capture.captureActive.load());
    }
    // Runs the message loop after the destructor, so that a report posted before the object went
    // would be delivered now. Without it the check that finished is 0 would prove nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    const auto sent = port->messages();
    EXPECT_EQ (count (sent, true), 16);
    EXPECT_GE (count (sent, false), 16 + 1) << "every held note is released (and the panic's own note-off of 60)";
    EXPECT_FALSE (capture.captureActive.load());
    EXPECT_EQ (capture.owner.load(), (int) AutosampleCapture::none);
    EXPECT_EQ (finished, 0) << "a stopped run reports nothing";
}

TEST (HardwareIoDiagnostics, AFinishedRunReportsOnTheMessageThreadAndANewRunJoinsTheOldThread)
{
    AutosampleCapture capture;
    auto port = std::make_shared<WatchedPort>();
    HardwareIoDiagnostics diagnostics (capture);
    // With all three waits at zero a run lasts no longer than its sending, and two runs fit easily
    // into the time allowed below.
    diagnostics.panicSettleMs = diagnostics.noteHoldMs = diagnostics.releaseTailMs = 0;
    std::vector<HardwareIoDiagnostics::Figures> results;
    diagnostics.onFinished = [&] (const HardwareIoDiagnostics::Figures& f) { results.push_back (f); };

    for (int run = 1; run <= 2; ++run)
    {
        SCOPED_TRACE (run);
        ASSERT_EQ (diagnostics.start (port, 1, 44100.0, 256), HardwareIoDiagnostics::StartResult::started);
        // Waits up to 500 x 10 ms = 5 s. The loop has to dispatch messages rather than sleep,
        // since the figures are delivered on this thread.
        for (int i = 0; i < 500 && diagnostics.isRunning(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        ASSERT_FALSE (diagnostics.isRunning());
        // No further dispatching happens between the loop and this check, so the figures must have
        // been handed over by the time isRunning() turns false.
        ASSERT_EQ (results.size(), (size_t) run);
        // Nothing appends to the capture in this test, so a finished run has to cope with zero
        // samples and still report a peak of 0.
        EXPECT_EQ (results.back().capturedSamples, 0);
        EXPECT_EQ (results.back().peak, 0.0f);
    }
    // One run sends a panic of 130, 16 note-ons, 16 note-offs and a closing panic of 130, which is
    // 292, so two runs make 584.
    EXPECT_EQ (port->messages().size(), 2u * (130 + 16 + 16 + 130));
}

TEST (HardwareIoDiagnostics, OneCaptureOwnerAtATime)
{
    AutosampleCapture capture;
    auto port = std::make_shared<WatchedPort>();
    {
        HardwareIoDiagnostics diagnostics (capture);
        // The test takes the capture itself, as another user of it would. The start must then fail
        // before anything goes out, not even the panic.
        ASSERT_TRUE (capture.tryAcquire (AutosampleCapture::inputCheck));
        EXPECT_EQ (diagnostics.start (port, 1, 48000.0, 512), HardwareIoDiagnostics::StartResult::captureBusy);
        EXPECT_TRUE (port->messages().empty());
        capture.release (AutosampleCapture::inputCheck);

        ASSERT_EQ (diagnostics.start (port, 1, 48000.0, 512), HardwareIoDiagnostics::StartResult::started);
        EXPECT_FALSE (capture.tryAcquire (AutosampleCapture::job)) << "a hardware job refuses while the test records";
        EXPECT_FALSE (capture.tryAcquire (AutosampleCapture::noiseFloor));
    }
    // Destroying the diagnostics in mid-run has to give the capture back, or no later job could
    // record.
    EXPECT_TRUE (capture.tryAcquire (AutosampleCapture::job));
}

TEST (HardwareIoDiagnostics, CaptureLengthAndLevelText)
{
    // The length is 2.6 s of audio plus eight blocks: 48000 x 2.6 = 124800 and 44100 x 2.6 =
    // 114660, with 4096 and 2048 samples on top.
    EXPECT_EQ (HardwareIoDiagnostics::captureLength (48000.0, 512), 124800 + 8 * 512);
    EXPECT_EQ (HardwareIoDiagnostics::captureLength (0.0, 512), 124800 + 8 * 512) << "no prepared rate: 48 kHz";
    EXPECT_EQ (HardwareIoDiagnostics::captureLength (44100.0, 256), 114660 + 8 * 256);

    struct LevelCase
    {
        float peak;
        const char* text;
    };
    // The text is 20 x log10 of the peak with a floor of -100: 1.0e-6 would be -120 and shows as
    // -100.0, as does 0, whose logarithm is not finite. 0.5 is -6.02 and shows as -6.0.
    for (const auto c : { LevelCase { 0.0f, "-100.0" }, LevelCase { 1.0e-6f, "-100.0" }, LevelCase { 1.0f, "0.0" },
                          LevelCase { 0.5f, "-6.0" }, LevelCase { 0.1f, "-20.0" } })
        EXPECT_EQ (HardwareIoDiagnostics::levelText (c.peak), c.text) << c.peak;
}
