// The Autosampler screen's action buttons over the CLAP test sine: Calibrate runs the engine's
// calibration and the screen follows it (caption, busy lock, input gain line, result text), and the
// controls a running job locks are checked in the screen's control dump with jq.

#include "AutosampleTestSupport.h"

#include "../autosamplerscreen/ScreenTestSupport.h"

using namespace corvanta::test;

namespace
{
using screentest::click;

// Fixture for the three tests below. Its range of 60 to 62 with a spacing of 2 leaves notes 60 and
// 62, so a calibration or a job stays short and the result text can be checked against a count of
// 2.
struct ScreenOverSine
{
    ScreenOverSine()
    {
        layers.layer1 = loadClap ("CorvantaTestSine");
        screen.attachAutosampleEngine (&layers, nullptr);
        // The screen takes its time from `now`, which stands still at 100000 unless a test moves
        // it. The callback captures this fixture's address, so the fixture has to stay where it
        // was built.
        screen.clockMs = [this] { return now; };
        screen.setBounds (0, 0, 1280, 800);
        screen.setEasyWorkflowMode (false);
        screen.noteRangeSlider.setMinAndMaxValues (60.0, 62.0, juce::sendNotificationSync);
        screen.noteSpacingCombo.setSelectedId (2, juce::sendNotificationSync);
    }
    // Members are destroyed in reverse order: the screen goes before the layers it was given a
    // pointer to, and the folders go last. Keep this order when adding members.
    AutosampleTestFolders folders;
    TestLayers layers;
    AutosamplerComponent screen;
    juce::int64 now = 100000;

    juce::String status() const { return screen.statusLabel.getText(); }
};
} // namespace

TEST (AutosamplerScreenActions, CalibrateRunsTheEngineAndTheScreenFollowsIt)
{
    ScreenOverSine f;
    auto& a = f.screen;
    // Hold the worker on its first render until the test has looked at the running state.
    std::atomic<bool> release { false };
    // The hook has to be in place before the click that starts the worker. The flag is atomic
    // because the test sets it while the worker polls it.
    f.layers.onWorkerClear = [&release] (int) { while (! release.load()) juce::Thread::sleep (1); };
    // Enabled states are noted in the order busyLockedControls() returns them, so the two lists
    // can be compared position by position at the end. Some controls may be disabled before any
    // lock, which is why the test compares states and does not expect all of them to be enabled.
    std::vector<bool> enabledBefore;
    for (auto* c : a.busyLockedControls())
        enabledBefore.push_back (c->isEnabled());

    click (a.calibrateButton);
    ASSERT_TRUE (a.engine->calibrationRunning.load()) << f.status();
    EXPECT_TRUE (a.calibrationRunning.load()) << "the screen's flag follows the engine's";
    EXPECT_EQ (a.calibrateButton.getButtonText(), "Stop");
    EXPECT_TRUE (a.calibrateButton.isEnabled()) << "a running calibration can be stopped";
    EXPECT_TRUE (f.status().startsWith ("Calibrating v127")) << "the start text or the worker's note progress: " << f.status();
    for (auto* c : a.busyLockedControls())
        EXPECT_FALSE (c->isEnabled()) << screentest::describe (*c);
    // This click has to come before the release below. Once the calibration is over, the same
    // click would be an ordinary start.
    click (a.startButton);
    EXPECT_FALSE (a.offlineJobRunning.load()) << "no job starts while the calibration runs";

    release = true;
    ASSERT_TRUE (pumpUntil ([&] { return f.status().startsWith ("Calibration done across"); })) << f.status();
    // Keeps the text up to and including " notes." and drops the rest, which carries the measured
    // peak. Notes 60 and 62 give the count of 2.
    EXPECT_EQ (f.status().upToFirstOccurrenceOf (" notes.", true, false), "Calibration done across 2 notes.");
    EXPECT_FALSE (a.calibrationRunning.load());
    EXPECT_EQ (a.calibrateButton.getButtonText(), "Calibrate v127");
    // The expected label is built from the gain the engine stored, so the test checks that screen
    // and engine agree without fixing a gain figure.
    EXPECT_EQ (a.inputGainLabel.getText(), AutosampleEngine::inputGainText (a.engine->calibrationGain.load()));
    EXPECT_TRUE (f.status().contains ("Measured peak: ")) << f.status();
    // The timer callback is called by hand so that the states are read after a screen update,
    // without waiting for the timer to fire.
    a.timerCallback();
    std::vector<bool> enabledAfter;
    for (auto* c : a.busyLockedControls())
        enabledAfter.push_back (c->isEnabled());
    EXPECT_EQ (enabledAfter, enabledBefore) << "the lock gives every control back the state it had";
}

TEST (AutosamplerScreenActions, StopDuringCalibrationEndsItAndFreesTheButton)
{
    ScreenOverSine f;
    auto& a = f.screen;
    // Holds the worker for as long as the engine reports a running calibration. It cannot finish
    // by itself, so only the second click can end it.
    f.layers.onWorkerClear = [&a] (int) { while (a.engine->calibrationRunning.load()) juce::Thread::sleep (1); };
    click (a.calibrateButton);
    ASSERT_TRUE (a.calibrationRunning.load());
    click (a.calibrateButton);
    EXPECT_FALSE (a.engine->calibrationRunning.load());
    // The engine's flag is checked straight after the click, the screen's flag and caption only
    // after the message loop has had 50 ms to deliver what the stop posted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (a.calibrationRunning.load());
    EXPECT_EQ (a.calibrateButton.getButtonText(), "Calibrate v127");
}

TEST (AutosamplerScreenActions, ARunningJobLocksThePluginAndDeviceControlsInTheDump)
{
    ScreenOverSine f;
    auto& a = f.screen;
    std::atomic<bool> release { false };
    f.layers.onWorkerClear = [&release] (int) { while (! release.load()) juce::Thread::sleep (1); };

    click (a.startButton);
    ASSERT_TRUE (a.offlineJobRunning.load()) << f.status();
    // The dump is written while the worker is still held. The jq checks on it read this snapshot,
    // so the worker can be released before they run.
    const auto busy = screentest::writeControlDump (a, "autosampler-expert-plugin-job-running");
    release = true;

    // Every control of the busy lock is disabled and dimmed; Start reads Stop; Calibrate waits for the job.
    const juce::String locked = "[\"hardwareSourceButton\",\"pluginSourceButton\",\"pluginChooser\",\"pluginChooserButton\","
                                "\"layer2Chooser\",\"layer2ChooserButton\",\"loadPluginButton\",\"loadLayer2Button\",\"showPluginUiButton\","
                                "\"showLayer2UiButton\",\"secondLayerToggle\",\"layer1MixSlider\",\"layer2MixSlider\",\"scanPluginsButton\","
                                "\"retryQuarantinedButton\",\"skipScanButton\",\"quarantineSelectedButton\",\"showQuarantineButton\","
                                "\"clearQuarantineButton\",\"midiOutCombo\",\"audioInputCombo\",\"refreshDevicesButton\","
                                "\"testMidiAudioButton\"]";
    juce::StringPairArray args;
    args.set ("locked", locked);
    // Lists the names of locked controls that break the rule, so an empty result is a pass and a
    // failure names the culprits. jq's index gives null for a name outside the list, which drops
    // that control, while position 0 counts as true. A disabled control at alpha 0.55 passes; one
    // at 1.0 is listed although it is disabled.
    EXPECT_EQ (screentest::jq (busy, "map(select(.name as $n | $locked | index($n)) | select(.enabled or .alpha > 0.56)) | map(.name) | join(\",\")",
                               args),
               "");
    EXPECT_EQ (screentest::jq (busy, "map(select(.name == \"startButton\"))[0].text"), "Stop");
    // Calibrate is not in the locked list, so it is checked separately. The bounds 0.54 and 0.56
    // leave room for rounding around an alpha of 0.55.
    EXPECT_EQ (screentest::jq (busy, "map(select(.name == \"calibrateButton\"))[0] | .enabled == false and .alpha > 0.54 and .alpha < 0.56"),
               "true");
    EXPECT_EQ (screentest::jq (busy, "[.[] | select(.name == \"startButton\" or .name == \"nameEditor\" or .name == \"sustainSlider\") | .enabled] | all"),
               "true")
        << "the job's own and the sampling controls stay usable";

    ASSERT_TRUE (pumpUntil ([&] { return ! a.offlineJobRunning.load(); }));
    // Brings the controls up to date by hand before the second dump, as the job's flag is all the
    // wait above looks at.
    a.timerCallback();
    const auto idle = screentest::writeControlDump (a, "autosampler-expert-plugin-job-done");
    // Only enabled controls are tested for full alpha. One that is disabled for a reason of its
    // own may stay dimmed without failing the test.
    EXPECT_EQ (screentest::jq (idle, "map(select(.name as $n | $locked | index($n)) | select(.enabled and .alpha < 1)) | map(.name) | join(\",\")", args), "")
        << "every control the lock gave back is drawn at full strength again";
    EXPECT_EQ (screentest::jq (idle, "map(select(.name == \"startButton\"))[0].text"), "Start Autosampling");
}
