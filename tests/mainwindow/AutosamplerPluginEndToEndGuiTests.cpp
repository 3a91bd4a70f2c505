// The Autosampler's plugin path from end to end in a real window under Xvfb: a HOME whose .vst3
// folder holds the VST3 test synth, a scan through the real scan helper, the synth chosen in the
// chooser, notes 60..71 every semitone with 0.5 s sustain, Start clicked with xdotool at the
// button's place on the screen, and the editor's twelve cards after the hand-over. And a profile
// loaded for the synth while it may run only in the isolated helper: its state reaches the
// helper's renders and comes back in the next save, and the header says when it cannot.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "common/WindowTestSupport.h"
#include "import/HomeRedirect.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>


namespace
{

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
    corvanta::test::showAtTopLeft (window, *mc);
    window.toFront (true);
    mc->openAutosampler();
    ASSERT_NE (mc->autosampler, nullptr);
    auto& a = *mc->autosampler;
    corvanta::test::pumpUntilWithin ([&] { return a.isShowing(); }, 5000);
    ASSERT_TRUE (a.isShowing());

    // Scan the HOME's .vst3 folder with the real helper.
    a.sandboxScan->helperExecutable = juce::File (CORVANTA_PLUGINSCAN_HELPER);
    a.scanPathsEditor.setText (vst3.getFullPathName(), true);
    corvanta::test::pumpUntilWithin ([&] { return a.pluginCatalogue->pluginSearchFoldersText == vst3.getFullPathName(); }, 2000);
    ASSERT_FALSE (a.statusLabel.getText().startsWith ("Plugin scan complete")) << a.statusLabel.getText();
    a.scanPluginsButton.triggerClick();
    // The scan may start and end between two looks: its word on the status line says it ran.
    ASSERT_TRUE (corvanta::test::pumpUntilWithin (
        [&] { return ! a.sandboxScanInProgress && a.statusLabel.getText().startsWith ("Plugin scan complete"); }, 120000))
        << a.statusLabel.getText();
    ASSERT_TRUE (a.statusLabel.getText().startsWith ("Plugin scan complete: 1 instruments")) << a.statusLabel.getText();

    // Choose the synth: the chooser's change loads it.
    const int id = corvanta::test::lastItemIdStartingWith (a.pluginChooser, "CorvantaTestSynth");
    ASSERT_GE (id, 2);
    a.pluginChooser.setSelectedId (id, juce::sendNotificationSync);
    ASSERT_NE (a.layer1Instance(), nullptr) << a.statusLabel.getText();
    ASSERT_TRUE (corvanta::test::pumpUntilWithin ([&] { return a.pluginLayers->pluginReady.load(); }, 10000));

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
    ASSERT_TRUE (corvanta::test::pumpUntilWithin ([&] { return a.offlineJobRunning.load() || ! mc->autosamplerShown; }, 10000))
        << "the click did not start a job: " << a.statusLabel.getText();

    // After the hand-over the editor shows the twelve notes.
    ASSERT_TRUE (corvanta::test::pumpUntilWithin ([&] { return ! mc->autosamplerShown && mc->cards.size() == 12 && ! mc->isBusy(); }, 300000))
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

namespace
{
/** Sets an environment variable for the helpers started while it lives. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* n, const juce::String& value) : name (n)
    {
        if (const char* old = std::getenv (name))
            previous = old, hadValue = true;
        ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        if (hadValue)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);
    }
    const char* name;
    std::string previous;
    bool hadValue = false;
};

/** The test synth's state at a level (0 .. 2), as its own instance writes it. */
juce::MemoryBlock testSynthState (juce::AudioPluginFormatManager& formats, const juce::PluginDescription& synth, float level)
{
    juce::String error;
    auto instance = formats.createPluginInstance (synth, 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    juce::MemoryBlock state;
    if (instance != nullptr)
    {
        instance->getParameters()[0]->setValueNotifyingHost (level / 2.0f);
        instance->getStateInformation (state);
    }
    return state;
}

juce::MemoryBlock stateInProfile (const juce::File& profile)
{
    const auto root = juce::JSON::parse (profile.loadFileAsString());
    const auto text = root.getProperty ("autosampler", {}).getProperty ("pluginStateBase64", {}).toString();
    juce::MemoryOutputStream decoded;
    if (text.isEmpty() || ! juce::Base64::convertFromBase64 (decoded, text))
        return {};
    return decoded.getMemoryBlock();
}
} // namespace

TEST (AutosamplerPluginEndToEnd, AProfileReachesAPluginThatRunsOnlyIsolatedAndComesBackInTheNextSave)
{
    corvanta::test::TempFolder temp;
    corvanta::test::HomeRedirect home (temp.folder);
    ScopedUserDataFolderForTesting data (temp.file ("Corvanta"));
    // The helper plays on ALSA's null device, whatever the machine has.
    temp.file ("alsa.conf").replaceWithText ("pcm.!default {\n    type null\n}\n");
    ScopedEnvironment alsa ("ALSA_CONFIG_PATH", temp.file ("alsa.conf").getFullPathName());
    ScopedEnvironment jackServer ("JACK_DEFAULT_SERVER", "corvanta-tests-no-server");
    ScopedEnvironment jackStart ("JACK_NO_START_SERVER", "1");

    auto mc = std::make_unique<MainComponent>();
    mc->setSize (1400, 900);
    juce::DocumentWindow window ("Corvanta", juce::Colours::white, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (mc.get(), true);
    window.setVisible (true);
    mc->openAutosampler();
    ASSERT_NE (mc->autosampler, nullptr);
    auto& a = *mc->autosampler;

    // The synth is known and on the strict isolated list: nothing of it runs in this process.
    auto& catalogue = *a.pluginCatalogue;
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : catalogue.formatManager.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, CORVANTA_TEST_SYNTH_VST3);
    ASSERT_EQ (found.size(), 1);
    const auto synth = *found[0];
    catalogue.knownPluginList.addType (synth);
    catalogue.addToIsolatedHostList ("require:CorvantaTestSynth|");
    a.refreshPluginChooser();
    a.pluginLayers->isolatedHost.helperExecutable = juce::File (CORVANTA_PLUGINSCAN_HELPER);

    // A profile that holds the synth at half its default level.
    const auto half = testSynthState (catalogue.formatManager, synth, 0.5f);
    auto* autosamplerState = new juce::DynamicObject();
    autosamplerState->setProperty ("pluginIdentifier", synth.createIdentifierString());
    autosamplerState->setProperty ("pluginName", synth.name);
    autosamplerState->setProperty ("pluginStateBase64", juce::Base64::toBase64 (half.getData(), half.getSize()));
    auto* root = new juce::DynamicObject();
    root->setProperty ("formatVersion", 1);
    root->setProperty ("autosampler", juce::var (autosamplerState));
    ASSERT_TRUE (temp.file ("half.profile").replaceWithText (juce::JSON::toString (juce::var (root), true)));

    const auto loadProfile = [&] (const char* name) {
        mc->onProfileLoadChosen (temp.file (name));
        ASSERT_TRUE (corvanta::test::pumpUntilWithin ([&] { return ! mc->sessionReadRunning.load(); }, 120000));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };
    const auto peakOfANote = [&] {
        juce::AudioBuffer<float> note;
        a.pluginLayers->currentSampleRate = 48000.0;
        if (! a.pluginLayers->renderNoteInIsolatedHost (69, 127, 9600, 4800, note))
            return -1.0f;
        return note.getMagnitude (0, 0, 9000);
    };

    loadProfile ("half.profile");
    ASSERT_TRUE (corvanta::test::finishIsolatedHostStart (*a.pluginLayers)) << a.statusLabel.getText();
    ASSERT_TRUE (a.pluginLayers->isolatedOnly) << a.statusLabel.getText();
    ASSERT_TRUE (a.pluginLayers->isolatedHost.isRunning()) << a.statusLabel.getText();
    EXPECT_EQ (a.layer1Instance(), nullptr);
    EXPECT_EQ (mc->headerHintLabel.getText(), "Profile loaded: half");
    // Each voice plays 0.5 x level x velocity / 127: a quarter of full scale at half level, where
    // the default patch plays half of it.
    EXPECT_NEAR (peakOfANote(), 0.25f, 0.01f);
    snapshot (window, "profile-isolated-plugin-loaded");

    // The save asks the helper for the plugin's own state: here one it took after the profile.
    juce::String problem;
    const auto louder = testSynthState (catalogue.formatManager, synth, 1.5f);
    ASSERT_NE (louder, half);
    ASSERT_TRUE (a.pluginLayers->isolatedHost.sendPluginState (louder, problem)) << problem;
    mc->onProfileSaveChosen (temp.file ("saved.profile"));
    EXPECT_EQ (mc->headerHintLabel.getText(), "Profile saved: saved");
    EXPECT_EQ (stateInProfile (temp.file ("saved.profile")), louder);

    // Without a helper the state cannot be read back: the save says so and keeps the last state
    // the plugin had; a profile loaded then says its state waits for the helper. (The helper
    // cannot start meanwhile: the screen's timer would restart it at once.)
    a.pluginLayers->isolatedHost.helperExecutable = temp.file ("no-such-helper");
    a.pluginLayers->isolatedHost.stop();
    mc->onProfileSaveChosen (temp.file ("without-helper.profile"));
    EXPECT_EQ (mc->headerHintLabel.getText(), "Profile saved: without-helper. Plugin state of CorvantaTestSynth saved as the profile "
                                              "gave it: its isolated host is not running.");
    EXPECT_EQ (stateInProfile (temp.file ("without-helper.profile")), louder);
    loadProfile ("half.profile");
    EXPECT_EQ (mc->headerHintLabel.getText(), "Profile loaded: half. Plugin state of CorvantaTestSynth not applied yet: its isolated "
                                              "host is not running.");
    snapshot (window, "profile-isolated-plugin-state-waits");

    // The helper, started again, gets it as it starts (its live notes play it), and renders carry it.
    a.pluginLayers->runtimeHostRestartAttempts = 0;
    a.pluginLayers->runtimeHostLastRestartMs = 0;
    a.pluginLayers->isolatedHost.helperExecutable = juce::File (CORVANTA_PLUGINSCAN_HELPER);
    a.pluginLayers->restartIsolatedRuntimeHostIfNeeded();
    ASSERT_TRUE (corvanta::test::finishIsolatedHostStart (*a.pluginLayers)) << a.statusLabel.getText();
    ASSERT_TRUE (a.pluginLayers->isolatedHost.isRunning()) << a.statusLabel.getText();
    const auto helperState = a.pluginLayers->isolatedHost.readPluginState (problem);
    ASSERT_TRUE (helperState.has_value()) << problem;
    EXPECT_EQ (*helperState, half);
    EXPECT_NEAR (peakOfANote(), 0.25f, 0.01f);

    window.clearContentComponent();
    mc.reset();
}
