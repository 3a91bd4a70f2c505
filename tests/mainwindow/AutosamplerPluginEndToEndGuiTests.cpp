// The Autosampler's plugin path from end to end in a real window under Xvfb: a HOME whose .vst3
// folder holds the VST3 test synth, a scan through the real scan helper, the synth chosen in the
// chooser, notes 60..71 every semitone with 0.5 s sustain, Start clicked with xdotool at the
// button's place on the screen, and the editor's twelve cards after the hand-over.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/HomeRedirect.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>


namespace
{
bool pumpUntilWithinMs (const std::function<bool()>& done, int limitMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if ((int) (juce::Time::getMillisecondCounter() - start) > limitMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}


int runProcess (const juce::StringArray& args)
{
    juce::ChildProcess process;
    if (! process.start (args, 0))
        return -1;
    process.waitForProcessToFinish (20000);
    return (int) process.getExitCode();
}

void snapshot (juce::Component& c, const juce::String& name)
{
    corvanta::test::writeSnapshotImage (c.createComponentSnapshot (c.getLocalBounds()), name);
}
} // namespace

TEST (AutosamplerPluginEndToEnd, ScanChooseStartByMouseAndTheEditorShowsTwelveCards)
{
    corvanta::test::TempFolder temp;
    corvanta::test::HomeRedirect home (temp.folder);
    ScopedUserDataFolderForTesting data (temp.file ("Corvanta"));
    const auto vst3 = temp.file (".vst3");
    ASSERT_TRUE (juce::File (CORVANTA_TEST_SYNTH_VST3).copyDirectoryTo (vst3.getChildFile ("CorvantaTestSynth.vst3")));

    auto mc = std::make_unique<MainComponent>();
    mc->setSize (1400, 900);
    juce::DocumentWindow window ("Corvanta", juce::Colours::white, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (mc.get(), true);
    window.setTopLeftPosition (0, 0);
    window.setVisible (true);
    window.toFront (true);
    mc->openAutosampler();
    ASSERT_NE (mc->autosampler, nullptr);
    auto& a = *mc->autosampler;
    pumpUntilWithinMs ([&] { return a.isShowing(); }, 5000);
    ASSERT_TRUE (a.isShowing());

    // Scan the HOME's .vst3 folder with the real helper.
    a.sandboxScan->helperExecutable = juce::File (CORVANTA_PLUGINSCAN_HELPER);
    a.scanPathsEditor.setText (vst3.getFullPathName(), true);
    pumpUntilWithinMs ([&] { return a.pluginCatalogue->pluginSearchFoldersText == vst3.getFullPathName(); }, 2000);
    a.scanPluginsButton.triggerClick();
    ASSERT_TRUE (pumpUntilWithinMs ([&] { return a.sandboxScanInProgress; }, 5000)) << a.statusLabel.getText();
    ASSERT_TRUE (pumpUntilWithinMs ([&] { return ! a.sandboxScanInProgress; }, 120000));
    ASSERT_TRUE (a.statusLabel.getText().startsWith ("Plugin scan complete: 1 instruments")) << a.statusLabel.getText();

    // Choose the synth: the chooser's change loads it.
    int id = 0;
    for (int i = 0; i < a.pluginChooser.getNumItems(); ++i)
        if (a.pluginChooser.getItemText (i).startsWith ("CorvantaTestSynth"))
            id = a.pluginChooser.getItemId (i);
    ASSERT_GE (id, 2);
    a.pluginChooser.setSelectedId (id, juce::sendNotificationSync);
    ASSERT_NE (a.layer1Instance(), nullptr) << a.statusLabel.getText();
    ASSERT_TRUE (pumpUntilWithinMs ([&] { return a.pluginLayers->pluginReady.load(); }, 10000));

    a.noteRangeSlider.setMinAndMaxValues (60.0, 71.0, juce::sendNotificationSync);
    a.noteSpacingCombo.setSelectedId (1, juce::sendNotificationSync);
    a.sustainSlider.setValue (0.5, juce::sendNotificationSync);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    snapshot (window, "autosampler-end-to-end-before-start");

    // Start, clicked where the button is on the screen.
    ASSERT_TRUE (a.startButton.isShowing() && a.startButton.isEnabled());
    const auto centre = a.startButton.getScreenBounds().getCentre();
    ASSERT_EQ (runProcess ({ "xdotool", "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y) }), 0);
    ASSERT_EQ (runProcess ({ "xdotool", "click", "1" }), 0);
    ASSERT_TRUE (pumpUntilWithinMs ([&] { return a.offlineJobRunning.load() || ! mc->autosamplerShown; }, 10000))
        << "the click did not start a job: " << a.statusLabel.getText();

    // After the hand-over the editor shows the twelve notes.
    ASSERT_TRUE (pumpUntilWithinMs ([&] { return ! mc->autosamplerShown && mc->cards.size() == 12 && ! mc->isBusy(); }, 300000))
        << a.statusLabel.getText() << " / " << mc->headerHintLabel.getText();
    const char* names[] = { "c3", "c#3", "d3", "d#3", "e3", "f3", "f#3", "g3", "g#3", "a3", "a#3", "b3" };
    for (size_t i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (names[i]);
        EXPECT_EQ (mc->samples[i].fileName.upToLastOccurrenceOf (".", false, false), juce::String ("autosample ") + names[i]);
        EXPECT_TRUE (mc->cards[i]->fileNameLabel.getText().startsWith (juce::String ("autosample ") + names[i]))
            << mc->cards[i]->fileNameLabel.getText();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    snapshot (window, "autosampler-end-to-end-editor-cards");

    window.clearContentComponent();
    mc.reset();
}
