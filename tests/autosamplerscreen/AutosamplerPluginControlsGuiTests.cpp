// The plugin side of the Autosampler screen on the real catalogue, scan and layers (under Xvfb):
// the chooser handlers with the VST3 test synth, the busy lock, Second Layer and the layer levels,
// the format switches, Skip, quarantine, the isolated-host restart rule through the screen's timer
// on an injected clock, the profile's plugin state, and a real scan of a HOME/.vst3 folder.

#include "ScreenTestSupport.h"

#include "autosampler/screen/IsolatedHostStartPanel.h"
#include "plugins/HelperProcess.h"
#include "plugins/QuarantineWindow.h"

#include <gtest/gtest.h>

namespace
{
using screentest::pump;

// JUCE installs its forgiving X error handlers only for a standalone application; the windows
// opened here (quarantine, callout) need the program's setup.
const bool claimedStandalone = [] {
    // JUCE takes a set createInstance as the sign of a standalone application. The function itself
    // returns null, as there is no application object to create.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    // The value only gives the constant something to be initialised with. That initialisation runs
    // while the program's statics are set up, so the claim is in place before the first test opens
    // a window.
    return true;
}();

// The path comes from the build. The bundle is a folder, which is why tests that install it use
// copyDirectoryTo().
juce::File testSynthBundle() { return juce::File (CORVANTA_TEST_SYNTH_VST3); }

/** Runs the message loop until `done` (the limit only guards against a hang). */
bool pumpUntil (const std::function<bool()>& done, int limitMs = 60000)
{
    // Real time, even in tests with a manual clock, since the limit guards against a real hang.
    // The unsigned subtraction stays right when the millisecond counter wraps.
    const auto start = juce::Time::getMillisecondCounter();
    // The condition is asked before the time, so one that already holds returns without running
    // the loop. It may also do work of its own: the scan test calls the screen's timer from inside
    // it.
    while (! done())
    {
        if ((int) (juce::Time::getMillisecondCounter() - start) > limitMs)
            return false;
        pump (10);
    }
    return true;
}

// Time that moves only when the test adds to it, so that the restart waits can be checked to the
// millisecond. Sleeping does not advance it.
struct ManualClock : PluginClock
{
    juce::int64 now = 1700000000000;
    juce::int64 nowMs() override { return now; }
    void sleepMs (int) override {}
};

/** Sets an environment variable for the child processes started while it lives. */
struct ScopedEnv
{
    // Only the pointer to the name is kept, so it must outlive this object, as a literal does.
    // setenv() copies the value, so a temporary string is fine there.
    ScopedEnv (const char* n, const juce::String& value) : name (n) { ::setenv (name, value.toRawUTF8(), 1); }
    // The variable is removed, not put back to an earlier value.
    ~ScopedEnv() { ::unsetenv (name); }
    const char* name;
};

// One screen in Expert mode with its own user folders, plus the steps the plugin tests share. The
// timer is stopped, so the work that the screen does on a tick happens only when a test calls
// timerCallback(), at a point the test knows.
struct PluginScreen
{
    explicit PluginScreen (PluginClock* clock = nullptr)
    {
        // The component takes its clock from this static pointer while it is constructed. It is
        // cleared straight afterwards so that a later screen cannot pick up a clock that has gone
        // with its test.
        AutosamplerComponent::pluginClockForTesting = clock;
        screen = std::make_unique<AutosamplerComponent>();
        AutosamplerComponent::pluginClockForTesting = nullptr;
        screen->stopTimer(); // the tests drive the timer themselves
        screen->setBounds (0, 0, 1280, 800);
        // triggerClick() posts the click as a message, so the mode has changed only after the pump
        // that follows.
        screen->expertWorkflowButton.triggerClick();
        pump();
    }

    // The screen goes first, while the folders that hold its files still exist.
    ~PluginScreen() { screen.reset(); }

    /** The screen in a real top-level window (editor windows and callouts need one on screen). */
    std::unique_ptr<juce::DocumentWindow> showInWindow()
    {
        auto window = std::make_unique<juce::DocumentWindow> ("Autosampler", juce::Colours::white, 0, true);
        window->setUsingNativeTitleBar (true);
        // The window does not own its content: the screen still belongs to this struct. Tests
        // therefore take it out with clearContentComponent() before the window goes. The second
        // argument makes the window fit the screen's size.
        window->setContentNonOwned (screen.get(), true);
        window->setVisible (true);
        return window;
    }

    /** The test synth as the VST3 format describes it, added to the known list and the chooser. */
    juce::PluginDescription addTestSynth()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : screen->pluginCatalogue->formatManager.getFormats())
            if (format->getName() == "VST3")
                format->findAllTypesForFile (found, testSynthBundle().getFullPathName());
        // A googletest ASSERT can only be used in a function returning void, so the failure is
        // recorded here and an empty description returned, which keeps found[0] below from being
        // read.
        EXPECT_FALSE (found.isEmpty()) << testSynthBundle().getFullPathName();
        if (found.isEmpty())
            return {};
        screen->pluginCatalogue->knownPluginList.addType (*found[0]);
        // The chooser does not show the new entry until it is filled again from the known list.
        screen->refreshPluginChooser();
        // Returned by value, because the array that owns the description is destroyed here.
        return *found[0];
    }

    // Looks for a prefix because the item texts go on after the name with the format and sometimes
    // a badge, as in "CorvantaTestSynth (VST3) [warn]". Returns 0 when nothing fits, the id a
    // combo box uses for no selection.
    int itemIdOf (juce::ComboBox& box, const juce::String& prefix) const
    {
        for (int i = 0; i < box.getNumItems(); ++i)
            if (box.getItemText (i).startsWith (prefix))
                return box.getItemId (i);
        return 0;
    }

    // The synchronous notification runs the change handler before this returns, so callers can
    // check its effect in the next line.
    void choose (juce::ComboBox& box, int id) { box.setSelectedId (id, juce::sendNotificationSync); }
    // Counts changes of the loaded plugin, not just loads: the tests see it rise on an unload as
    // well. An unchanged value therefore means that nothing was loaded or unloaded in between.
    int loads() const { return screen->pluginLayers->pluginLoadGeneration.load(); }
    juce::String status() const { return screen->statusLabel.getText(); }

    screentest::HermeticUserFolders folders;
    std::unique_ptr<AutosamplerComponent> screen;
};
} // namespace

TEST (AutosamplerPluginControls, ChooserLoadsOnceUnloadsOnNoPluginAndLoadForcesAReload)
{
    PluginScreen s;
    auto& a = *s.screen;
    const auto synth = s.addTestSynth();
    const int id = s.itemIdOf (a.pluginChooser, "CorvantaTestSynth");
    // Id 1 is "No Plugin", so a listed plugin has at least 2, and 0 would mean that the synth is
    // missing from the chooser.
    ASSERT_GE (id, 2);

    s.choose (a.pluginChooser, id);
    ASSERT_NE (a.layer1Instance(), nullptr) << s.status();
    EXPECT_EQ (a.pluginLayers->loadedPluginIdentifier, synth.createIdentifierString());
    EXPECT_EQ (a.pathStatusLabel.getText().isEmpty(), false);

    // The chooser's change for the plugin already loaded does not load it again; Load Plugin does.
    const int afterFirst = s.loads();
    // The handler is called directly because choosing the id that is already selected would send
    // no change.
    a.pluginChooser.onChange();
    EXPECT_EQ (s.loads(), afterFirst);
    EXPECT_TRUE ((bool) a.loadPluginButton.getProperties()["corvantaSecondaryGreyVisual"]) << "the grey 'already loaded' look";
    a.loadPluginButton.triggerClick();
    pump (5);
    // Greater rather than exactly one more, since a reload may count the unload of the old
    // instance as well as the new load.
    EXPECT_GT (s.loads(), afterFirst);
    ASSERT_NE (a.layer1Instance(), nullptr);

    // "No Plugin" unloads once and leaves nothing selected.
    const int beforeUnload = s.loads();
    s.choose (a.pluginChooser, 1);
    EXPECT_EQ (a.layer1Instance(), nullptr);
    EXPECT_EQ (s.loads(), beforeUnload + 1) << "the handler must not run a second time";
    // The "No Plugin" item has id 1 but does not stay selected. Resetting the box inside its own
    // handler could call that handler again, which the exact count above rules out.
    EXPECT_EQ (a.pluginChooser.getSelectedId(), 0);
    EXPECT_TRUE (a.layer1NoPluginChosen);
    EXPECT_TRUE (a.pluginLayers->loadedPluginIdentifier.isEmpty());
}

// For each state in which a load is forbidden, a fresh screen is put into that state and the synth
// chosen. Neither an instance nor a change of the load counter may follow.
TEST (AutosamplerPluginControls, ChooserChangesThatMustNotLoad)
{
    // arrange puts the screen into the forbidding state after the synth is listed and before it is
    // chosen.
    struct Case
    {
        const char* what;
        std::function<void (AutosamplerComponent&)> arrange;
        bool clickLoadToo; // Load Plugin is not shown with the hardware source
    };
    const Case cases[] = {
        { "hardware source", [] (AutosamplerComponent& a) { a.selectSource (true); pump(); }, false },
        { "a job runs", [] (AutosamplerComponent& a) { a.offlineJobRunning = true; a.applyBusyLock(); }, true },
        { "a calibration runs", [] (AutosamplerComponent& a) { a.calibrationRunning = true; a.applyBusyLock(); }, true },
        { "a noise floor analysis runs", [] (AutosamplerComponent& a) { a.noiseFloorRunning = true; a.applyBusyLock(); }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PluginScreen s;
        auto& a = *s.screen;
        s.addTestSynth();
        const int id = s.itemIdOf (a.pluginChooser, "CorvantaTestSynth");
        ASSERT_GE (id, 2);
        c.arrange (a);
        const int before = s.loads();
        s.choose (a.pluginChooser, id);
        // Calls the handler itself, because a click on a disabled button would be dropped and
        // prove nothing about the handler's own refusal.
        if (c.clickLoadToo)
            a.loadPluginButton.onClick();
        EXPECT_EQ (a.layer1Instance(), nullptr);
        EXPECT_EQ (s.loads(), before);
        // The flags were set by hand with no worker behind them, so they are cleared before the
        // screen is destroyed and it goes down as idle.
        a.offlineJobRunning = false;
        a.calibrationRunning = false;
        a.noiseFloorRunning = false;
    }
}

TEST (AutosamplerPluginControls, BusyLockCoversThePluginControlsAndHoldsTheLoadedPlugin)
{
    PluginScreen s;
    auto& a = *s.screen;
    s.addTestSynth();
    const int id = s.itemIdOf (a.pluginChooser, "CorvantaTestSynth");
    s.choose (a.pluginChooser, id);
    ASSERT_NE (a.layer1Instance(), nullptr);
    // Kept to compare addresses later: the same pointer means the plugin was neither unloaded nor
    // replaced.
    auto* loaded = a.layer1Instance();

    // No real job runs. The flag and the call to applyBusyLock() put the controls into the state
    // they have during one.
    a.offlineJobRunning = true;
    a.applyBusyLock();
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &a.pluginChooser, &a.pluginChooserButton, &a.layer2Chooser, &a.layer2ChooserButton, &a.pluginSearchButton,
             &a.loadPluginButton, &a.showPluginUiButton, &a.secondLayerToggle, &a.layer1MixSlider, &a.scanPluginsButton,
             &a.retryQuarantinedButton, &a.quarantineSelectedButton, &a.showQuarantineButton, &a.clearQuarantineButton })
    {
        EXPECT_FALSE (c->isEnabled()) << c->getName();
        // Components store their alpha in 8 bits, so 0.55 comes back as 140 / 255 = 0.549; the
        // tolerance covers that.
        EXPECT_NEAR (c->getAlpha(), 0.55f, 0.005f);
    }
    // "No Plugin" during the job neither unloads nor leaves the chooser on it.
    s.choose (a.pluginChooser, 1);
    EXPECT_EQ (a.layer1Instance(), loaded);
    // The refusal has to restore the selection too, or the box would show something other than the
    // plugin that is still loaded.
    EXPECT_EQ (a.pluginChooser.getSelectedId(), id);
    // Scan would unload both layers.
    a.scanPluginsButton.onClick();
    EXPECT_EQ (a.layer1Instance(), loaded);
    EXPECT_FALSE (a.pluginCatalogue->scanRunning);

    a.offlineJobRunning = false;
    // The lock is worked out again from the flags, so clearing the flag alone would leave the
    // controls disabled.
    a.applyBusyLock();
    EXPECT_TRUE (a.loadPluginButton.isEnabled());
    EXPECT_FLOAT_EQ (a.pluginChooser.getAlpha(), 1.0f);
}

TEST (AutosamplerPluginControls, SecondLayerLoadsAndUnloadsLayerTwoAndTheLevelsReachTheCallback)
{
    PluginScreen s;
    auto& a = *s.screen;
    s.addTestSynth();
    s.choose (a.pluginChooser, s.itemIdOf (a.pluginChooser, "CorvantaTestSynth"));
    ASSERT_NE (a.layer1Instance(), nullptr);
    ASSERT_TRUE (a.isDualLayerSupported());

    // Setting the state silently and then calling onClick() does at once what a user's click would
    // do through a posted message.
    a.secondLayerToggle.setToggleState (true, juce::dontSendNotification);
    a.secondLayerToggle.onClick();
    EXPECT_TRUE (a.layer2Chooser.isVisible());
    const int id2 = s.itemIdOf (a.layer2Chooser, "CorvantaTestSynth");
    ASSERT_GE (id2, 2);
    // Layer 2 has its own chooser and its own item ids, so the id is looked up there and not taken
    // from layer 1.
    s.choose (a.layer2Chooser, id2);
    ASSERT_NE (a.layer2Instance(), nullptr) << s.status();
    EXPECT_TRUE (a.isDualLayerActive());

    struct Levels
    {
        double layer1, layer2;
    };
    // The pairs take in both ends, 0 and 2, and differ between the layers, so a slider wired to
    // the wrong layer would show.
    for (const auto l : { Levels { 0.0, 2.0 }, Levels { 1.25, 0.5 }, Levels { 2.0, 0.0 } })
    {
        a.layer1MixSlider.setValue (l.layer1, juce::sendNotificationSync);
        a.layer2MixSlider.setValue (l.layer2, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (a.realtime->layer1Gain.load(), (float) l.layer1);
        EXPECT_FLOAT_EQ (a.realtime->layer2Gain.load(), (float) l.layer2);
        // The layer 2 level is kept in a second place, the chooser logic, which has to stay in
        // step with the value the callback reads.
        EXPECT_FLOAT_EQ (a.pluginChooserLogic->layer2MixGain, (float) l.layer2);
    }

    // Switching the toggle off unloads layer 2 and forgets its identifier, but must leave layer 1
    // alone.
    a.secondLayerToggle.setToggleState (false, juce::dontSendNotification);
    a.secondLayerToggle.onClick();
    EXPECT_EQ (a.layer2Instance(), nullptr);
    EXPECT_TRUE (a.pluginLayers->loadedLayer2Identifier.isEmpty());
    EXPECT_NE (a.layer1Instance(), nullptr) << "layer 1 stays";
}

// Tries to switch off the last format in each of two toggle groups, then checks that what the
// second group ended with has been written to the flags file.
TEST (AutosamplerPluginControls, OneFormatStaysOnInBothGroupsAndTheScanFormatsAreSaved)
{
    PluginScreen s;
    auto& a = *s.screen;
    // Pointers to the three toggles of one group, so that the same steps can run on both.
    struct Group
    {
        const char* what;
        juce::ToggleButton *vst3, *au, *clap;
    };
    for (const auto g : { Group { "chooser filters", &a.filterVst3Toggle, &a.filterAuToggle, &a.filterClapToggle },
                          Group { "scan formats", &a.scanVst3Toggle, &a.scanAuToggle, &a.scanClapToggle } })
    {
        SCOPED_TRACE (g.what);
        // AU and CLAP go off first, which leaves VST3 as the last format on.
        g.au->setToggleState (false, juce::dontSendNotification);
        g.clap->setToggleState (false, juce::dontSendNotification);
        g.clap->onClick();
        g.vst3->setToggleState (false, juce::dontSendNotification); // the click switches it off ...
        g.vst3->onClick();
        EXPECT_TRUE (g.vst3->getToggleState()) << "... and the rule switches it back on";
        g.clap->setToggleState (true, juce::dontSendNotification);
        g.clap->onClick();
        // With CLAP on again the rule no longer holds VST3, so the same click must now succeed.
        g.vst3->setToggleState (false, juce::dontSendNotification);
        g.vst3->onClick();
        EXPECT_FALSE (g.vst3->getToggleState()) << "CLAP is still on";
    }
    const auto flags = juce::parseXML (a.pluginCatalogue->pluginHostFlagsFile);
    ASSERT_NE (flags, nullptr);
    // The defaults of -1 tell a missing attribute from a stored 0. The expected values are how the
    // loop left the scan group: VST3 off and CLAP on.
    EXPECT_EQ (flags->getIntAttribute ("scanPluginFilterVst3", -1), 0);
    EXPECT_EQ (flags->getIntAttribute ("scanPluginFilterClap", -1), 1);
    EXPECT_TRUE (a.pluginCatalogue->pluginHostFlagsFile.isAChildOf (s.folders.dataFolder()));
}

// Starts a scan whose helper hangs on the one candidate, skips it, and follows the plugin into the
// failure list, the known list and the next tick.
TEST (AutosamplerPluginControls, SkipEndsTheCurrentHelperAndKeepsThePluginListed)
{
    PluginScreen s;
    auto& a = *s.screen;
    // The fake helper takes the place of the real one, and the candidate is a plain text file with
    // a hang=1 line, so that a helper is still running when Skip is pressed.
    a.sandboxScan->helperExecutable = juce::File (CORVANTA_FAKE_SCAN_HELPER);
    auto hanging = s.folders.home().getChildFile ("Hanging.vst3");
    hanging.replaceWithText ("hang=1\n");

    // Skip with no scan does nothing.
    a.pluginCatalogue->ensureScanFailureListFile(); // as "Scan for Plugins" does first
    a.skipScanButton.onClick();
    // The path is set but no file has been written: a Skip without a scan must not record
    // anything.
    EXPECT_FALSE (a.pluginCatalogue->scanFailureListFile.existsAsFile());

    // Started with a ready candidate list, so the search for new plugins and its folders play no
    // part here.
    a.sandboxScan->startSandboxScan ({ hanging }, "Scanning new/updated plugins...");
    EXPECT_TRUE (a.sandboxScanInProgress);
    EXPECT_FALSE (a.loadPluginButton.isEnabled());
    ASSERT_TRUE (a.sandboxScan->helperIsRunning());
    EXPECT_TRUE (a.skipScanButton.isEnabled());
    EXPECT_TRUE (a.scanFormatsLabel.getText().startsWith ("Scanning 1/1: Hanging.vst3")) << a.scanFormatsLabel.getText();

    a.skipScanButton.onClick();
    EXPECT_EQ (s.status(), "Skipped scan for this plugin - it stays in the list; use Hide Plugins if you want it removed from the list.");
    EXPECT_TRUE (a.pluginCatalogue->scanFailureListFile.existsAsFile());
    EXPECT_TRUE (a.pluginCatalogue->scanFailureListFile.isAChildOf (s.folders.dataFolder()));
    const auto listed = a.pluginCatalogue->knownPluginList.getTypeForFile (hanging.getFullPathName());
    // The description is dereferenced in the next check, so the plugin missing from the list has
    // to end the test here.
    ASSERT_NE (listed, nullptr);
    // The skipped plugin stays listed, but with a reason that tells a skip by the user from other
    // marks.
    EXPECT_EQ (a.pluginCatalogue->getPluginStabilityReason (*listed), "manually-skipped-scan");

    // The next tick finds no candidate left and ends the scan.
    a.timerCallback();
    EXPECT_FALSE (a.sandboxScanInProgress);
    EXPECT_TRUE (s.status().startsWith ("Plugin scan complete: ")) << s.status();
    EXPECT_FALSE (a.skipScanButton.isVisible());
}

TEST (AutosamplerPluginControls, QuarantineWindowOpensOnceAndClearEmptiesTheSavedList)
{
    PluginScreen s;
    auto& a = *s.screen;
    // Added in memory and then saved, so that the clear further down has both the list and its
    // file to empty.
    a.pluginCatalogue->quarantineEntries.add ("/plugins/Broken.vst3 | Hide plugins dialog");
    a.pluginCatalogue->saveQuarantineList();

    a.showQuarantineButton.onClick();
    ASSERT_NE (a.quarantineWindow, nullptr);
    auto* window = a.quarantineWindow.get();
    // The content's own entry list is needed to check that an open window follows the clear, so
    // the cast has to succeed first.
    auto* content = dynamic_cast<QuarantineListContent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->entries.size(), 1);
    pump (50);
    screentest::snapshot (*window, "autosampler-quarantine-window");

    a.showQuarantineButton.onClick();
    // The same address shows that the second click did not replace the window.
    EXPECT_EQ (a.quarantineWindow.get(), window) << "one window, brought to the front";

    a.clearQuarantineButton.onClick();
    EXPECT_TRUE (a.pluginCatalogue->quarantineEntries.isEmpty());
    EXPECT_TRUE (a.pluginCatalogue->quarantineListFile.loadFileAsString().trim().isEmpty());
    EXPECT_EQ (a.scanFormatsLabel.getText(), "Quarantine cleared.");
    EXPECT_EQ (content->entries.size(), 0) << "the open window follows";

    window->closeButtonPressed();
    // Messages are delivered before the pointer is checked, so a window that is removed by a
    // posted message, and not inside its own callback, counts as closed.
    pump (5);
    EXPECT_EQ (a.quarantineWindow, nullptr);
}

TEST (AutosamplerPluginControls, TheTimerRestartsTheIsolatedHostThreeTimesThenRepeatsTheGiveUp)
{
    // The clock is declared before the screen that holds a pointer to it, so it is destroyed after
    // it.
    ManualClock clock;
    PluginScreen s (&clock);
    auto& a = *s.screen;
    auto behaviour = s.folders.home().getChildFile ("host-behaviour.txt");
    // The fake host is told to report a failure with the reason "boom" and to exit, and that
    // reason must come back in the status lines below.
    behaviour.replaceWithText ("state=fail\nreason=boom\nexit=1\n");
    ScopedEnv env ("CORVANTA_FAKE_HOST_BEHAVIOUR", behaviour.getFullPathName());
    // The entry requires the isolated host for this plugin, so there is no falling back to loading
    // it in this process when the host fails.
    a.pluginCatalogue->addToIsolatedHostList ("require:CorvantaTestSynth|");
    a.pluginLayers->isolatedHost.helperExecutable = juce::File (CORVANTA_FAKE_RUNTIME_HOST);
    s.addTestSynth();
    s.choose (a.pluginChooser, s.itemIdOf (a.pluginChooser, "CorvantaTestSynth"));
    ASSERT_TRUE (a.pluginLayers->isolationFallbackBlocked.load()) << s.status();
    // A host start ends some time after it is begun and its result arrives through the message
    // loop, so each check has to wait for the end of the attempt first.
    const auto startEnded = [&] { return pumpUntil ([&] { return ! a.pluginLayers->isIsolatedHostStarting(); }, 20000); };
    ASSERT_TRUE (startEnded());

    struct Step
    {
        juce::int64 advanceMs;
        const char* status; // nullptr: the line stays as it was
    };
    // The first retry is due at once. The next two follow 2000 ms apart, which is why nothing
    // happens at 1999 and one more millisecond is enough. After the third failure the give-up line
    // is repeated every 2500 ms, with 2499 again too early.
    const Step steps[] = {
        { 0, "Isolated host restart attempt 1 failed (boom). Retrying..." },
        { 1999, nullptr },
        { 1, "Isolated host restart attempt 2 failed (boom). Retrying..." },
        { 2000, "Isolated host restart failed (boom). Please reload plugin." },
        { 2499, nullptr },
        { 1, "Isolated host failed repeatedly. Please reload plugin." },
        { 2499, nullptr },
        { 1, "Isolated host failed repeatedly. Please reload plugin." },
    };
    for (const auto& step : steps)
    {
        clock.now += step.advanceMs;
        // The marker shows whether the tick wrote anything: it must still be there for the steps
        // with no expected status.
        a.statusLabel.setText ("-", juce::dontSendNotification);
        a.timerCallback();
        ASSERT_TRUE (startEnded());
        SCOPED_TRACE (step.advanceMs);
        EXPECT_EQ (s.status(), step.status != nullptr ? juce::String (step.status) : juce::String ("-"));
    }
    EXPECT_FALSE (a.pluginLayers->pluginReady.load());

    // A reload starts the budget afresh.
    a.loadPluginButton.triggerClick();
    pump (5);
    ASSERT_TRUE (startEnded());
    // One millisecond is far below the 2000 ms wait, so attempt 1 can come this soon only if the
    // reload reset the count and the waiting time.
    clock.now += 1;
    a.timerCallback();
    ASSERT_TRUE (startEnded());
    EXPECT_EQ (s.status(), "Isolated host restart attempt 1 failed (boom). Retrying...");
}

// Captures a profile with the level at 0.75 and applies changed copies of it, to see when the
// stored plugin state is used and when it has to be left alone.
TEST (AutosamplerPluginControls, ProfileStateGoesOnlyIntoThePluginItCameFrom)
{
    PluginScreen s;
    auto& a = *s.screen;
    const auto synth = s.addTestSynth();
    s.choose (a.pluginChooser, s.itemIdOf (a.pluginChooser, "CorvantaTestSynth"));
    ASSERT_NE (a.layer1Instance(), nullptr);
    auto* level = a.layer1Instance()->getParameters()[0];
    level->setValueNotifyingHost (0.75f); // 1.5 on the 0 .. 2 range

    juce::MemoryBlock expected;
    // Taken from the plugin itself, after the level was set, as the reference for the bytes in the
    // profile.
    a.layer1Instance()->getStateInformation (expected);
    ASSERT_GT (expected.getSize(), 0u);

    auto state = a.captureProfileState();
    auto* o = state.getDynamicObject();
    ASSERT_NE (o, nullptr);
    EXPECT_EQ (o->getProperty ("pluginIdentifier").toString(), synth.createIdentifierString());
    const auto text = o->getProperty ("pluginStateBase64").toString();
    // JUCE's MemoryBlock has a text encoding of its own, with a length and a dot in front, that
    // looks similar. The dot is not in this set, so that form would fail here.
    EXPECT_TRUE (text.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=")) << "standard Base64";
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, text));
    EXPECT_EQ (decoded.getMemoryBlock(), expected) << "the plugin's own state bytes";

    struct Case
    {
        const char* what;
        juce::String identifier;
        float levelAfter;
    };
    for (const auto& c : { Case { "same plugin", synth.createIdentifierString(), 0.75f },
                           Case { "another plugin's state", "VST3-Other-1234-5678", 0.25f } })
    {
        SCOPED_TRACE (c.what);
        // Put to a value other than the stored 0.75 before each case, so that applying the state
        // and ignoring it give different results.
        level->setValueNotifyingHost (0.25f);
        // Going through JSON text makes a separate object. Copying the var would share the object,
        // and the change to the identifier would reach the original state too.
        auto copy = juce::JSON::parse (juce::JSON::toString (state));
        copy.getDynamicObject()->setProperty ("pluginIdentifier", c.identifier);
        // A profile from another plugin is still accepted as a whole; only its plugin state is
        // left out and the status line says that the plugin was not found.
        ASSERT_TRUE (a.applyProfileState (copy));
        ASSERT_NE (a.layer1Instance(), nullptr);
        // Fetched again from the present instance instead of through the saved pointer, as
        // applying a profile may load the plugin anew.
        EXPECT_FLOAT_EQ (a.layer1Instance()->getParameters()[0]->getValue(), c.levelAfter);
        pump (20);
    }
    EXPECT_TRUE (s.status().startsWith ("Profile plugin not found: ")) << s.status();

    // Base64 that does not decode leaves the state and writes one diagnostics line.
    level->setValueNotifyingHost (0.25f);
    auto broken = juce::JSON::parse (juce::JSON::toString (state));
    // The identifier still matches here, so the text that cannot be decoded is the only thing that
    // keeps the state from being applied.
    broken.getDynamicObject()->setProperty ("pluginStateBase64", "!!not base64!!");
    ASSERT_TRUE (a.applyProfileState (broken));
    EXPECT_FLOAT_EQ (level->getValue(), 0.25f);
    EXPECT_TRUE (a.pluginCatalogue->hostDiagnosticsLogFile.loadFileAsString().contains (
        "applyProfileState: pluginStateBase64 decode failed"));
}

// Captures a profile, unloads the plugin and applies the profile, which has to find the stored
// identifier in the chooser, load that plugin and then give it its state.
TEST (AutosamplerPluginControls, ProfileLoadsTheStoredPluginThroughTheChooser)
{
    PluginScreen s;
    auto& a = *s.screen;
    const auto synth = s.addTestSynth();
    s.choose (a.pluginChooser, s.itemIdOf (a.pluginChooser, "CorvantaTestSynth"));
    ASSERT_NE (a.layer1Instance(), nullptr);
    a.layer1Instance()->getParameters()[0]->setValueNotifyingHost (0.25f);
    // Captured while the plugin is still loaded, since its identifier and state are read from
    // there.
    auto state = a.captureProfileState();
    s.choose (a.pluginChooser, 1); // "No Plugin"
    ASSERT_EQ (a.layer1Instance(), nullptr);

    ASSERT_TRUE (a.applyProfileState (state));
    ASSERT_NE (a.layer1Instance(), nullptr) << s.status();
    EXPECT_EQ (a.pluginLayers->loadedPluginIdentifier, synth.createIdentifierString());
    EXPECT_FLOAT_EQ (a.layer1Instance()->getParameters()[0]->getValue(), 0.25f);
    pump (20);
}

// Runs the whole way a user takes, with the real scan helper: folder text, Scan, the filled
// chooser, loading, and the chooser's callout.
TEST (AutosamplerPluginControls, ScanOfTheHomeVst3FolderListsTheSynthAndSnapshots)
{
    PluginScreen s;
    auto& a = *s.screen;
    auto window = s.showInWindow();

    const auto vst3 = s.folders.home().getChildFile (".vst3");
    // The home folder is the test's own, so this copy is the one plugin the search can find there,
    // and the result of exactly one instrument depends on that.
    ASSERT_TRUE (testSynthBundle().copyDirectoryTo (vst3.getChildFile ("CorvantaTestSynth.vst3")));
    a.sandboxScan->helperExecutable = juce::File (CORVANTA_PLUGINSCAN_HELPER);
    // The second argument sends the change to the editor's listeners, and the pump delivers it
    // before the catalogue's text is read.
    a.scanPathsEditor.setText (vst3.getFullPathName(), true);
    pump (10);
    ASSERT_EQ (a.pluginCatalogue->pluginSearchFoldersText, vst3.getFullPathName());

    EXPECT_TRUE (a.scanPanelExpanded) << "the known list starts empty";
    pump (50);
    screentest::snapshot (a, "autosampler-plugin-scan-open");

    a.scanPluginsButton.triggerClick();
    pump (5);
    ASSERT_TRUE (a.sandboxScanInProgress) << a.scanFormatsLabel.getText() << " / " << s.status();
    // The scan moves on with the screen's timer, which the fixture has stopped, so the condition
    // ticks it by hand on each turn of the loop.
    ASSERT_TRUE (pumpUntil ([&] { a.timerCallback(); return ! a.sandboxScanInProgress; }));
    EXPECT_TRUE (s.status().startsWith ("Plugin scan complete: 1 instruments")) << s.status();
    EXPECT_EQ (a.scanFormatsLabel.getText(), "Scanned VST3/CLAP successfully.");
    const int id = s.itemIdOf (a.pluginChooser, "CorvantaTestSynth");
    ASSERT_GE (id, 2);

    a.scanPanelToggleButton.triggerClick();
    pump (30);
    EXPECT_FALSE (a.scanPanelExpanded);
    s.choose (a.pluginChooser, id);
    ASSERT_NE (a.layer1Instance(), nullptr) << s.status();
    pump (50);
    screentest::snapshot (a, "autosampler-plugin-loaded-scan-closed");

    // The callout over the layer-1 chooser: "No Plugin", a separator, then every plugin.
    auto callout = a.pluginChooserLogic->createChooserCallout (0);
    const auto& entries = callout->getFilteredEntries();
    // A separator is an entry as well, with id 0, so one plugin makes three entries.
    ASSERT_EQ (entries.size(), 3u);
    EXPECT_EQ (entries[0].text, "No Plugin");
    EXPECT_EQ (entries[1].id, 0);
    EXPECT_TRUE (entries[2].text.startsWith ("CorvantaTestSynth"));
    a.pluginChooserButton.triggerClick();
    pump (100);
    juce::CallOutBox* box = nullptr;
    // The callout is added as a child of the screen and not kept in a member, so it is found by
    // its type among the children.
    for (int i = 0; i < a.getNumChildComponents(); ++i)
        if (auto* b = dynamic_cast<juce::CallOutBox*> (a.getChildComponent (i)))
            box = b;
    ASSERT_NE (box, nullptr);
    screentest::snapshot (a, "autosampler-plugin-chooser-callout");
    // dismiss() only posts the closing, so the loop has to run before the screen is taken out of
    // its window.
    box->dismiss();
    pump (50);

    window->clearContentComponent();
}

// Builds the screen once on empty folders and once on a saved plugin cache, as the panel's first
// state is decided during construction.
TEST (AutosamplerPluginControls, TheScanPanelStartsOpenOnlyWhileTheKnownListIsEmpty)
{
    for (const bool cached : { false, true })
    {
        SCOPED_TRACE (cached ? "a cached plugin" : "no cache");
        // PluginScreen is not used here: it creates its folders and its screen together, which
        // leaves no moment to write a cache in between.
        screentest::HermeticUserFolders folders;
        if (cached)
        {
            // A cache written by an earlier run, naming a plugin file that exists.
            const auto bundle = folders.home().getChildFile (".vst3/CorvantaTestSynth.vst3");
            ASSERT_TRUE (testSynthBundle().copyDirectoryTo (bundle));
            // A catalogue of its own plays the earlier run. Its data files have to be set up
            // before the list can be saved into the folder that the screen reads afterwards.
            PluginCatalogue earlier;
            earlier.initPluginDataFiles();
            juce::PluginDescription d;
            d.name = "CorvantaTestSynth";
            d.pluginFormatName = "VST3";
            d.manufacturerName = "Corvanta";
            d.fileOrIdentifier = bundle.getFullPathName();
            d.isInstrument = true;
            earlier.knownPluginList.addType (d);
            earlier.saveKnownPluginListCache();
        }
        AutosamplerComponent a;
        EXPECT_EQ (a.pluginCatalogue->knownPluginList.getNumTypes(), cached ? 1 : 0);
        EXPECT_EQ (a.scanPanelExpanded, ! cached);
        EXPECT_EQ (a.scanPanelToggleButton.getButtonText(), pluginScanToggleText (! cached));
        // "No Plugin" is listed in both rounds, so the counts are 1 without the cache and 2 with
        // it.
        EXPECT_EQ (a.pluginChooser.getNumItems(), cached ? 2 : 1);
    }
}

// Follows the editor windows of both layers through opening, a change of scale and unloading.
// Opening is waited for, while closing has to have happened when the handler returns.
TEST (AutosamplerPluginControls, ShowUiOpensEachLayersEditorAndUiHalfRebuildsTheFirst)
{
    PluginScreen s;
    auto& a = *s.screen;
    auto window = s.showInWindow();
    s.addTestSynth();
    s.choose (a.pluginChooser, s.itemIdOf (a.pluginChooser, "CorvantaTestSynth"));
    ASSERT_NE (a.layer1Instance(), nullptr);
    // The instance exists before it is ready to play, so the editor is asked for only once the
    // ready flag is set.
    ASSERT_TRUE (pumpUntil ([&] { return a.pluginLayers->pluginReady.load(); }, 10000));

    a.showPluginUiButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return a.pluginEditorWindows->pluginWindow != nullptr; }, 10000)) << s.status();

    // "UI 50%" closes the window and opens it again at the new scale.
    a.clapUiHalfScaleToggle.setToggleState (true, juce::dontSendNotification);
    a.clapUiHalfScaleToggle.onClick();
    // Checked before the loop runs again, so the old window must have been closed inside the click
    // handler; only the reopening may come later.
    EXPECT_EQ (a.pluginEditorWindows->pluginWindow, nullptr) << "closed at once";
    EXPECT_TRUE (pumpUntil ([&] { return a.pluginEditorWindows->pluginWindow != nullptr; }, 10000)) << "and opened again";

    // Layer 2 in its own window; unloading layer 2 closes it.
    a.secondLayerToggle.setToggleState (true, juce::dontSendNotification);
    a.secondLayerToggle.onClick();
    s.choose (a.layer2Chooser, s.itemIdOf (a.layer2Chooser, "CorvantaTestSynth"));
    ASSERT_NE (a.layer2Instance(), nullptr) << s.status();
    a.showLayer2UiButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return a.pluginEditorWindows->layer2PluginWindow != nullptr; }, 10000));
    s.choose (a.layer2Chooser, 1); // "No Plugin"
    EXPECT_EQ (a.layer2Instance(), nullptr);
    // No pump in between: an editor must not outlive the plugin instance it belongs to, even for
    // one turn of the loop.
    EXPECT_EQ (a.pluginEditorWindows->layer2PluginWindow, nullptr);

    // "No Plugin" on layer 1 closes its window too.
    s.choose (a.pluginChooser, 1);
    EXPECT_EQ (a.pluginEditorWindows->pluginWindow, nullptr);
    window->clearContentComponent();
}

TEST (AutosamplerPluginControls, HidePluginsAndUseDefaults)
{
    PluginScreen s;
    auto& a = *s.screen;
    // Nothing has been added to the known list, so there is nothing to hide and the handler has to
    // say so.
    a.quarantineSelectedButton.onClick();
    EXPECT_EQ (s.status(), "No plugins in the list.");

    a.useDefaultFoldersButton.onClick();
    // The home folder comes first, and the semicolon after it shows that further default folders
    // follow.
    EXPECT_TRUE (a.scanPathsEditor.getText().startsWith (s.folders.home().getChildFile (".vst3").getFullPathName() + ";"))
        << a.scanPathsEditor.getText();
    EXPECT_EQ (a.pluginCatalogue->pluginSearchFoldersText, a.scanPathsEditor.getText());

    // Typing into the folders reaches the scan.
    a.scanPathsEditor.setText ("/nowhere/plugins", true);
    pump (10);
    EXPECT_EQ (a.pluginCatalogue->pluginSearchFoldersText, "/nowhere/plugins");
}

TEST (AutosamplerPluginControls, TheSourceAndScanFormatsComeBackWithTheNextScreen)
{
    screentest::HermeticUserFolders folders;
    {
        // The block destroys the first screen before the next one is built, so the settings can
        // travel only through the files in the shared folders.
        AutosamplerComponent a;
        a.selectSource (true);
        a.scanClapToggle.setToggleState (false, juce::dontSendNotification);
        a.scanClapToggle.onClick();
        a.minimalAuToggle.setToggleState (true, juce::dontSendNotification);
        a.minimalAuToggle.onClick();
        pump();
    }
    AutosamplerComponent again;
    // The loop runs before the checks so that anything the new screen posted while it read its
    // settings is done.
    pump();
    EXPECT_TRUE (again.hardwareSource);
    EXPECT_FALSE (again.scanClapToggle.getToggleState());
    // Left alone by the first screen, so it shows that restoring the saved formats does not switch
    // off the others.
    EXPECT_TRUE (again.scanVst3Toggle.getToggleState());
    EXPECT_TRUE (again.minimalAuToggle.getToggleState());
}

// First a scan with no candidates, then one held open by a hanging helper. In both the loaded
// instrument has to stay, and in the second the controls must be locked and released again.
TEST (AutosamplerPluginControls, AScanLocksTheListsAndOneThatFindsNothingNewKeepsTheInstrument)
{
    PluginScreen s;
    auto& a = *s.screen;
    s.addTestSynth();
    const int id = s.itemIdOf (a.pluginChooser, "CorvantaTestSynth");
    ASSERT_GE (id, 2);
    s.choose (a.pluginChooser, id);
    ASSERT_NE (a.layer1Instance(), nullptr) << s.status();
    const int loaded = s.loads();

    // Nothing new in the search folders: the scan ends at once and the instrument stays.
    const auto empty = s.folders.home().getChildFile ("No new plugins");
    empty.createDirectory();
    // Set directly on the catalogue, past the editor, because only the search itself is under test
    // here.
    a.pluginCatalogue->pluginSearchFoldersText = empty.getFullPathName();
    a.sandboxScan->scanForNewPlugins();
    EXPECT_EQ (s.status(), "Plugin scan skipped: no new or updated candidates.");
    EXPECT_NE (a.layer1Instance(), nullptr) << "a scan that finds nothing new unloads nothing";
    // The counter shows more than the instance pointer does: an unload followed by a reload would
    // leave an instance but not the same count.
    EXPECT_EQ (s.loads(), loaded);

    // A scan that runs: the lists, Scan and Retry wait, and "No Plugin" cannot unload meanwhile.
    a.sandboxScan->helperExecutable = juce::File (CORVANTA_FAKE_SCAN_HELPER);
    auto hanging = s.folders.home().getChildFile ("Hanging.vst3");
    hanging.replaceWithText ("hang=1\n");
    a.sandboxScan->startSandboxScan ({ hanging }, "Scanning new/updated plugins...");
    ASSERT_TRUE (a.sandboxScanInProgress);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &a.pluginChooser, &a.layer2Chooser, &a.scanPluginsButton,
                                                                         &a.retryQuarantinedButton, &a.pluginChooserButton })
        EXPECT_FALSE (c->isEnabled()) << c->getName();
    screentest::snapshot (a, "autosampler-plugin-scan-running-lists-locked");
    // A disabled combo box still accepts a selection made by the program, so this reaches the
    // handler and tests its own refusal.
    s.choose (a.pluginChooser, 1);
    EXPECT_NE (a.layer1Instance(), nullptr) << "the instrument stays while the scan runs";
    // Skip ends the hanging helper, and the tick after it finds no candidate left, closes the scan
    // and releases the controls.
    a.skipScanButton.onClick();
    a.timerCallback();
    EXPECT_FALSE (a.sandboxScanInProgress);
    EXPECT_TRUE (a.pluginChooser.isEnabled());
    EXPECT_TRUE (a.scanPluginsButton.isEnabled());
}

// Opens the editor, runs a short real job and checks that the editor is closed by the time the
// start handler returns and is opened again after the samples were handed over.
TEST (AutosamplerPluginControls, AJobClosesTheOpenEditorAndAHandOverOpensItAgain)
{
    PluginScreen s;
    auto& a = *s.screen;
    auto window = s.showInWindow();
    s.addTestSynth();
    s.choose (a.pluginChooser, s.itemIdOf (a.pluginChooser, "CorvantaTestSynth"));
    ASSERT_NE (a.layer1Instance(), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return a.pluginLayers->pluginReady.load(); }, 10000));
    a.showPluginUiButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return a.pluginEditorWindows->pluginWindow != nullptr; }, 10000)) << s.status();

    int handOvers = 0;
    // Counts the hand-overs and ignores the samples. It captures a local by reference, so it must
    // not be called once the test has returned.
    a.onSamplesReady = [&] (std::vector<SampleModel>, bool, juce::String) { ++handOvers; };
    // One note and 0.2 s of sustain keep the real render short.
    a.noteRangeSlider.setMinAndMaxValues (60.0, 60.0, juce::sendNotificationSync);
    a.sustainSlider.setValue (0.2, juce::sendNotificationSync);
    a.startButton.onClick();
    ASSERT_TRUE (a.offlineJobRunning.load()) << s.status();
    EXPECT_EQ (a.pluginEditorWindows->pluginWindow, nullptr) << "no editor talks to the plugin during the offline render";

    ASSERT_TRUE (pumpUntil ([&] { return ! a.offlineJobRunning.load(); }));
    // Exactly one: the finished job must be handed over, and must not be handed over twice.
    EXPECT_EQ (handOvers, 1) << s.status();
    EXPECT_TRUE (pumpUntil ([&] { return a.pluginEditorWindows->pluginWindow != nullptr; }, 10000)) << "the editor comes back after the hand-over";
    window->clearContentComponent();
}

// Plays three runs: one that knows the synth, one that died with it loaded, and the present start,
// which has to recover, load it in the helper and offer the way back.
TEST (AutosamplerPluginControls, ACrashRecoveredPluginShowsItsMessageAndRetriesFromTheLoadButtonBesideItsBadge)
{
    // The previous run died with the test synth loaded: its sentinel is still in the data folder.
    screentest::HermeticUserFolders previous;
    const auto bundle = testSynthBundle().getFullPathName();
    {
        // The synth is known from an earlier scan.
        PluginScreen first;
        // The known list has to be saved before the folder is copied. The copy is needed because
        // this screen's folders go away at the end of the block.
        first.addTestSynth();
        first.screen->pluginCatalogue->saveKnownPluginListCache();
        first.folders.dataFolder().copyDirectoryTo (previous.dataFolder());
    }
    // The sentinel holds the path of the plugin that was loaded. Finding it at the next start is
    // what marks that plugin as the one to blame.
    ASSERT_TRUE (previous.dataFolder().getChildFile ("plugin-runtime-state.txt").replaceWithText (bundle));

    // This start reads the folder the previous run left (the earlier screen's folders are gone).
    ScopedUserDataFolderForTesting data (previous.dataFolder());
    // Built directly and not through PluginScreen, which would make fresh folders and lose the
    // sentinel.
    auto screen = std::make_unique<AutosamplerComponent>();
    screen->stopTimer();
    screen->setBounds (0, 0, 1280, 800);
    auto& a = *screen;
    const juce::String message ("Recovered from previous plugin crash: CorvantaTestSynth.vst3. Marked as warn.");
    EXPECT_EQ (a.statusLabel.getText(), message) << "the summary row written after the recovery must not hide it";
    // Moving this slider rewrites the summary line in normal use, so it is a fair test that the
    // recovery message is kept.
    a.fadeSlider.setValue (a.fadeSlider.getValue() + 0.1, juce::sendNotificationSync);
    EXPECT_EQ (a.statusLabel.getText(), message) << "nor any later summary refresh";
    EXPECT_EQ (a.getPluginCrashRecoveryMessage(), message);

    // Choosing it loads it in the helper; beside its badge the Load button offers the retry.
    const int id = [&] {
        // Matches the whole text, so the badge is checked at the same time: without it no id is
        // found and the assertion below fails.
        for (int i = 0; i < a.pluginChooser.getNumItems(); ++i)
            if (a.pluginChooser.getItemText (i) == "CorvantaTestSynth (VST3) [warn]")
                return a.pluginChooser.getItemId (i);
        return 0;
    }();
    ASSERT_GE (id, 2);
    a.pluginLayers->isolatedHost.helperExecutable = juce::File (CORVANTA_FAKE_RUNTIME_HOST);
    const auto behaviour = previous.temp.file ("host-behaviour.txt");
    // This time the fake host reports that it is running, so the load succeeds outside this
    // process.
    behaviour.replaceWithText ("state=running\n");
    ScopedEnv hostBehaviour ("CORVANTA_FAKE_HOST_BEHAVIOUR", behaviour.getFullPathName());
    a.pluginChooser.setSelectedId (id, juce::sendNotificationSync);
    // The marked plugin must not get an instance in this program; the helper holds it instead.
    EXPECT_EQ (a.layer1Instance(), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return ! a.pluginLayers->isIsolatedHostStarting(); }, 20000));
    EXPECT_TRUE (a.statusLabel.getText().startsWith ("Loaded: CorvantaTestSynth (VST3). Isolated runtime active.")) << a.statusLabel.getText();
    EXPECT_EQ (a.loadPluginButton.getButtonText(), "Retry");
    EXPECT_TRUE (a.loadPluginButton.isEnabled());
    screentest::snapshot (a, "autosampler-crash-recovered-retry");

    // Retry: in process now; once it has closed cleanly the badge and the Retry are gone.
    a.loadPluginButton.triggerClick();
    pump (5);
    ASSERT_NE (a.layer1Instance(), nullptr) << a.statusLabel.getText();
    // Unloading is what clears the mark: the plugin was loaded in this process and closed without
    // taking the program down.
    a.pluginChooser.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (a.layer1Instance(), nullptr);
    bool badged = false;
    for (int i = 0; i < a.pluginChooser.getNumItems(); ++i)
        badged = badged || a.pluginChooser.getItemText (i).endsWith ("[warn]");
    EXPECT_FALSE (badged);
    a.pluginChooser.setSelectedId (id, juce::sendNotificationSync);
    EXPECT_NE (a.layer1Instance(), nullptr) << "loads in process again";
    EXPECT_EQ (a.loadPluginButton.getButtonText(), "Load Plugin");
    screen.reset();
}

namespace
{
/** Milliseconds that move only when the test moves them, or when a wait sleeps (a blocking wait
    then runs out of its limit by itself, as it would on the wall clock). */
struct SleepingManualClock : PluginClock
{
    // Atomic, so that a thread other than the test's can read the time or sleep on it.
    std::atomic<juce::int64> now { 1700000000000 };
    juce::int64 nowMs() override { return now.load(); }
    void sleepMs (int milliseconds) override
    {
        now += milliseconds;
        // A short real pause, so that a waiting loop gives other threads and the helper process a
        // chance to run instead of spinning.
        juce::Thread::sleep (1);
    }
};

/** A button of the test's own in the window: JUCE delivers its click as a posted message, which
    only a turning message loop answers. */
struct ClickProbe
{
    juce::TextButton button { "probe" };
    int answered = 0;
    // The handler holds this object's address, so the probe has to stay where it was made.
    ClickProbe() { button.onClick = [this] { ++answered; }; }

    /** Clicks and runs the loop until the click is answered (the limit only guards a hang). */
    bool clickAndAwaitAnswer()
    {
        // Counted against the value before the click, so that answers to earlier clicks do not
        // pass for this one.
        const int before = answered;
        button.triggerClick();
        return pumpUntil ([&] { return answered > before; }, 60000);
    }
};
} // namespace

// A marked plugin is chosen whose helper reports that it is starting and then hangs. The test
// proves that the message thread does not wait for it, that the limit ends it once, and that no
// restart follows.
TEST (AutosamplerPluginControls, AHelperHangingAsItStartsLeavesTheWindowAnsweringEndsOnceAtTheLimitAndIsNotRestarted)
{
    SleepingManualClock clock;
    PluginScreen s (&clock);
    auto& a = *s.screen;
    auto window = s.showInWindow();
    ClickProbe probe;
    a.addAndMakeVisible (probe.button); // in the screen's own window, over nothing that matters
    probe.button.setBounds (0, 0, 1, 1);

    // The plugin took the program down last time, so it loads in the helper only; the helper hangs
    // while it starts, as one does when the plugin never returns from its prepare.
    const auto synth = s.addTestSynth();
    a.pluginCatalogue->setStabilityForKey (synth.fileOrIdentifier, "warn", "recovered-after-previous-host-crash");
    // Filled again after the mark is set, so that the chooser's entry and the plugin's standing
    // agree.
    a.refreshPluginChooser();
    const auto pidFile = s.folders.home().getChildFile ("host.pid");
    const auto behaviour = s.folders.home().getChildFile ("host-behaviour.txt");
    // The fake host reports "starting" and does not exit by itself. It writes its process id to a
    // file, by which the test later tells that it is gone and that no second one came.
    behaviour.replaceWithText ("state=starting\nexit=none\npidFile=" + pidFile.getFullPathName() + "\n");
    ScopedEnv env ("CORVANTA_FAKE_HOST_BEHAVIOUR", behaviour.getFullPathName());
    a.pluginLayers->isolatedHost.helperExecutable = juce::File (CORVANTA_FAKE_RUNTIME_HOST);
    const int id = s.itemIdOf (a.pluginChooser, "CorvantaTestSynth");
    ASSERT_GE (id, 2);
    EXPECT_TRUE (probe.clickAndAwaitAnswer()); // the window's first paint is behind this one

    // The user picks it; the pick arrives as a message. Neither its handling, nor the clicks while
    // the helper starts, nor the end at the limit wait on the helper: the message thread never
    // does, however long a busy machine makes a turn of its loop.
    const int waitsBefore = messageThreadWaitsOnHelpers();
    bool picked = false;
    // The lambda refers to locals of this test. That holds because the probe's click is posted
    // after it and waited for, so it has run long before they go.
    juce::MessageManager::callAsync ([&]
    {
        a.pluginChooser.setSelectedId (id, juce::sendNotificationSync);
        picked = true;
    });
    EXPECT_TRUE (probe.clickAndAwaitAnswer()); // behind the pick and the repaint it causes
    EXPECT_TRUE (picked);
    EXPECT_EQ (messageThreadWaitsOnHelpers(), waitsBefore) << "choosing the plugin must not wait for its helper";
    ASSERT_TRUE (a.pluginLayers->isIsolatedHostStarting()) << s.status();
    EXPECT_EQ (a.layer1Instance(), nullptr) << "a crash-marked plugin is never created in this process";
    // The file proves that the helper process really runs, so that the hang below is a real one
    // and not a start that did not happen.
    ASSERT_TRUE (pumpUntil ([&] { return pidFile.existsAsFile(); }, 20000));
    const auto helperPid = pidFile.loadFileAsString().trim();
    // The user clicks on while the helper starts.
    for (int i = 0; i < 10; ++i)
    {
        // Ten turns of 100 ms add up to 1000 ms of waiting on the test's clock, the figure used
        // for the progress below.
        clock.now += 100;
        EXPECT_TRUE (probe.clickAndAwaitAnswer());
        ASSERT_TRUE (a.pluginLayers->isIsolatedHostStarting());
    }
    EXPECT_EQ (messageThreadWaitsOnHelpers(), waitsBefore) << "the window must not wait on the helper while it starts";
    a.refreshPathStatusLabel();
    EXPECT_EQ (a.pathStatusLabel.getText(), "Path: Starting") << "the helper holds the plugin; it is not running yet";

    // Meanwhile the screen says what it waits for, how long, and offers a Cancel.
    auto* panel = dynamic_cast<IsolatedHostStartPanel*> (a.findChildWithID (IsolatedHostStartPanel::componentId));
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isShowing());
    // Refreshed by hand so that the text and the fraction belong to the clock's present value.
    panel->refresh();
    EXPECT_EQ (panel->shown().text, "Starting isolated host for CorvantaTestSynth...");
    EXPECT_EQ (panel->getBounds(), a.statusLabel.getBounds()) << "it lies over the status line";
    // 1000 ms of a limit of 120000 ms is about 0.0083. The tolerance of 0.002 is worth 240 ms on
    // this clock.
    EXPECT_NEAR (panel->shown().fraction, 1000.0 / 120000.0, 0.002);
    EXPECT_TRUE (panel->cancelButton.isShowing());
    screentest::snapshot (a, "autosampler-isolated-host-starting");
    screentest::snapshot (*panel, "autosampler-isolated-host-start-panel");

    // The limit passes: one time-out ends the attempt, naming the plugin, and the helper is gone.
    clock.now += 119000;
    ASSERT_TRUE (pumpUntil ([&] { return ! a.pluginLayers->isIsolatedHostStarting(); }, 20000));
    EXPECT_EQ (s.status(), "Loaded: CorvantaTestSynth (VST3). Isolated runtime failed (runtime-host-timeout). In-process blocked for "
                           "safety. It ended the program last time: press Retry to load it in this program again.");
    EXPECT_EQ (a.findChildWithID (IsolatedHostStartPanel::componentId), nullptr);
    EXPECT_FALSE (a.pluginLayers->isolatedHost.isRunning());
    EXPECT_FALSE (a.pluginLayers->pluginReady.load());
    // (Its pid may soon be another process's: what runs there, if anything, must not be the helper.)
    const auto helperRuns = [&] { return juce::File ("/proc/" + helperPid + "/cmdline").loadFileAsString().contains ("corvanta_fake_runtime_host"); };
    EXPECT_TRUE (pumpUntil ([&] { return ! helperRuns(); }, 20000)) << "the hanging helper is ended";
    EXPECT_EQ (messageThreadWaitsOnHelpers(), waitsBefore) << "ending the hung helper at the limit must not wait for it";
    a.refreshPathStatusLabel();
    EXPECT_EQ (a.pathStatusLabel.getText(), "Path: Isolated Host Failed");

    // No restart repeats a start that ran out of time, however long the screen's timer runs.
    for (int i = 0; i < 5; ++i)
    {
        // Five steps of 3000 ms, each longer than the 2000 ms between restart attempts, so a
        // restart would be due every time if time-outs were retried.
        clock.now += 3000;
        a.timerCallback();
        EXPECT_FALSE (a.pluginLayers->isIsolatedHostStarting());
    }
    pump (50);
    // A second helper would have written its own id over the first one.
    EXPECT_EQ (pidFile.loadFileAsString().trim(), helperPid) << "no second helper was started";
    EXPECT_TRUE (s.status().contains ("runtime-host-timeout")) << s.status();
    window->clearContentComponent();
}

// Cancels a hanging start through the panel, checks that it stays ended, then starts again with
// Load Plugin and ends that start by choosing "No Plugin".
TEST (AutosamplerPluginControls, CancelEndsTheStartAtOnceAndTheHostIsNotStartedAgainUntilTheNextLoad)
{
    SleepingManualClock clock;
    PluginScreen s (&clock);
    auto& a = *s.screen;
    auto window = s.showInWindow();
    a.pluginCatalogue->addToIsolatedHostList ("require:CorvantaTestSynth|");
    const auto behaviour = s.folders.home().getChildFile ("host-behaviour.txt");
    // The helper stays in its starting state, so there is something to cancel however long the
    // test takes to press the button.
    behaviour.replaceWithText ("state=starting\nexit=none\n");
    ScopedEnv env ("CORVANTA_FAKE_HOST_BEHAVIOUR", behaviour.getFullPathName());
    a.pluginLayers->isolatedHost.helperExecutable = juce::File (CORVANTA_FAKE_RUNTIME_HOST);
    s.addTestSynth();
    s.choose (a.pluginChooser, s.itemIdOf (a.pluginChooser, "CorvantaTestSynth"));
    ASSERT_TRUE (a.pluginLayers->isIsolatedHostStarting()) << s.status();
    EXPECT_EQ (a.layer1Instance(), nullptr) << "a strict entry keeps the plugin out of this process";

    auto* panel = dynamic_cast<IsolatedHostStartPanel*> (a.findChildWithID (IsolatedHostStartPanel::componentId));
    ASSERT_NE (panel, nullptr);
    panel->cancelButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! a.pluginLayers->isIsolatedHostStarting(); }, 20000));
    // The reason tells a cancel from a time-out. The Retry hint is absent as well: this plugin is
    // held back by its list entry and not by a crash mark.
    EXPECT_EQ (s.status(), "Loaded: CorvantaTestSynth (VST3). Isolated runtime failed (runtime-host-cancelled). In-process blocked "
                           "for safety.");
    EXPECT_EQ (a.findChildWithID (IsolatedHostStartPanel::componentId), nullptr);
    EXPECT_FALSE (a.pluginLayers->isolatedHost.isRunning());
    // Five times the 2000 ms between restart attempts, so the following tick would start the host
    // again if a cancel counted as a failure to retry.
    clock.now += 10000;
    a.timerCallback();
    EXPECT_FALSE (a.pluginLayers->isIsolatedHostStarting()) << "a cancelled start is not restarted by itself";

    // A new load starts afresh; picking "No Plugin" meanwhile ends that start too.
    a.loadPluginButton.triggerClick();
    // The click is posted, so the test first waits for the start to begin before it ends it.
    ASSERT_TRUE (pumpUntil ([&] { return a.pluginLayers->isIsolatedHostStarting(); }, 20000)) << s.status();
    s.choose (a.pluginChooser, 1);
    // Checked without a pump: unloading has to end the start inside the handler, and not on a
    // later turn of the loop.
    EXPECT_FALSE (a.pluginLayers->isIsolatedHostStarting());
    EXPECT_EQ (a.findChildWithID (IsolatedHostStartPanel::componentId), nullptr);
    EXPECT_FALSE (a.pluginLayers->isolatedHost.isRunning());
    window->clearContentComponent();
}

TEST (AutosamplerPluginControls, SecondLayerToggleFollowsTheLayerOneSetupTable)
{
    // Which state the "Second Layer" toggle, the layer-2 row and the layer levels take, by workflow,
    // source, what layer 1 holds and the toggle itself; the user clicks the toggle in the window.
    PluginScreen s;
    auto& a = *s.screen;
    auto window = s.showInWindow();
    auto& layers = *a.pluginLayers;
    const juce::String supported = "Enable a second instrument row (layer 2) and mix both for autosampling. In-process VST3/AU only - not "
                                   "with CLAP, isolated host, or AVAudioEngine rendering.";
    const juce::String unsupported = "Second layer is unavailable with this plugin setup (CLAP, isolated host, or AVAudioEngine). Use an "
                                     "in-process VST3 or AU plug-in in layer 1.";
    const juce::String noPlugin = "Load a plugin in layer 1 first. Then you can enable a second instrument layer (in-process VST3/AU only "
                                  "- not with CLAP, isolated host, or AVAudioEngine).";
    // What layer 1 holds: nothing, a plain plugin in this process, one for which isolation is
    // required, or one served by the isolated host.
    enum class Setup { none, inProcess, isolationRequired, hostServes };
    struct Case
    {
        const char* why;
        Setup setup;
        bool easy, hardware, toggleOn;
        bool toggleShown, toggleEnabled;
        const char* tooltip; // nullptr: not looked at (hidden)
        bool rowShown, mixShown, layer1MixEnabled;
    };
    // The toggle is enabled when the setup supports a second layer, and also when it is already
    // on, so that it can be switched off. Easy and the hardware source hide the toggle, the row
    // and the mix, although layer 1's slider stays enabled behind them.
    const Case cases[] = {
        { "nothing loaded", Setup::none, false, false, false, true, false, "none", false, true, false },
        { "an in-process plugin", Setup::inProcess, false, false, false, true, true, "supported", false, true, true },
        { "an in-process plugin, toggle on", Setup::inProcess, false, false, true, true, true, "supported", true, true, true },
        { "isolation required, off", Setup::isolationRequired, false, false, false, true, false, "unsupported", false, true, true },
        { "isolation required, on: can still be switched off", Setup::isolationRequired, false, false, true, true, true, "unsupported", true,
          true, true },
        { "the isolated host serves it", Setup::hostServes, false, false, false, true, false, "unsupported", false, true, true },
        { "Easy hides it all", Setup::inProcess, true, false, true, false, false, nullptr, false, false, true },
        { "the hardware source hides it all", Setup::inProcess, false, true, true, false, false, nullptr, false, false, true },
    };
    // Turns the short word in a case into the full text; any word other than the two named ones
    // gives the text for no plugin.
    const auto expectedTooltip = [&] (const juce::String& which) { return which == "supported" ? supported : which == "unsupported" ? unsupported : noPlugin; };

    const int synthId = [&] { s.addTestSynth(); return s.itemIdOf (a.pluginChooser, "CorvantaTestSynth"); }();
    ASSERT_GE (synthId, 2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // Back to Expert, plugin source, toggle off, plain layer 1.
        a.pluginSourceButton.triggerClick();
        a.expertWorkflowButton.triggerClick();
        pump();
        layers.isolationFallbackBlocked = false;
        layers.runtimeHostPluginId.clear();
        a.refreshControlEnablement(); // as a load or unload would
        if (a.secondLayerToggle.getToggleState())
        {
            // The toggle may be disabled at this point, and a disabled button ignores
            // triggerClick(), so it is enabled by force to be switched off.
            a.secondLayerToggle.setEnabled (true);
            a.secondLayerToggle.triggerClick();
            pump();
        }
        s.choose (a.pluginChooser, c.setup == Setup::none ? 1 : synthId);
        // The isolation cases load the plugin in this process too. Their marks are set by hand
        // afterwards, as no real host is started here.
        ASSERT_EQ (a.layer1Instance() != nullptr, c.setup != Setup::none) << s.status();
        if (c.toggleOn)
        {
            // Switched on before the isolation marks are set, since the toggle is disabled once
            // isolation is required and could not be clicked then.
            a.secondLayerToggle.triggerClick();
            pump();
            ASSERT_TRUE (a.secondLayerToggle.getToggleState());
        }
        layers.isolationFallbackBlocked = c.setup == Setup::isolationRequired;
        if (c.setup == Setup::hostServes)
            layers.runtimeHostPluginId = "VST3-CorvantaTestSynth";
        if (c.easy)
            a.easyWorkflowButton.triggerClick();
        if (c.hardware)
            a.hardwareSourceButton.triggerClick();
        pump();
        // The marks were written straight into the layers, which tells the screen nothing, so the
        // enablement is worked out again before the checks.
        a.refreshControlEnablement();

        EXPECT_EQ (a.secondLayerToggle.isVisible(), c.toggleShown);
        if (c.toggleShown)
        {
            EXPECT_EQ (a.secondLayerToggle.isEnabled(), c.toggleEnabled);
            EXPECT_EQ (a.secondLayerToggle.getTooltip(), expectedTooltip (c.tooltip));
        }
        // The whole layer 2 row has to appear and vanish together, along with the label of layer
        // 1, which is of use only when there are two.
        for (juce::Component* row : std::initializer_list<juce::Component*> { &a.layer1Label, &a.layer2Label, &a.layer2Chooser, &a.layer2ChooserButton,
                                                                              &a.loadLayer2Button, &a.showLayer2UiButton, &a.layer2MixSlider })
            EXPECT_EQ (row->isVisible(), c.rowShown) << row->getName();
        EXPECT_FALSE (a.layer2SearchButton.isVisible());
        EXPECT_EQ (a.layer1MixSlider.isVisible(), c.mixShown);
        // The slider's enablement and visibility are separate: under Easy or the hardware source
        // it is hidden but still enabled, because a plugin is loaded.
        EXPECT_EQ (a.layer1MixSlider.isEnabled(), c.layer1MixEnabled);
        EXPECT_FALSE (a.layer2MixSlider.isEnabled()) << "no layer-2 instance is loaded";
        EXPECT_FALSE (a.showLayer2UiButton.isEnabled());
        if (c.setup == Setup::isolationRequired && c.toggleOn)
        {
            screentest::snapshot (a, "autosampler-second-layer-on-isolation-required-1280x800");
            // Switched off by the user, it cannot be switched on again.
            a.secondLayerToggle.triggerClick();
            pump();
            EXPECT_FALSE (a.secondLayerToggle.getToggleState());
            EXPECT_FALSE (a.secondLayerToggle.isEnabled());
            EXPECT_FALSE (a.layer2Chooser.isVisible());
        }
        if (c.setup == Setup::none)
            screentest::snapshot (a, "autosampler-second-layer-no-plugin-1280x800");
    }
    // The marks were set by hand and match no real host, so they are cleared before the screen is
    // taken down.
    layers.isolationFallbackBlocked = false;
    layers.runtimeHostPluginId.clear();
    window->clearContentComponent();
}
