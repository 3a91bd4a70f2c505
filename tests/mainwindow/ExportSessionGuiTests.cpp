// The main window's export, session and profile commands: a cancelled chooser changes nothing,
// the extension rule asks before replacing another file, the result toast and the notices, and
// the commands' status texts and remembered folders, with snapshots of the toast and the notice.

#include "base/MainMenuCommand.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "export/ExportSettings.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// The initialiser runs during static initialisation, before the first test; the bool exists just
// to make it run. JUCE treats a process as a standalone app when createInstance is non-null, so a
// function returning nullptr is enough and no application object is made.
const bool standaloneForExportTests = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

using corvanta::test::pumpMessages;
using corvanta::test::exportZipAndWait;
using corvanta::test::pumpUntilTrue;
using corvanta::test::loadSessionAndWait;

juce::AlertWindow* visibleAlert() { return corvanta::test::visibleTopLevel<juce::AlertWindow>(); }

// The ASSERT macros need a void function and return from this helper alone: when a snapshot can't
// be written the test is marked failed, but the caller carries on with its next line.
void savePng (juce::Component& c, const juce::String& name)
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // FileOutputStream opens an existing file and positions itself at its end, so without this
    // delete a second run would append a new PNG to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), out));
}

// Builds a sample entirely in memory: 24000 frames at 48000 Hz is half a second, with the loop at
// 4000 to 20000 well inside it. The root is only stored, so tones with different roots hold the
// same audio. The source path is made up, so nothing may depend on reading it back from disk.
SampleModel loopedTone (const juce::String& name, int root)
{
    SampleModel s;
    s.fileName = name + ".wav";
    s.sourceFile = juce::File ("/nonexistent/" + name + ".wav");
    s.format = "wav";
    s.sampleRate = 48000.0;
    s.numberOfChannels = 2;
    // This must match the buffer size below; the two are set separately and nothing here ties them
    // together.
    s.length = 24000;
    juce::AudioBuffer<float> audio (2, 24000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 24000; ++i)
            audio.setSample (ch, i, 0.5f * (float) std::sin (0.02 * i));
    s.audio = std::move (audio);
    s.rootNote = root;
    s.hasExistingLoop = true;
    s.loopStart = 4000;
    s.loopEnd = 20000;
    return s;
}

// The member order matters: dataFolder's initialiser asks temp for a path, so temp has to be built
// first, and it is destroyed last, after the data folder override has ended.
struct ExportSessionGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    // Ends whatever dialogs a test left open, so that they can't show up in the next test's
    // visibleAlert or chooser search. Alerts are dismissed with 0, the cancel answer, then other
    // modal components are cancelled, and the loop is pumped so that their callbacks arrive while
    // the temporary folder still exists.
    void TearDown() override
    {
        // The index counts down because dismissing a window can shorten the list; counting up
        // would then skip entries.
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                alert->exitModalState (0);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        pumpMessages (30);
    }

    juce::File userFile (const char* name) { return getUserDataFolder().getChildFile (name); }
};
} // namespace

TEST_F (ExportSessionGui, CancelledChoosersChangeNothing)
{
    MainComponent mc;
    mc.samples.push_back (loopedTone ("Pad C3", 60));
    pumpMessages (200); // the window's deferred start-up work sets its own texts
    // A marker text: had any of the five commands written a status on being cancelled, the
    // comparison after the loop would no longer find "before".
    mc.headerHintLabel.setText ("before", juce::dontSendNotification);
    const auto exportFolder = mc.lastExportFolder;
    const auto sessionFolder = mc.lastSessionFolder;
    const auto profileFolder = mc.lastProfileFolder;

    // Each lambda has a type of its own, so they are wrapped in std::function to give the braced
    // list a single element type.
    for (const std::function<void()>& command : { std::function<void()> ([&] { mc.exportAllWav(); }),
                                                  std::function<void()> ([&] { mc.saveSession (true); }),
                                                  std::function<void()> ([&] { mc.openSessionFromDialog(); }),
                                                  std::function<void()> ([&] { mc.saveProfileFromDialog(); }),
                                                  std::function<void()> ([&] { mc.loadProfileFromDialog(); }) })
    {
        command();
        // This has to be an ASSERT: had the command opened no chooser, the wait below for a null
        // activeFileChooser would succeed at once and the cancellation would go untested.
        ASSERT_NE (mc.activeFileChooser, nullptr);
        pumpMessages (50);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        // The cancellation is delivered through the message loop. Waiting until the chooser is
        // released also means that the next command starts with none active, so its own non-null
        // check proves something.
        EXPECT_TRUE (pumpUntilTrue ([&] { return mc.activeFileChooser == nullptr; }));
    }
    EXPECT_EQ (mc.headerHintLabel.getText(), "before");
    EXPECT_EQ (mc.lastExportFolder, exportFolder);
    EXPECT_EQ (mc.lastSessionFolder, sessionFolder);
    EXPECT_EQ (mc.lastProfileFolder, profileFolder);
    EXPECT_EQ (mc.currentSessionFile, juce::File());
    // These files hold the remembered folders, and the tests of successful commands expect them to
    // be written. Here they must not even be created, which also checks that cancelling does not
    // store the unchanged default.
    for (const char* name : { "export-path.txt", "session-browser-path.txt", "profile-browser-path.txt" })
        EXPECT_FALSE (userFile (name).exists()) << name;
}

TEST_F (ExportSessionGui, ExtensionRuleAsksBeforeReplacingAnotherFile)
{
    MainComponent mc;
    const auto chosen = temp.file ("Kit");
    const auto zip = temp.file ("Kit.zip");
    int runs = 0;

    // Nothing to ask: the name stayed, or the renamed file does not exist.
    mc.confirmReplaceIfRenamed (zip, zip, [&] { ++runs; });
    mc.confirmReplaceIfRenamed (chosen, zip, [&] { ++runs; });
    EXPECT_EQ (runs, 2);
    EXPECT_EQ (visibleAlert(), nullptr);

    // From here on the same call that ran straight through above has to ask, because the target
    // now exists under a name the user did not pick.
    zip.replaceWithText ("old kit");
    // The counter stands at 2. Answer 0 leaves it there and answer 1 raises it to 3, so the final
    // count shows that exactly one of the two answers ran the action.
    for (const int answer : { 0, 1 })
    {
        mc.confirmReplaceIfRenamed (chosen, zip, [&] { ++runs; });
        auto* alert = visibleAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Replace file?");
        alert->exitModalState (answer);
        // The answer reaches the confirmation's callback through the message loop, so runs must
        // not be read before pumping. It also gives the first alert time to go before the second
        // turn looks for a visible one.
        pumpMessages (30);
    }
    EXPECT_EQ (runs, 3) << "Cancel acts like a cancelled dialog";
    // Confirming only runs the callback. The old file is still intact after "replace", so the
    // replacing itself is left to the action passed in.
    EXPECT_EQ (zip.loadFileAsString(), "old kit");
}

TEST_F (ExportSessionGui, ExportShowsTheResultToastForFiveSeconds)
{
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.samples = { loopedTone ("Pad C3", 60), loopedTone ("Pad E3", 64) };
    // Set without a notification, so the combo's change handler does not run; the format choices
    // are therefore refreshed by hand in the next two lines, with format 2 selected.
    mc.exportTargetCombo.setSelectedId (exportTargetSfz, juce::dontSendNotification);
    mc.exportFormatChoicesKey = -1;
    mc.refreshExportFormatChoices (2);
    mc.nameEditor.setText ("Pads", false);

    // A plain file takes the place of the parent folder, so writing blocker/Pads.zip has to fail
    // whatever rights the test runs with. The chosen name ends in .bin while the message names
    // .zip, which shows that the extension is changed before the write is tried.
    temp.file ("blocker").replaceWithText ("a file where the folder should be");
    ASSERT_TRUE (exportZipAndWait (mc, temp.file ("blocker/Pads.bin")));
    EXPECT_EQ (mc.headerHintLabel.getText(), "Export failed: could not write ZIP file " + temp.file ("blocker/Pads.zip").getFullPathName()
                                                 + ": the path " + temp.file ("blocker").getFullPathName()
                                                 + " is not a folder (Not a directory).");
    EXPECT_FALSE (mc.exportResultToast.isVisible());

    ASSERT_TRUE (exportZipAndWait (mc, temp.file ("Pads.bin")));
    ASSERT_TRUE (temp.file ("Pads.zip").existsAsFile());
    EXPECT_TRUE (mc.headerHintLabel.getText().startsWith ("Export done: 2 files in " + temp.file ("Pads.zip").getFullPathName()))
        << mc.headerHintLabel.getText();
    EXPECT_EQ (userFile ("export-path.txt").loadFileAsString(), temp.folder.getFullPathName());
    EXPECT_EQ (mc.lastExportFolder, temp.folder);
    EXPECT_EQ (mc.samples[0].exportName.isNotEmpty(), true);

    ASSERT_TRUE (mc.exportResultToast.isVisible());
    // The toast is 400 by 136 and keeps 20 pixels from the right and bottom edges: its left edge
    // is at 1400 - 20 - 400 = 980 and its top at 900 - 20 - 136 = 744.
    EXPECT_EQ (mc.exportResultToast.getBounds(), juce::Rectangle<int> (1400 - 20 - 400, 900 - 20 - 136, 400, 136));
    const auto toastText = mc.exportResultToast.lines.joinIntoString ("\n");
    EXPECT_TRUE (toastText.contains ("Preset: Pads\nTarget: SFZ  |  48kHz / 24 Bit\nZIP file size: ")) << toastText;
    EXPECT_TRUE (toastText.endsWith ("WAV files written: 2")) << toastText;
    savePng (mc.exportResultToast, "export-result-toast");
    // Five seconds are 100 ticks of 50 ms. The callback is called by hand instead of waiting:
    // after 99 calls the toast still shows, and the hundredth hides it and stops the timer.
    // Pumping messages in between would let real ticks join the count.
    EXPECT_EQ (mc.exportResultToastHideTimer.getTimerInterval(), 50);
    for (int tick = 1; tick < 100; ++tick)
        mc.exportResultToastHideTimer.timerCallback();
    EXPECT_TRUE (mc.exportResultToast.isVisible());
    mc.exportResultToastHideTimer.timerCallback();
    EXPECT_FALSE (mc.exportResultToast.isVisible());
    EXPECT_FALSE (mc.exportResultToastHideTimer.isTimerRunning());

    // A click hides it at once.
    mc.showExportResultToast ("", "WAV", "48kHz / 24 Bit", 10, 1, true);
    EXPECT_EQ (mc.exportResultToast.lines[0], "Preset: -");
    EXPECT_EQ (mc.exportResultToast.lines[mc.exportResultToast.lines.size() - 1], "Bundled regions: 1");
    mc.onExportResultToastClicked();
    EXPECT_FALSE (mc.exportResultToast.isVisible());
}

TEST_F (ExportSessionGui, TargetChangesNoticesAndPeakStatus)
{
    MainComponent mc;
    mc.setSize (1400, 900);
    // A synchronous notification runs the change handler before setSelectedId returns, so the
    // status text and the other combos can be checked on the next line without pumping.
    mc.exportTargetCombo.setSelectedId (exportTargetOpXy, juce::sendNotificationSync);
    EXPECT_EQ (mc.headerHintLabel.getText(), "Export defaults switched to OP-XY.");
    EXPECT_EQ (mc.exportFormatCombo.getSelectedId(), 1);
    EXPECT_EQ (mc.exportTailCombo.getSelectedId(), 1);
    // indexOfItemId returns -1 for an ID that isn't in the list. Format 8 is therefore offered for
    // OP-XY and withdrawn for SFZ, and the selected format moves from 1 to 2 with the target.
    EXPECT_GE (mc.exportFormatCombo.indexOfItemId (8), 0);
    mc.exportTargetCombo.setSelectedId (exportTargetSfz, juce::sendNotificationSync);
    EXPECT_LT (mc.exportFormatCombo.indexOfItemId (8), 0);
    EXPECT_EQ (mc.exportFormatCombo.getSelectedId(), 2);
    EXPECT_EQ (sharedApplicationProperties().getUserSettings()->getIntValue ("exportDeviceLastUserPick"), exportTargetSfz);

    mc.exportTargetCombo.setSelectedId (exportTargetTonverk, juce::sendNotificationSync);
    EXPECT_FALSE (mc.exportHintOverlay.isVisible());
    mc.exportTargetCombo.setSelectedId (exportTargetTonverkPlus, juce::sendNotificationSync);
    ASSERT_TRUE (mc.exportHintOverlay.isVisible());
    EXPECT_EQ (mc.exportHintOverlay.title, "Tonverk+ export");
    // The notice is centred in the window less a 24 pixel margin: 24 + 1352 / 2 = 700 and 24 + 852
    // / 2 = 450, which is also the middle of the 1400 by 900 window.
    EXPECT_EQ (mc.exportHintOverlay.getBounds().getCentre(), juce::Point<int> (24 + (1400 - 48) / 2, 24 + (900 - 48) / 2));
    EXPECT_TRUE (mc.exportHintOverlay.body.startsWith ("Tonverk+ writes one pooled WAV and one .elmulti file."));
    savePng (mc.exportHintOverlay, "export-notice-tonverk-plus");
    mc.exportHintOverlay.closeButton.triggerClick();
    // triggerClick posts the click as a message instead of running the handler directly, so the
    // overlay is still open until the loop has turned.
    pumpMessages (20);
    EXPECT_FALSE (mc.exportHintOverlay.isVisible());
    mc.exportFormatCombo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FALSE (mc.exportHintOverlay.isVisible()) << "shown once per switch to Tonverk+";

    mc.exportTargetCombo.setSelectedId (exportTargetTonverk, juce::sendNotificationSync);
    mc.loopOnlyToggle.setToggleState (true, juce::sendNotificationSync);
    mc.onLoopOnlyToggled();
    EXPECT_TRUE (mc.exportHintOverlay.isVisible());
    EXPECT_EQ (mc.exportHintOverlay.title, "Loop-only export");

    // The slider moves silently and the handler is called by hand, so the status text must come
    // from the slider's current value.
    mc.exportPeakSlider.setValue (-1.5, juce::dontSendNotification);
    mc.onExportPeakChanged();
    EXPECT_EQ (mc.headerHintLabel.getText(), "Export peak: -1.5 dBFS");
}

TEST_F (ExportSessionGui, TheSizeEstimateShowsInTheHeaderAndTakesBatchAllTrims)
{
    MainComponent mc;
    mc.expertMode = true;
    mc.headerCollapsed = false;
    mc.updateEasyExpertButtons();
    mc.updateExpertHeaderPaneButtons();
    mc.samples.push_back (loopedTone ("Pad C3", 60));
    mc.samples.push_back (loopedTone ("Pad D3", 62));
    mc.rebuildSampleCards();
    mc.exportTargetCombo.setSelectedId (exportTargetWav, juce::sendNotificationSync);
    mc.exportTailCombo.setSelectedId (2, juce::sendNotificationSync);
    mc.setSize (1400, 900);
    mc.resized();
    mc.refreshHeaderBatchStats();

    // The badge in the header carries the estimate and is shown.
    ASSERT_TRUE (mc.batchStatsLabel.isVisible());
    ASSERT_FALSE (mc.batchStatsLabel.getBounds().isEmpty());
    // The text is kept only for its start and the failure message. The estimated figure itself is
    // not checked here, nor after the trim: what is tested is the sample count, the "cut preview"
    // mark and the tooltip.
    const auto before = mc.batchStatsLabel.getText();
    EXPECT_TRUE (before.startsWith ("2 Samples | ~")) << before;
    EXPECT_TRUE (mc.batchStatsLabel.getTooltip().contains ("Estimated size of uncompressed audio"));
    savePng (mc, "export-size-estimate-header");

    // A cut trim on the focused card with "Batch all" counts for every sample.
    ASSERT_EQ (mc.cards.size(), 2u);
    // The batch switch takes its value from the focused card, so the selected index, the trim and
    // the card's toggle must all belong to sample 0. They are set before the handler runs, because
    // it refreshes the badge from them.
    mc.selectedSampleIndex = 0;
    mc.samples[0].trimStartPreview = 2000;
    mc.cards[0]->startBatchAllButton.setToggleState (true, juce::dontSendNotification);
    mc.onCardBatchAllChanged (true, true);
    const auto after = mc.batchStatsLabel.getText();
    EXPECT_TRUE (after.endsWith (" | cut preview")) << after;
    EXPECT_TRUE (mc.batchStatsLabel.getTooltip().contains ("Start \"Batch\" uses the focused card's cut value")) << mc.batchStatsLabel.getTooltip();
    EXPECT_TRUE (mc.batchStatsLabel.isVisible());
}

TEST_F (ExportSessionGui, SessionCommandsSaveOpenAndNewSession)
{
    // The save below is given "mix" without an extension and must end up at this path.
    const auto archive = temp.file ("mix.corvanta");
    {
        MainComponent mc;
        mc.samples = { loopedTone ("Pad C3", 60), loopedTone ("Pad E3", 64) };
        mc.nameEditor.setText ("Mix", false);
        mc.exportPeakSlider.setValue (-2.0, juce::dontSendNotification);
        mc.loopOnlyToggle.setToggleState (true, juce::dontSendNotification);
        // Only the second sample gets its own curve and mode. A restore that applied one sample's
        // or the window's settings to the whole list would show up in the checks on samples[1] at
        // the end.
        mc.samples[1].crossfadeCurve = "late";
        mc.samples[1].helixMode = true;
        corvanta::test::saveSessionAndWait (mc, temp.file ("mix"));
        EXPECT_EQ (mc.headerHintLabel.getText(), "Session saved: mix.corvanta");
        EXPECT_EQ (mc.currentSessionFile, archive);
        EXPECT_EQ (userFile ("session-browser-path.txt").loadFileAsString(), temp.folder.getFullPathName());

        // After the header's New Session button the file is forgotten too.
        mc.onNewSessionClicked();
        EXPECT_EQ (mc.currentSessionFile, juce::File());
        EXPECT_TRUE (mc.samples.empty());
        EXPECT_EQ (mc.nameEditor.getText(), "record");
        mc.handleMenuCommand (NewSession);
        EXPECT_EQ (mc.headerHintLabel.getText(), "New session created.");
    }

    MainComponent mc;
    mc.samples = { loopedTone ("Other", 50) };
    // The list holds a single, differently named sample first, so the check below can tell a list
    // that was kept from one that was emptied or replaced by the failed open.
    EXPECT_EQ (loadSessionAndWait (mc, temp.file ("missing")), "Session file not found.");
    EXPECT_EQ (mc.samples.size(), 1u) << "a failed open keeps the open session";

    bool busyWhenInstalled = false;
    // The callback records the busy state while the load is landing; by the time the helper
    // returns, that moment has passed.
    const auto error = loadSessionAndWait (mc, temp.file ("mix"), [&] { busyWhenInstalled = mc.isBusy(); });
    ASSERT_EQ (error, "");
    EXPECT_TRUE (busyWhenInstalled) << "the session's cards are built over later message-loop turns";
    // The load returning without an error is not the end of it: the cards follow over later turns,
    // so the card count may be read only after the import job has finished.
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc.importJobRunning; }));
    ASSERT_EQ (mc.samples.size(), 2u);
    EXPECT_EQ (mc.cards.size(), 2u);
    EXPECT_EQ (mc.nameEditor.getText(), "Mix");
    EXPECT_EQ (mc.exportPeakSlider.getValue(), -2.0);
    EXPECT_TRUE (mc.loopOnlyToggle.getToggleState());
    EXPECT_EQ (mc.selectedSampleIndex, 0);
    EXPECT_EQ (mc.samples[1].crossfadeCurve, "late") << "the restore keeps each sample's own loop mode";
    EXPECT_TRUE (mc.samples[1].helixMode);
    // The restored samples point at the archive and no longer at the made-up WAV paths they were
    // saved with.
    EXPECT_EQ (mc.samples[0].sourceFile, archive);
}

TEST_F (ExportSessionGui, ProfileCommandsSaveAndLoad)
{
    MainComponent mc;
    // The profile is read on a worker under the busy overlay; its landing applies it.
    const auto loadProfile = [&] (const char* name) {
        mc.onProfileLoadChosen (temp.file (name));
        EXPECT_TRUE (mc.isBusy());
        EXPECT_EQ (mc.getBusyMessage(), "Loading profile...");
        EXPECT_TRUE (pumpUntilTrue ([&] { return ! mc.sessionReadRunning.load(); }));
    };
    mc.nameEditor.setText ("Keys", false);
    mc.exportPeakSlider.setValue (-2.5, juce::dontSendNotification);
    mc.onProfileSaveChosen (temp.file ("mine.txt"));
    EXPECT_EQ (mc.headerHintLabel.getText(), "Profile saved: mine");
    EXPECT_TRUE (temp.file ("mine.profile").existsAsFile());
    EXPECT_EQ (userFile ("profile-browser-path.txt").loadFileAsString(), temp.folder.getFullPathName());

    // Both values are moved away from what was saved, since loading into an unchanged window would
    // pass even if the profile were never applied.
    mc.nameEditor.setText ("Other", false);
    mc.exportPeakSlider.setValue (-0.5, juce::dontSendNotification);
    loadProfile ("mine.profile");
    EXPECT_EQ (mc.headerHintLabel.getText(), "Profile loaded: mine");
    EXPECT_EQ (mc.nameEditor.getText(), "Keys");
    EXPECT_EQ (mc.exportPeakSlider.getValue(), -2.5);

    // The keyboard presets travel with the profile; an empty list clears the library.
    mc.keyboardPresetLibrary.keyboardPresets.resize (2);
    mc.keyboardPresetLibrary.keyboardPresets[0].name = "Pads";
    mc.keyboardPresetLibrary.keyboardPresets[1].name = "Keys";
    mc.onProfileSaveChosen (temp.file ("presets.profile"));
    EXPECT_TRUE (temp.file ("presets.profile").loadFileAsString().contains ("\"keyboardPresets\": [{"));
    // The stored selection 3 points past the empty list. After loading it must have become -1, not
    // an index that would later be used on a library with no entries.
    temp.file ("empty.profile").replaceWithText (R"({"formatVersion": 1, "editor": {"keyboardPresets": [], "keyboardPresetLastSelectedListIndex": 3}})");
    loadProfile ("empty.profile");
    EXPECT_TRUE (mc.keyboardPresetLibrary.keyboardPresets.empty());
    EXPECT_EQ (mc.keyboardPresetLibrary.lastSelectedKeyboardPresetIndex, -1);
    // The library was emptied by the previous load, so two presets with the right names must have
    // come from the file.
    loadProfile ("presets.profile");
    ASSERT_EQ (mc.keyboardPresetLibrary.keyboardPresets.size(), 2u);
    EXPECT_EQ (mc.keyboardPresetLibrary.keyboardPresets[1].name, "Keys");

    loadProfile ("missing.profile");
    EXPECT_EQ (mc.headerHintLabel.getText(), "Profile load failed: File does not exist.");
    EXPECT_EQ (mc.nameEditor.getText(), "Keys");
}


namespace
{
// Walks the desktop's components because the chooser is a window of its own and not a child of
// MainComponent. It recognises JUCE's own dialog only; a native system dialog is no
// FileChooserDialogBox and would not be found. The result is null when none is visible, and the
// window still owns the dialog.
juce::FileChooserDialogBox* visibleChooserDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)))
            if (box->isVisible())
                return box;
    return nullptr;
}

// Searches depth first: a child is tested before its own descendants, and its whole subtree before
// the next sibling. The parent itself is never tested, and null means that no descendant has the
// type.
template <typename Type>
Type* findChildOfType (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
        if (auto* deeper = findChildOfType<Type> (*child))
            return deeper;
    }
    return nullptr;
}
} // namespace

TEST_F (ExportSessionGui, TheSaveDialogIsGoneWhileTheExportRunsAndItsProgressShows)
{
    // The dialog must be off the screen once the export starts: its progress shows over the
    // window, never beside a dialog whose answer has been taken.
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.addToDesktop (0);
    mc.setVisible (true);
    for (int n = 0; n < 12; ++n)
        mc.samples.push_back (loopedTone ("Pad " + juce::String (n), 48 + n));
    mc.rebuildSampleCards();
    mc.exportTargetCombo.setSelectedId (exportTargetSfz, juce::dontSendNotification);
    mc.exportFormatChoicesKey = -1;
    mc.refreshExportFormatChoices (5); // a rate change: the conversion runs on the workers
    mc.nameEditor.setText ("Pads", false);
    // The dialog starts in this folder, so that typing just "Pads" below leads to Pads.zip in the
    // temporary folder.
    mc.lastExportFolder = temp.folder;
    pumpMessages (50);

    int stepsShown = 0, stepsWithDialog = 0;
    double lastStep = -1.0;
    // Each shown step looks for the dialog at that very moment; a check after the export would
    // miss a dialog that closed late. The snapshot is taken at the first step only, as that is
    // when a lingering dialog would be seen.
    mc.onExportProgressShown = [&] (double done)
    {
        ++stepsShown;
        lastStep = done;
        if (visibleChooserDialog() != nullptr)
            ++stepsWithDialog;
        if (stepsShown == 1)
            savePng (mc, "export-progress-after-save-dialog");
    };

    mc.launchExportZipFileChooser();
    ASSERT_TRUE (pumpUntilTrue ([] { return visibleChooserDialog() != nullptr; }));
    auto* dialog = visibleChooserDialog();
    auto* browser = findChildOfType<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    browser->setFileName ("Pads");
    // A non-zero result is what JUCE's dialog reports for its OK button; 0 would count as
    // cancelled.
    dialog->exitModalState (1);

    const auto zip = temp.file ("Pads.zip");
    // Both conditions are needed. The window is also not busy before the export starts, and the
    // archive can exist before the window has taken the result and written its status.
    ASSERT_TRUE (pumpUntilTrue ([&] { return zip.existsAsFile() && ! mc.isBusy(); }));
    EXPECT_GT (stepsShown, 0) << "the export showed its progress";
    EXPECT_EQ (stepsWithDialog, 0) << "the dialog was still on the screen while the export ran";
    EXPECT_GE (lastStep, 0.0);
    EXPECT_EQ (visibleChooserDialog(), nullptr);
    EXPECT_TRUE (mc.headerHintLabel.getText().startsWith ("Export done: 12 files in " + zip.getFullPathName())) << mc.headerHintLabel.getText();
    EXPECT_FALSE (mc.busyOverlayShown.load()) << "the overlay ends with the export";
    savePng (mc, "export-done-after-save-dialog");
}

namespace
{
/** Holds the export's worker until it is opened, as a large set's export holds it for seconds;
    it reports one step first, as the export does before it renders. */
struct ExportGate
{
    // The worker and the test's thread both touch these fields, hence the atomics. The test sets
    // open; the exporter sets the other two.
    std::atomic<bool> open { false }, ranOnMessageThread { false };
    std::atomic<int> entered { 0 };
};

// Wraps the real exporter with a waiting point. The lambda shares ownership of the gate, so the
// gate stays valid for a worker that is still waiting in it. The real export runs after the hold,
// with the same samples and settings, so archives and messages are the genuine ones.
void installGatedExporter (MainComponent& mc, std::shared_ptr<ExportGate> gate)
{
    mc.zipExporter = [gate] (const juce::File& zip, std::vector<SampleModel>& samples, const ZipExportSettings& settings) {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            gate->ranOnMessageThread = true;
        // Counted before the wait, so a test can see that a worker has arrived and is being held,
        // and a second export would show as 2 even while the gate is shut.
        ++gate->entered;
        if (settings.progress != nullptr)
            settings.progress (0.25, "Exporting 2 of 4");
        // Held on the message thread, it would hold the test too: there it runs on.
        while (! gate->open.load() && ! gate->ranOnMessageThread.load() && (settings.cancel == nullptr || ! settings.cancel->load()))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return runZipExport (zip, samples, settings);
    };
}

/** A shown window with four looped tones for the SFZ target (its mapping names every loop). */
void showFourTones (MainComponent& mc)
{
    mc.setSize (1400, 900);
    mc.addToDesktop (0);
    mc.setVisible (true);
    for (int n = 0; n < 4; ++n)
        mc.samples.push_back (loopedTone ("Pad " + juce::String (n), 48 + n));
    mc.rebuildSampleCards();
    mc.exportTargetCombo.setSelectedId (exportTargetSfz, juce::dontSendNotification);
    mc.exportFormatChoicesKey = -1;
    mc.refreshExportFormatChoices (2);
    mc.nameEditor.setText ("Pads", false);
    pumpMessages (50);
}

// Returns the text of the first .sfz entry that can be opened, or an empty string when there is
// none, so callers need at least one check that expects some content.
juce::String sfzOf (const juce::File& zip)
{
    juce::ZipFile archive (zip);
    for (int i = 0; i < archive.getNumEntries(); ++i)
        if (archive.getEntry (i)->filename.endsWith (".sfz"))
            if (std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (i)); in != nullptr)
                return in->readEntireStreamAsString();
    return {};
}
} // namespace

TEST_F (ExportSessionGui, TheWindowAnswersWhileAnExportRunsAndTheArchiveHoldsTheListAsChosen)
{
    // The export runs on a worker: the window's loop turns meanwhile, the overlay follows its
    // step, and an edit made meanwhile is not what the archive holds, nor counted as exported.
    MainComponent mc;
    showFourTones (mc);
    auto gate = std::make_shared<ExportGate>();
    installGatedExporter (mc, gate);
    const auto zip = temp.file ("Pads.zip");

    std::vector<double> shown;
    mc.onExportProgressShown = [&] (double done) { shown.push_back (done); };
    mc.runZipExport (zip);
    // Only once the worker is inside the gate is the running state stable enough to examine; it
    // stays there until the test opens it.
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));
    EXPECT_FALSE (gate->ranOnMessageThread.load());
    EXPECT_TRUE (mc.isExportRunning());
    EXPECT_TRUE (mc.isBusy());
    bool turned = false;
    // A posted call can only run if the message loop turns, so this proves that the window's
    // thread is free while the worker is held.
    juce::MessageManager::callAsync ([&turned] { turned = true; });
    ASSERT_TRUE (pumpUntilTrue ([&] { return turned && mc.getBusyMessage() == "Exporting 2 of 4"; }))
        << "the loop turned and the overlay shows the step: " << mc.getBusyMessage();
    EXPECT_EQ (mc.busyProgress.load(), 0.25);
    ASSERT_FALSE (shown.empty());
    EXPECT_EQ (shown.back(), 0.25);
    pumpMessages (60);
    savePng (mc, "export-running-1400x900");

    // The edit falls while the worker is held before rendering, so an exporter that read the live
    // list would write 8000. The gate opens only afterwards.
    mc.samples[0].loopStart = 8000; // the user's edit while the export runs
    gate->open = true;
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc.isExportRunning(); }, 3000));
    EXPECT_FALSE (mc.isBusy()) << "the overlay ends with the export";
    EXPECT_TRUE (mc.headerHintLabel.getText().startsWith ("Export done: 4 files in " + zip.getFullPathName())) << mc.headerHintLabel.getText();
    EXPECT_TRUE (mc.exportResultToast.isVisible());
    const auto sfz = sfzOf (zip);
    // An empty text would pass this check too; the next one, which needs the original 4000, rules
    // that out.
    EXPECT_EQ (sfz.indexOf ("loop_start=8000"), -1) << sfz;
    EXPECT_GE (sfz.indexOf ("loop_start=4000"), 0) << sfz;
    EXPECT_TRUE (mc.unsavedWorkParts().contains ("sample edits")) << mc.unsavedWorkParts().joinIntoString (", ");
    pumpMessages (60);
    savePng (mc, "export-landed-1400x900");
}

TEST_F (ExportSessionGui, AnExportChosenWhileAnotherRunsStartsOnceThatOneHasLanded)
{
    MainComponent mc;
    showFourTones (mc);
    auto gate = std::make_shared<ExportGate>();
    installGatedExporter (mc, gate);
    mc.runZipExport (temp.file ("First.zip"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));
    mc.runZipExport (temp.file ("Second.zip"));
    // Gives a second export the chance to start wrongly, which the counter would reveal.
    pumpMessages (50);
    EXPECT_EQ (gate->entered.load(), 1) << "two exports ran at once";
    gate->open = true;
    // Not running alone could be true between the two exports, so the second entry is awaited too.
    // The gate stays open after the first, and the second passes straight through it.
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 2 && ! mc.isExportRunning(); }, 3000));
    EXPECT_TRUE (temp.file ("First.zip").existsAsFile());
    EXPECT_TRUE (temp.file ("Second.zip").existsAsFile());
    EXPECT_TRUE (mc.headerHintLabel.getText().contains (temp.file ("Second.zip").getFullPathName())) << mc.headerHintLabel.getText();
    EXPECT_FALSE (mc.isBusy());
}

TEST_F (ExportSessionGui, ClosingTheWindowDuringAnExportStopsItAndKeepsThePreviousArchive)
{
    // Held by pointer so that the window can be destroyed in the middle of the test while the
    // folder and the gate live on.
    auto mc = std::make_unique<MainComponent>();
    showFourTones (*mc);
    auto gate = std::make_shared<ExportGate>();
    installGatedExporter (*mc, gate);
    const auto zip = temp.file ("Pads.zip");
    zip.replaceWithText ("the previous archive");
    mc->runZipExport (zip);
    // The gate is never opened in this test: cancellation is the worker's only way out, so the
    // reset below returns only if closing the window really sets the flag.
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));
    mc.reset(); // cancels the export and waits for its worker
    pumpMessages (30); // its answer, posted before it ended, finds no window
    EXPECT_EQ (zip.loadFileAsString(), "the previous archive");
    juce::StringArray beside;
    for (const auto& f : temp.folder.findChildFiles (juce::File::findFiles, false))
        beside.add (f.getFileName());
    // The search covers files in this folder only, not the data folder beneath it. Exactly one
    // name means that the stopped export left no partial or temporary file beside the archive.
    EXPECT_EQ (beside, juce::StringArray ("Pads.zip"));
}

namespace
{
/** Holds the end of a worker thread after its work: a value in the thread's own storage whose
    destructor, run as the thread ends (after its last step posted the answer), waits until let go
    (a bound keeps a window that waits for that end from hanging the test). */
struct ThreadEndGate
{
    std::atomic<bool> letGo { false }, ended { false };
};

struct HeldThreadEnd
{
    std::shared_ptr<ThreadEndGate> gate;
    // The destructor marks the end only after the wait, so ended still being false tells the test
    // that the thread had not got past this point. An object that was never given a gate returns
    // at once.
    ~HeldThreadEnd()
    {
        if (gate == nullptr)
            return;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! gate->letGo.load() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        gate->ended = true;
    }
};

// Must be called on the worker itself: the thread_local object is created on a thread's first call
// and destroyed when that same thread exits. Called on the message thread, it would hold the end
// of that thread instead.
void holdThisThreadsEnd (std::shared_ptr<ThreadEndGate> gate)
{
    thread_local HeldThreadEnd held;
    held.gate = std::move (gate);
}
} // namespace

TEST_F (ExportSessionGui, ASaveOrAnExportLandsWithoutWaitingForItsWorkerToEnd)
{
    // A worker that has posted its answer may still wait for a core before its thread ends (on a
    // busy machine, for tens of ms): the window takes the answer without waiting for that.
    struct Road
    {
        const char* name;
        std::function<void (MainComponent&, std::shared_ptr<ThreadEndGate>)> install;
        std::function<void (MainComponent&)> start;
        std::function<bool (MainComponent&)> running;
        const char* status;
    };
    // Both roads hook the thread's end and then call the real writer or exporter, so the result is
    // posted normally and only the exit of the thread is delayed. The status is compared as a
    // prefix, because the export's goes on with the path.
    const Road roads[] = {
        { "save",
          [] (MainComponent& mc, std::shared_ptr<ThreadEndGate> gate) {
              mc.sessionWriter = [gate] (const juce::File& target, const std::vector<SampleModel>& samples, const juce::var& ui,
                                         juce::String& error, const std::atomic<bool>& cancel, const SessionProgress& progress) {
                  holdThisThreadsEnd (gate);
                  return writeSessionArchive (target, samples, ui, error, sessionReadLimits(), &cancel, progress);
              };
          },
          [this] (MainComponent& mc) { mc.saveSessionToFile (temp.file ("Pads.corvanta"), {}); },
          [] (MainComponent& mc) { return mc.sessionSaveRunning.load(); }, "Session saved: Pads.corvanta" },
        { "export",
          [] (MainComponent& mc, std::shared_ptr<ThreadEndGate> gate) {
              mc.zipExporter = [gate] (const juce::File& zip, std::vector<SampleModel>& samples, const ZipExportSettings& settings) {
                  holdThisThreadsEnd (gate);
                  return runZipExport (zip, samples, settings);
              };
          },
          [this] (MainComponent& mc) { mc.runZipExport (temp.file ("Pads.zip")); },
          [] (MainComponent& mc) { return mc.isExportRunning(); }, "Export done: 4 files in " },
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        MainComponent mc;
        showFourTones (mc);
        auto gate = std::make_shared<ThreadEndGate>();
        road.install (mc, gate);
        road.start (mc);
        // If the window did wait for the thread, the gate's ten-second bound would release it,
        // ended would be true, and the next check would fail with its own message instead of the
        // test hanging.
        ASSERT_TRUE (pumpUntilTrue ([&] { return ! road.running (mc); }, 30000));
        EXPECT_FALSE (gate->ended.load()) << "the window waited for the worker's end before taking its answer";
        EXPECT_TRUE (mc.headerHintLabel.getText().startsWith (road.status)) << mc.headerHintLabel.getText();
        EXPECT_FALSE (mc.isBusy());
        // Let go before mc leaves the scope: a window that waits for its worker on destruction
        // would otherwise sit out the full ten seconds on each road.
        gate->letGo = true;
    }
}
