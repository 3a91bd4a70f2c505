// The Autosampler screen driving the engine: Start runs a job on the screen's settings, the engine's
// texts reach the screen's status line, progress bar and Start caption, and the finished samples go
// to the main window's hand-over.

#include "AutosampleTestSupport.h"
#include "../autosamplerscreen/ScreenTestSupport.h"

#include "autosampler/screen/AutosamplerComponent.h"

#include <atomic>

using namespace corvanta::test;

namespace
{
using screentest::click;

/** A screen over the CLAP test sine whose hand-over and start callback are recorded. */
struct RecordedScreenOverSine
{
    // With `withPlugin` false the screen still gets its layers, but layer 1 is left as TestLayers
    // sets it up. The refused-start test uses this for its case without a plugin.
    explicit RecordedScreenOverSine (bool withPlugin = true)
    {
        if (withPlugin)
            layers.layer1 = loadClap ("CorvantaTestSine");
        screen.attachAutosampleEngine (&layers, nullptr);
        screen.clockMs = [this] { return now; };
        screen.onAutosamplingStarted = [this] { ++starts; };
        // Counting the hand-overs, besides keeping the samples, lets a test notice a second
        // delivery that would otherwise just replace the first.
        screen.onSamplesReady = [this] (std::vector<SampleModel> s, bool loop, juce::String algorithm)
        {
            ++handOvers;
            samples = std::move (s);
            handedLoopMode = loop;
            handedAlgorithm = algorithm;
        };
        screen.setBounds (0, 0, 1280, 800);
    }
    // The screen holds a pointer to the layers and callbacks into this fixture. Being declared
    // after the folders and layers, it is destroyed before them.
    AutosampleTestFolders folders;
    TestLayers layers;
    AutosamplerComponent screen;
    // The screen's clock in milliseconds. It moves only when a test adds to it, as the tests do
    // with 700 before they click Start again to stop a job.
    juce::int64 now = 100000;
    int starts = 0, handOvers = 0;
    std::vector<SampleModel> samples;
    // Starts as true so that a false seen after the hand-over must have come through the callback.
    bool handedLoopMode = true;
    juce::String handedAlgorithm;

    juce::String status() const { return screen.statusLabel.getText(); }
    // False means that the whole busy lock is on. True only says that at least one of its controls
    // is enabled, which is enough to show that the lock has been lifted, as some may be disabled
    // for other reasons.
    bool anyBusyControlEnabled()
    {
        for (auto* c : screen.busyLockedControls())
            if (c->isEnabled())
                return true;
        return false;
    }
};
} // namespace

TEST (AutosamplerScreenEngine, StartRunsAJobOnTheScreenSettingsAndHandsTheSamplesOver)
{
    RecordedScreenOverSine f;
    auto& a = f.screen;
    a.noteRangeSlider.setMinAndMaxValues (60.0, 62.0, juce::sendNotificationSync);
    a.noteSpacingCombo.setSelectedId (2, juce::sendNotificationSync);
    // A sustain of 0.2 s instead of the default 4.0 s keeps the job short.
    a.sustainSlider.setValue (0.2, juce::sendNotificationSync);
    a.nameEditor.setText ("Pad", false);
    // Entry 2 is "_" here and entry 2 of the suffix combo is the MIDI number. With the name Pad,
    // note 60 therefore becomes Pad_60.wav. Neither combo sends a notification, so the request has
    // to read the controls themselves.
    a.separatorCombo.setSelectedId (2, juce::dontSendNotification);
    a.suffixCombo.setSelectedId (2, juce::dontSendNotification);
    a.velocitySlider.setValue (90.0, juce::sendNotificationSync);
    a.setLoopMode (false);

    // The request is checked before the job starts, so a control that is read wrongly fails here
    // and not later as a wrong set of samples.
    const auto request = a.buildStartRequest();
    EXPECT_EQ (request.settings.rangeStart, 60);
    EXPECT_EQ (request.settings.rangeEnd, 62);
    EXPECT_EQ (request.settings.noteStep, 2);
    EXPECT_EQ (request.settings.velocities, std::vector<int> { 90 });
    EXPECT_FALSE (request.settings.loopMode);

    // Hold the worker at its first sample until the running screen has been looked at: two short
    // notes render within the click's own turns on a fast machine.
    std::atomic<bool> looked { false };
    f.layers.onWorkerClear = [&looked] (int)
    {
        while (! looked.load())
            juce::Thread::sleep (1);
    };
    click (a.startButton);
    EXPECT_EQ (f.starts, 1) << "the main window hears of the start once";
    EXPECT_TRUE (a.offlineJobRunning.load());
    EXPECT_EQ (a.startButton.getButtonText(), "Stop");
    EXPECT_FALSE (f.anyBusyControlEnabled()) << "plugin and device controls locked while the job runs";
    // Everything about the running state has to be checked above this line. From here on the
    // worker may finish and the screen may go idle during any turn of the message loop.
    looked = true;

    ASSERT_TRUE (pumpUntil ([&] { return f.handOvers > 0; }));
    EXPECT_EQ (f.handOvers, 1);
    // The size is asserted, not just expected, because the next lines index both samples.
    ASSERT_EQ (f.samples.size(), 2u) << "notes 60 and 62 with a spacing of 2";
    EXPECT_EQ (f.samples[0].fileName, "Pad_60.wav");
    EXPECT_EQ (f.samples[1].fileName, "Pad_62.wav");
    EXPECT_FALSE (f.handedLoopMode) << "One Shot is handed over as chosen on the screen";
    EXPECT_EQ (f.status(), "Autosampling complete. Starting loop analysis...");
    EXPECT_EQ (a.progressFraction, 1.0);
    EXPECT_EQ (a.startButton.getButtonText(), "Start Autosampling");
    EXPECT_FALSE (a.offlineJobRunning.load()) << "a job that ends by itself frees the screen";
    EXPECT_TRUE (f.anyBusyControlEnabled());
}

TEST (AutosamplerScreenEngine, StopOnTheScreenCancelsTheJobAndHandsNothingOver)
{
    RecordedScreenOverSine f;
    auto& a = f.screen;
    // 36 to 96 in steps of 1 makes 61 notes, the total in the "Note 3 of 61" text awaited below.
    a.noteRangeSlider.setMinAndMaxValues (36.0, 96.0, juce::sendNotificationSync);
    a.noteSpacingCombo.setSelectedId (1, juce::sendNotificationSync);
    a.sustainSlider.setValue (0.2, juce::sendNotificationSync);
    // Hold the worker after its third sample until the job is cancelled, so the stop lands mid-job.
    f.layers.onWorkerClear = [&a] (int clears)
    {
        // The worker waits in its fourth clear, which leaves three samples done and the progress
        // text at note 3. The cancel request is what ends the wait, so the worker can leave the
        // hook and the job can report that it was cancelled.
        while (clears >= 4 && ! a.engine->isCancelRequested())
            juce::Thread::sleep (1);
    };

    click (a.startButton);
    ASSERT_TRUE (a.offlineJobRunning.load());
    ASSERT_TRUE (pumpUntil ([&] { return f.status().startsWith ("Note 3 of 61"); }));
    EXPECT_GT (a.progressFraction, 0.0);
    f.now += 700;
    // The same button now acts as Stop. The screen's flag and caption are back to idle right after
    // the click, whereas the cancelled text is waited for with the message loop running.
    click (a.startButton);
    EXPECT_FALSE (a.offlineJobRunning.load());
    EXPECT_EQ (a.startButton.getButtonText(), "Start Autosampling");
    ASSERT_TRUE (pumpUntil ([&] { return f.status() == "Autosampling cancelled."; }));
    // Read only after the cancelled text has arrived, so that a hand-over made while the job was
    // winding down would be counted.
    EXPECT_EQ (f.handOvers, 0);
    EXPECT_TRUE (f.anyBusyControlEnabled());
}

TEST (AutosamplerScreenEngine, ARefusedStartSaysWhyAndLeavesTheScreenIdle)
{
    // Each row names the setup and the exact status text expected. The hardware row loads the
    // plugin as well, so its refusal can only come from the devices.
    struct Case { const char* what; bool plugin; bool hardware; const char* status; };
    for (const Case c : { Case { "no plugin loaded", false, false, "Load an instrument plugin first." },
                          Case { "hardware without devices", true, true, "Select a valid MIDI output device." } })
    {
        SCOPED_TRACE (c.what);
        // A new fixture for each case keeps the source switch and the status text of one from
        // reaching the next.
        RecordedScreenOverSine f (c.plugin);
        if (c.hardware)
        {
            // The switch's device steps run first, one per message-loop turn.
            f.screen.selectSource (true);
            // Start is clicked only after the switch has finished, so that the refusal is about
            // the missing device and not about a switch still under way.
            pumpUntil ([&] { return ! f.screen.sourceSwitchInProgress.load(); });
        }
        click (f.screen.startButton);
        EXPECT_EQ (f.status(), c.status);
        EXPECT_EQ (f.starts, 0);
        EXPECT_FALSE (f.screen.offlineJobRunning.load());
        EXPECT_EQ (f.screen.startButton.getButtonText(), "Start Autosampling");
        EXPECT_TRUE (f.anyBusyControlEnabled());
    }

    // A screen nobody handed layers to starts the engine too, and says what is missing.
    AutosampleTestFolders folders;
    // This screen never gets attachAutosampleEngine, unlike the fixture's. The click must still
    // end in a status text and an idle screen.
    AutosamplerComponent bare;
    click (bare.startButton);
    EXPECT_EQ (bare.statusLabel.getText(), "Load an instrument plugin first.");
    EXPECT_FALSE (bare.offlineJobRunning.load());
}

TEST (AutosamplerScreenEngine, ARunningJobKeepsLearnTheToursScanAndTheQuarantineWindowAway)
{
    RecordedScreenOverSine f;
    auto& a = f.screen;
    a.noteRangeSlider.setMinAndMaxValues (36.0, 96.0, juce::sendNotificationSync);
    a.sustainSlider.setValue (0.2, juce::sendNotificationSync);
    f.layers.onWorkerClear = [&a] (int clears)
    {
        // Holds the worker in its second clear until the job is cancelled, so the job is sure to
        // be running during all the checks that follow. The spacing stays at its default of 6,
        // which makes 11 notes from 36 to 96.
        while (clears >= 2 && ! a.engine->isCancelRequested())
            juce::Thread::sleep (1);
    };
    const juce::String quarantined ("/plugins/Quarantined.vst3");
    // The entry is put straight into the list, giving the retry and restore calls below a path
    // they could act on if no job were running.
    a.pluginCatalogue->quarantineEntries.add (quarantined);

    click (a.startButton);
    ASSERT_TRUE (a.offlineJobRunning.load());
    a.startRoundRobinLearn (0);
    // A slot of -1 means that no learn has begun, so the call for slot 0 has left no trace.
    EXPECT_EQ (a.roundRobinLearn.slot, -1) << "Learn does not snapshot a plugin the job renders";
    a.scanForNewPluginsForTour();
    EXPECT_FALSE (a.pluginCatalogue->scanRunning) << "the tour's scan waits like the Scan button";
    EXPECT_FALSE (a.pluginCatalogue->retrySelectedQuarantinedPlugin (quarantined));
    EXPECT_FALSE (a.pluginCatalogue->restoreSelectedQuarantinedPlugin (quarantined));
    // The refused calls must leave the entry in place; the restore at the end of the test needs
    // it.
    EXPECT_TRUE (a.pluginCatalogue->quarantineEntries.contains (quarantined));

    f.now += 700;
    click (a.startButton);
    ASSERT_TRUE (pumpUntil ([&] { return f.status() == "Autosampling cancelled."; }));
    // The same call with the same path was refused above and succeeds now. The running job was
    // therefore the reason for the refusal, not the entry itself.
    EXPECT_TRUE (a.pluginCatalogue->restoreSelectedQuarantinedPlugin (quarantined)) << "after the job the window works again";
}

TEST (AutosamplerScreenEngine, TheJobsSettingsAreTheControlsAsTheSettingsTableReadsThem)
{
    RecordedScreenOverSine f;
    auto& a = f.screen;
    // The screen's defaults are the table's.
    {
        // Nothing on the screen has been touched yet, so these are the values a user gets by
        // pressing Start at once. The case table below changes controls from this starting point.
        const auto s = a.buildStartRequest().settings;
        EXPECT_EQ (s.rangeStart, 36);
        EXPECT_EQ (s.rangeEnd, 96);
        EXPECT_EQ (s.noteStep, 6);
        EXPECT_EQ (s.velocities, std::vector<int> { 110 });
        EXPECT_EQ (s.sustainSeconds, 4.0);
        EXPECT_TRUE (s.shortTail);
        EXPECT_EQ (s.fadeSeconds, 0.25);
        EXPECT_EQ (s.baseName, "autosample");
        EXPECT_EQ (s.separator, " ");
        EXPECT_FALSE (s.midiNumberSuffix);
        EXPECT_FALSE (s.velocityLayersEnabled);
        EXPECT_TRUE (s.loopMode);
        EXPECT_EQ (s.loopAlgorithm, "helix");
        EXPECT_TRUE (s.middleCIsC3);
        EXPECT_FALSE (s.hardwareSource);
        // The plan has one entry even though round robin is off, so code that uses it can count on
        // a first pass.
        EXPECT_EQ (s.roundRobinParamPlan.size(), 1u);
        EXPECT_FALSE (s.roundRobinActive);
        EXPECT_FALSE (s.extendedGap);
    }

    // One row of the table: `set` works a control on a new screen and `holds` checks the settings
    // built from it. The name is printed on failure, since the check itself only yields true or
    // false.
    struct Case
    {
        const char* name;
        std::function<void (AutosamplerComponent&)> set;
        std::function<bool (const AutosampleJobSettings&)> holds;
    };
    // Besides plain choices the rows cover the fallbacks: a blank name becomes "autosample", and a
    // spacing combo with nothing selected gives a step of 1. The trimmed name holds letters
    // outside ASCII, written as UTF-8 bytes, to show that only the outer spaces are removed.
    const Case cases[] = {
        { "separator _", [] (auto& c) { c.separatorCombo.setSelectedId (2, juce::dontSendNotification); },
          [] (const auto& s) { return s.separator == "_"; } },
        { "separator -", [] (auto& c) { c.separatorCombo.setSelectedId (3, juce::dontSendNotification); },
          [] (const auto& s) { return s.separator == "-"; } },
        { "suffix MIDI (60)", [] (auto& c) { c.suffixCombo.setSelectedId (2, juce::dontSendNotification); },
          [] (const auto& s) { return s.midiNumberSuffix; } },
        { "name trimmed", [] (auto& c) { c.nameEditor.setText (juce::String::fromUTF8 ("  Gr\xc3\xb6\xc3\x9f" "e \xd0\x91\xd0\xb0\xd1\x81  "), false); },
          [] (const auto& s) { return s.baseName == juce::String::fromUTF8 ("Gr\xc3\xb6\xc3\x9f" "e \xd0\x91\xd0\xb0\xd1\x81"); } },
        { "blank name", [] (auto& c) { c.nameEditor.setText ("   ", false); }, [] (const auto& s) { return s.baseName == "autosample"; } },
        { "algorithm flux", [] (auto& c) { c.loopAlgorithmCombo.setSelectedId (1, juce::sendNotificationSync); },
          [] (const auto& s) { return s.loopAlgorithm == "flux"; } },
        { "algorithm xray", [] (auto& c) { c.loopAlgorithmCombo.setSelectedId (2, juce::sendNotificationSync); },
          [] (const auto& s) { return s.loopAlgorithm == "xray"; } },
        { "middle C is C4", [] (auto& c) { c.middleCCombo.setSelectedId (2, juce::sendNotificationSync); },
          [] (const auto& s) { return ! s.middleCIsC3; } },
        { "Every with nothing selected", [] (auto& c) { c.noteSpacingCombo.setSelectedId (0, juce::dontSendNotification); },
          [] (const auto& s) { return s.noteStep == 1; } },
        { "velocity layers", [] (auto& c)
          {
              c.velocityLayersToggle.setToggleState (true, juce::sendNotificationSync);
              // The list mixes comma, semicolon and space as separators and repeats 100. The
              // result is 127, 100, 64: the order typed is kept and the second 100 is dropped.
              c.velocityListEditor.setText ("127, 100;64 100", false);
          },
          [] (const auto& s) { return s.velocityLayersEnabled && s.velocities == std::vector<int> { 127, 100, 64 }; } },
        { "one velocity from the slider", [] (auto& c) { c.velocitySlider.setValue (90.0, juce::sendNotificationSync); },
          [] (const auto& s) { return ! s.velocityLayersEnabled && s.velocities == std::vector<int> { 90 }; } },
        { "True zero", [] (auto& c) { c.trueZeroButton.triggerClick(); }, [] (const auto& s) { return ! s.shortTail; } },
        { "range thumbs", [] (auto& c) { c.noteRangeSlider.setMinAndMaxValues (48.0, 72.0, juce::sendNotificationSync); },
          [] (const auto& s) { return s.rangeStart == 48 && s.rangeEnd == 72; } },
        { "extended gap", [] (auto& c) { c.extendedGapToggle.setToggleState (true, juce::sendNotificationSync); },
          [] (const auto& s) { return s.extendedGap; } },
    };
    for (const auto& c : cases)
    {
        // Each row gets its own screen, so a control changed by one row cannot make a later one
        // pass or fail.
        RecordedScreenOverSine fresh;
        c.set (fresh.screen);
        // JUCE's triggerClick posts its click to the message loop instead of performing it at
        // once. Without this pump the True zero row would build its request before the button had
        // acted.
        screentest::pump();
        EXPECT_TRUE (c.holds (fresh.screen.buildStartRequest().settings)) << c.name;
    }
}
