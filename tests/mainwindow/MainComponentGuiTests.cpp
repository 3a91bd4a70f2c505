/*
 * Drives the real main component, its preference tabs, dialogs and window sizing through their own
 * members and checks what a user would see, plus what lands in the settings file. Tests share a
 * fixture that supplies a temporary data folder. The usual path is to seed the settings, construct
 * a component, pump the message loop until posted work has run, then compare. Work posted during
 * construction matters throughout: a check made before pumping sees the constructor's result, one
 * made after sees the deferred start-up result. Some sizing tests skip themselves unless the
 * display has the size their numbers assume.
 */
#include "base/CrashReporting.h"
#include "base/MainMenuCommand.h"
#include "app/MainWindow.h"
#include "base/Settings.h"
#include "base/UiScale.h"
#include "common/TestSupport.h"
#include "mainwindow/HelpTools.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowResources.h"
#include "mainwindow/PreferencesWindow.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using corvanta::test::writeComponentSnapshot;

/** Runs the message loop until `done` holds; false when it never does. */
using corvanta::test::pumpUntilTrue;

using corvanta::test::pumpMessages;

/** PATH without the desktop opener while it lives. */
struct ScopedPathWithoutOpener
{
    // Declared first because members are initialised in order: the folder must exist before the
    // constructor body reads its path. It also outlives the destructor body, which puts PATH back
    // before the folder goes.
    corvanta::test::TempFolder empty;
    // Read by the default member initialiser, so it holds the value from before the constructor
    // body overwrites PATH.
    juce::String old = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // The final 1 makes setenv replace the existing value. PATH then lists one empty folder, so a
    // program looked up by name is not found. The change covers the whole process, hence the
    // scoped restore.
    ScopedPathWithoutOpener() { setenv ("PATH", empty.folder.getFullPathName().toRawUTF8(), 1); }
    ~ScopedPathWithoutOpener() { setenv ("PATH", old.toRawUTF8(), 1); }
};

// Gives each test its own data folder, so stored settings from one test do not reach the next.
// Tests that need a particular stored value write it through settings() before constructing the
// component that reads it.
struct MainGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    // Must follow temp, since its path lies inside that folder. Members are destroyed in reverse
    // order, so the redirection ends before the folder is removed.
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    juce::PropertiesFile& settings() { return *sharedApplicationProperties().getUserSettings(); }

    // Runs after the test body's locals are destroyed but before the fixture's members are, so
    // leftover alerts close while the data folder still exists.
    void TearDown() override
    {
        corvanta::test::dismissAllAlerts();
        // Clears the folder override that the title-label test sets. The override is not tied to a
        // component, so without this later tests would look for logos in a temporary folder that
        // is gone.
        setProgramFolderForTesting ({});
    }
};

/** A top-level window that is no resizable window: only the scale fit moves it. */
struct BareWindow : juce::TopLevelWindow
{
    // The body runs after mc is constructed, so adding it here is fine although mc is declared
    // further down. The window does not own it: mc is destroyed as a member before the base class
    // and takes itself out of its parent.
    BareWindow() : juce::TopLevelWindow ("scale", true) { addAndMakeVisible (mc); }
    // Passes each size change on, so when a scale change resizes the window the component fills
    // the new area.
    void resized() override { mc.setBounds (getLocalBounds()); }
    MainComponent mc;
};

// An empty result means either no tooltip or no settable tooltip at all, so a row expecting ""
// accepts both.
juce::String tooltipOf (juce::Component& c)
{
    if (auto* t = dynamic_cast<juce::SettableTooltipClient*> (&c))
        return t->getTooltip();
    return {};
}

// Tries the text-bearing types in turn, since they share no common text getter. Anything else,
// such as a slider, gives an empty string, which is why the gain slider's row expects "".
juce::String textOf (juce::Component& c)
{
    if (auto* b = dynamic_cast<juce::Button*> (&c))
        return b->getButtonText();
    if (auto* l = dynamic_cast<juce::Label*> (&c))
        return l->getText();
    if (auto* e = dynamic_cast<juce::TextEditor*> (&c))
        return e->getText();
    if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
        return box->getText();
    return {};
}
} // namespace

//==================================================================================================

TEST_F (MainGui, ControlsCarryTheirTextsTooltipsAndIds)
{
    MainComponent mc;
    // The id has a default, so a row that leaves it out asserts that the component has an empty ID
    // rather than skipping that check. The pointers refer into mc and are valid only while it
    // lives.
    struct Row { juce::Component* c; const char* text; const char* tooltip; const char* id = ""; };
    const Row rows[] = {
        // On the start screen the two large buttons are the cards' text-free click targets.
        { &mc.newUploadButton, "", "Open audio files (WAV, AIFF, FLAC, SFZ) into the editor." },
        { &mc.newAutosampleButton, "", "Open the Autosampler to capture a plugin or hardware into multisamples." },
        { &mc.undoButton, "", "Undo (up to 5 steps). Shortcut: Cmd+Z (macOS) or Ctrl+Z (Windows)." },
        { &mc.redoButton, "", "Redo. Shortcut: Cmd+Shift+Z or Ctrl+Shift+Z." },
        { &mc.previewGainSlider, "", "Global Volume (preview only). Applies to editor playback and plugin preview. Does not affect recorded or exported audio.", "EditorPreviewGain" },
        { &mc.easyButton, "Easy", "Easy - trim, level, name, and export. Hides advanced controls." },
        { &mc.expertButton, "Expert", "Expert - full controls: Live Play, Loop Find, and Export tabs." },
        { &mc.loopModeButton, "Loop", "Editor and Live Play loop the sample when a loop exists. Also sets the next Autosampler render to multi-loop capture." },
        { &mc.nameEditor, "record", "" },
        { &mc.applyNameButton, "Apply To All", "Apply this patch name to every included sample." },
        { &mc.exportTargetCombo, "Tonverk", "Target device for export - sets default sample rate, format, and folder layout." },
        { &mc.exportTailCombo, "Original (As Is)", "How the tail after the loop is shaped on export." },
        { &mc.loopOnReleaseToggle, "", "One-shot playback continues through the release tail after the loop end." },
        { &mc.loopOnlyToggle, "", "Export only the audio between loop start and loop end. One-shots are skipped." },
        { &mc.exportZipButton, "Export ZIP", "Export every included sample as a ZIP package." },
        { &mc.releaseTailToggle, "Release tail", "Tailor the tail after the loop to fit the loop. Not used in Flux mode." },
        { &mc.helixButton, "Helix", "Helix - best for complex material. A good first try for most sounds." },
        { &mc.helixBlendButton4, "4", "Helix blend 4 - advanced option, strong on steady tones, less reliable on noisy material." },
        { &mc.curveEqualButton, "Equal", "Crossfade curve: Equal - neutral fade between loop ends." },
        { &mc.curveLinearButton, "Linear", "Crossfade curve: Linear - straight crossfade across the seam." },
        { &mc.nudgeEndPlus5Button, "E +5", "Move loop end 5 samples to the right." },
        { &mc.batchSnapshotButton3, "3", "Batch snapshot 3 - first click stores all loop settings, second click restores them." },
        { &mc.midiInCombo, "Screen keyboard (no hardware)", "MIDI input device for live preview." },
        { &mc.livePlayPaneButton, "Live Play", "Show or hide the Live Play controls." },
        { &mc.liveModeCombo, "Start + Loop", "Audition mode: Start + Loop, Loop only, or One shot once." },
        { &mc.reverbHighButton, "High", "Audition reverb: high." },
        { &mc.reverbCombo, "Reverb Off", "Audition reverb amount - preview only, not exported." },
        { &mc.startDropHintLabel, "Drop WAV / AIFF / FLAC / SFZ files or folders here\n(include the .elmulti file when importing a Tonverk autosample pool)", "" },
        { &mc.versionLabel, "1.1.1", "" },
        { &mc.importLoopModeCombo, "Find New Loop", "Loop playback mode for editor preview." },
        { &mc.editorKeyboardButton, "", "Open the on-screen keyboard for live play and latch on the focused sample." },
    };
    // The expectations do not stop the test, so one run reports every row that differs. The
    // streamed text tells which row failed; rows with an empty text have to be found by their
    // tooltip.
    for (const auto& row : rows)
    {
        EXPECT_EQ (textOf (*row.c), juce::String (row.text)) << row.text;
        EXPECT_EQ (tooltipOf (*row.c), juce::String (row.tooltip)) << row.text;
        EXPECT_EQ (row.c->getComponentID(), juce::String (row.id)) << row.text;
    }

    // Ranges, defaults and the strips' state after construction.
    EXPECT_EQ (mc.exportPeakSlider.getValue(), -1.0);
    EXPECT_EQ (mc.exportPeakSlider.getMinimum(), -3.0);
    EXPECT_EQ (mc.attackSlider.getValue(), 8.0);
    EXPECT_EQ (mc.releaseSlider.getValue(), 320.0);
    EXPECT_EQ (mc.releaseSlider.getInterval(), 10.0);
    EXPECT_EQ (mc.crossfadeSlider.getValue(), 63.0);
    EXPECT_EQ (mc.helixAssistSlider.getValue(), 100.0);
    EXPECT_TRUE (mc.loopOnReleaseToggle.getToggleState());
    EXPECT_TRUE (mc.reverbOffButton.getToggleState());
    // Buttons under one parent with the same non-zero group id switch each other off. Reverb and
    // curve buttons are both children of the main component, so they need different ids or
    // choosing a curve would clear the reverb choice.
    EXPECT_EQ (mc.reverbOffButton.getRadioGroupId(), 9922);
    EXPECT_EQ (mc.curveLateButton.getRadioGroupId(), 9911);
    EXPECT_EQ (mc.expertHeaderTabs.getNumTabs(), 3);
    EXPECT_EQ (mc.expertHeaderTabs.getCurrentTabIndex(), 1);
    EXPECT_EQ (mc.expertHeaderTabs.getTabBackgroundColour (1), juce::Colour (0xff354a62));
    EXPECT_EQ (mc.easyButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3a7bd5));
    EXPECT_EQ (mc.expertButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff4e4e5a));
    // Compares addresses, so an equal object of the same class would not pass. The combo has its
    // own look and feel set; without one it would inherit the component's, which the next line
    // checks.
    EXPECT_EQ (&mc.exportTargetCombo.getLookAndFeel(), static_cast<juce::LookAndFeel*> (&mc.headerComboLookAndFeel));
    EXPECT_EQ (&mc.getLookAndFeel(), static_cast<juce::LookAndFeel*> (&mc.lookAndFeel));
    EXPECT_EQ (mc.getWidth(), 1400);
    EXPECT_EQ (mc.getHeight(), 900);
    EXPECT_FALSE (mc.hardwareLivePreviewGainSlider.isShowing());
    EXPECT_EQ (mc.autosampler->monitorVolumeSlider.getValue(), 1.0); // gain 4 shows as the slider's full travel
    // The autosampler holds a pointer to the component's gain value rather than a copy, so both
    // read one number. The value must therefore outlive the autosampler's use of it.
    EXPECT_EQ (mc.autosampler->previewGainSource, &mc.previewGainValue);
    EXPECT_FALSE (mc.autosampler->isVisible());
    EXPECT_EQ (mc.autosampler->loopAlgorithmCombo.getSelectedId(), 3);

    // Every control is a direct child; handlers are bound.
    for (const auto& row : rows)
        EXPECT_EQ (row.c->getParentComponent(), &mc) << row.text;
    // An onClick that was never assigned is an empty std::function, which compares equal to
    // nullptr.
    EXPECT_TRUE (mc.exportZipButton.onClick != nullptr);
    EXPECT_TRUE (mc.easyButton.onClick != nullptr);
}

TEST_F (MainGui, StatusLineShowsTheMidiRouteThenTheDeferredCrossfadeText)
{
    auto mc = std::make_unique<MainComponent>();
    // Checked before any message is pumped, so this is the text the constructor leaves.
    EXPECT_EQ (mc->headerHintLabel.getText(), "MIDI Route: Off");
    // The crossfade text replaces the route only once the message loop runs, so a direct
    // comparison here would still see the first text.
    EXPECT_TRUE (pumpUntilTrue ([&] { return mc->headerHintLabel.getText() == "Global crossfade is disabled in Helix mode."; }));
    EXPECT_EQ (mc->exportTailCombo.getSelectedId(), 2); // Tonverk's defaults
}

TEST_F (MainGui, StoredExportTargetIsSelectedAndStoredAgain)
{
    // An empty optional stands for a settings file without the key, which is a different case from
    // a stored 0.
    struct Case { std::optional<int> stored; int selected; };
    // 8 is accepted and kept. 0 and 9 are not valid picks and fall back to 2, as a missing key
    // does. The fallback is written back too, so a stored 9 reads as 2 afterwards.
    for (const auto& c : { Case { 8, 8 }, Case { 0, 2 }, Case { 9, 2 }, Case { std::nullopt, 2 } })
    {
        // All cases use one settings file and each component stores its selection, so the last
        // case has to remove the key or it would find the 2 left by the case before.
        if (c.stored)
            settings().setValue ("exportDeviceLastUserPick", juce::var (*c.stored));
        else
            settings().removeValue ("exportDeviceLastUserPick");
        MainComponent mc;
        EXPECT_EQ (mc.exportTargetCombo.getSelectedId(), c.selected);
        EXPECT_EQ (mc.lastExportTargetId, c.selected);
        EXPECT_EQ (settings().getIntValue ("exportDeviceLastUserPick"), c.selected);
    }
}

TEST_F (MainGui, TitleLabelsShowOnlyWithoutLogos)
{
    {
        MainComponent withLogos; // the repository's logos, found above the build tree
        // Fatal checks, because the pointers are dereferenced below.
        ASSERT_NE (withLogos.logoWhite, nullptr);
        ASSERT_NE (withLogos.logoDark, nullptr);
        EXPECT_FALSE (withLogos.titleLabel.isVisible());
        EXPECT_FALSE (withLogos.startTitleLabel.isVisible());
        EXPECT_TRUE (withLogos.logoWhite->isVisible());
        EXPECT_TRUE (withLogos.logoDark->isVisible()); // the start screen shows the dark logo
    }
    // Has to come before the construction: the logos are looked up while the component is built,
    // and the checks follow without any pumping.
    setProgramFolderForTesting (temp.folder);
    MainComponent without;
    EXPECT_EQ (without.logoWhite, nullptr);
    EXPECT_EQ (without.logoDark, nullptr);
    EXPECT_TRUE (without.titleLabel.isVisible());
    EXPECT_TRUE (without.startTitleLabel.isVisible());
}

TEST_F (MainGui, DeferredStartUpWorkRunsOnlyWhileTheComponentLives)
{
    // 110 is a marker: the start-up restore snaps it to 100, so the stored number tells whether
    // that restore has run.
    settings().setValue ("uiScalePct", 110);
    std::make_unique<MainComponent>().reset(); // deleted before any deferred call
    // Long enough for a call posted by the deleted component to come up. The 110 must survive it.
    pumpMessages (400);
    EXPECT_EQ (settings().getDoubleValue ("uiScalePct"), 110.0);

    MainComponent kept;
    // The counter-check: with a living component the same stored 110 does become 100. Without
    // this, the first half would also pass if the restore never ran at all.
    EXPECT_TRUE (pumpUntilTrue ([&] { return settings().getDoubleValue ("uiScalePct") == 100.0; }));
}

TEST_F (MainGui, QuittingMidJobCancelsAndJoinsTheWorker)
{
    // Atomic because the worker writes them while the test thread reads. They are declared outside
    // the inner scope so that they outlive the component and its worker.
    std::atomic<bool> sawCancel { false }, finished { false };
    {
        MainComponent mc;
        // The job ends only when it is told to cancel, so a destructor that merely waited, without
        // cancelling first, would hang here.
        mc.startImportSlotJob ([&] (EditorJobContext& job) {
            while (! job.cancel)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            sawCancel = true;
            finished = true;
        });
        // Both hold as soon as the start call returns, with no message pumped in between.
        EXPECT_TRUE (mc.importJobRunning);
        EXPECT_TRUE (mc.isBusy());
    }
    // The destructor returned only after the worker ended.
    EXPECT_TRUE (sawCancel);
    EXPECT_TRUE (finished);
    pumpMessages (50); // the worker's finish message finds no component
}

TEST_F (MainGui, ANewJobEndsTheOneBeforeAndItsFinishClearsTheSlot)
{
    MainComponent mc;
    std::atomic<int> cancelled { 0 };
    // A plain bool is enough here, while the counter above is atomic: the job bodies run on worker
    // threads, but a finish callback arrives as a message.
    bool finishedSecond = false;
    mc.startImportSlotJob ([&] (EditorJobContext& job) {
        while (! job.cancel)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ++cancelled;
    }, [] { FAIL() << "a cancelled job must not finish"; });
    // Started while the first job is still looping. The first can end only through its cancel
    // flag, so a count of 1 below proves that this call set it.
    mc.startImportSlotJob ([] (EditorJobContext& job) { job.progress = 1.0; }, [&] { finishedSecond = true; });
    // The job before is cancelled and ends off the message thread; only its finish never runs.
    EXPECT_TRUE (pumpUntilTrue ([&] { return cancelled.load() == 1; }));
    EXPECT_TRUE (pumpUntilTrue ([&] { return finishedSecond; }));
    // The slot is free after the second finish, although two jobs were started.
    EXPECT_FALSE (mc.importJobRunning);
}

TEST_F (MainGui, ExportEnablementFollowsTheFocusedLoopAndKeepsTheUsersChoice)
{
    MainComponent mc;
    // Builds a sample from the three fields that decide whether it has a usable loop: the flag
    // must be set and the end must lie after the start.
    const auto sample = [] (bool loop, int64_t start, int64_t end) {
        SampleModel s;
        s.hasExistingLoop = loop;
        s.loopStart = start;
        s.loopEnd = end;
        return s;
    };

    // No samples: enabled, "Loop on Release" on.
    mc.loopModeEnabled = false;
    // The tests write the component's fields directly, which triggers nothing, so the refresh has
    // to be called by hand after each change.
    mc.refreshExportControlsForLoops();
    EXPECT_TRUE (mc.exportTailCombo.isEnabled());
    EXPECT_TRUE (mc.loopOnReleaseToggle.getToggleState());

    // One Shot, focused sample whose loop is empty (start == end): disabled and off.
    mc.samples = { sample (true, 100, 100), sample (true, 10, 500), sample (false, 0, 0) };
    // With a focused sample only that one counts. Its flag is set, but 100 to 100 has no length,
    // so the controls go off even though the next sample has a loop from 10 to 500.
    mc.selectedSampleIndex = 0;
    // Switched on first so that finding it off below is the refresh's doing and not its starting
    // state.
    mc.loopOnlyToggle.setToggleState (true, juce::dontSendNotification);
    mc.refreshExportControlsForLoops();
    EXPECT_FALSE (mc.exportTailCombo.isEnabled());
    // Disabling keeps the selected tail choice, so it is still there when the combo is enabled
    // again.
    EXPECT_EQ (mc.exportTailCombo.getSelectedId(), 2);
    EXPECT_FALSE (mc.loopOnReleaseToggle.isEnabled());
    EXPECT_FALSE (mc.loopOnReleaseToggle.getToggleState());
    EXPECT_FALSE (mc.loopOnlyToggle.getToggleState());
    // Disabled switches fade, as "RR" without round robins does.
    EXPECT_NEAR (mc.loopOnReleaseToggle.getAlpha(), 0.4f, 0.01f);
    EXPECT_NEAR (mc.loopOnlyToggle.getAlpha(), 0.4f, 0.01f);

    // No focus and one usable loop among three: enabled again, "Loop on Release" back on.
    mc.selectedSampleIndex = -1;
    // An index of -1 means no focus, and then one usable loop anywhere in the list is enough: 10
    // to 500 qualifies, 100 to 100 and the unflagged sample do not.
    mc.refreshExportControlsForLoops();
    EXPECT_TRUE (mc.exportTailCombo.isEnabled());
    EXPECT_TRUE (mc.loopOnReleaseToggle.isEnabled());
    // It comes back on because the refresh had switched it off, not the user. The next block
    // covers the opposite case.
    EXPECT_TRUE (mc.loopOnReleaseToggle.getToggleState());
    EXPECT_NEAR (mc.loopOnReleaseToggle.getAlpha(), 1.0f, 0.01f);
    EXPECT_NEAR (mc.loopOnlyToggle.getAlpha(), 1.0f, 0.01f);

    // The user's "off" survives refreshes and a disable/enable round trip.
    mc.loopOnReleaseToggle.setToggleState (false, juce::dontSendNotification);
    // The toggle was changed without a notification, so no click handler ran. The refresh has to
    // take the user's choice from the toggle's own state while it is enabled.
    mc.refreshExportControlsForLoops();
    EXPECT_FALSE (mc.loopOnReleaseToggle.getToggleState());
    // The third sample has no loop flag, so with loop mode off the toggle becomes disabled.
    mc.selectedSampleIndex = 2;
    mc.refreshExportControlsForLoops();
    EXPECT_FALSE (mc.loopOnReleaseToggle.isEnabled());
    // Loop mode alone enables the controls, even though the focused sample still has no loop.
    mc.loopModeEnabled = true;
    mc.refreshExportControlsForLoops();
    EXPECT_TRUE (mc.loopOnReleaseToggle.isEnabled());
    // Compare with the earlier round trip, where the toggle came back on: what is restored is the
    // state from before the disabling, here the user's "off".
    EXPECT_FALSE (mc.loopOnReleaseToggle.getToggleState());

    // A target's defaults still switch it on.
    mc.exportTargetCombo.setSelectedId (1, juce::dontSendNotification);
    // The combo was set silently, so its defaults must be applied explicitly. Applying them
    // overrides the "off" that the refreshes had kept.
    mc.applyExportTargetDefaults (false, false);
    EXPECT_TRUE (mc.loopOnReleaseToggle.getToggleState());

    // Velocity layers grey out PEAK.
    mc.samples[1].autosampleUsedVelocityLayers = true;
    // The layered sample is the second while the third has the focus, so one such sample anywhere
    // in the list disables the peak control.
    mc.refreshExportControlsForLoops();
    EXPECT_FALSE (mc.exportPeakSlider.isEnabled());
    // JUCE keeps a component's alpha in eight bits, so it is compared as a whole number out of
    // 255; 140 is about 0.55.
    EXPECT_EQ ((int) std::lround (mc.peakLabel.getAlpha() * 255.0f), 140);
    mc.samples[1].autosampleUsedVelocityLayers = false;
    mc.refreshExportControlsForLoops();
    EXPECT_TRUE (mc.exportPeakSlider.isEnabled());
    EXPECT_EQ (mc.peakLabel.getAlpha(), 1.0f);
}

//==================================================================================================

TEST_F (MainGui, PreferencesOpenOnceCloseOnEscapeAndOpenAgain)
{
    MainComponent mc;
    mc.handleMenuCommand (Preferences);
    auto* first = mc.preferencesWindow.get();
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->isVisible());
    EXPECT_EQ (first->getName(), "Preferences");
    EXPECT_EQ (first->getContentComponent()->getWidth(), 560);
    // A second command while the window is open must bring back the same window, not replace it:
    // the pointer is unchanged.
    mc.handleMenuCommand (Preferences);
    EXPECT_EQ (mc.preferencesWindow.get(), first);

    auto* content = first->getContent();
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->tabs.getNumTabs(), 4);
    EXPECT_EQ (content->tabs.getTabNames(), juce::StringArray ({ "Audio & MIDI", "UI scale", "Loop", "Privacy" }));
    for (int i = 0; i < 4; ++i)
    {
        content->tabs.setCurrentTabIndex (i);
        // Matched to the tabs by index, so a reordered tab needs its name moved here or the
        // pictures get the wrong file names.
        const char* names[] = { "preferences_audio_midi", "preferences_ui_scale", "preferences_loop", "preferences_privacy" };
        writeComponentSnapshot (*content, names[i]);
    }

    // Called through juce::Component, where keyPressed is public, so the virtual call reaches the
    // window's override whatever access that class gives it.
    static_cast<juce::Component*> (first)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // The pointer is cleared before any message is pumped. From here on first and content must not
    // be used.
    EXPECT_EQ (mc.preferencesWindow, nullptr);
    EXPECT_EQ (mc.autosampler->previewSyncCount, 1); // the preview output follows the editor on close
    // Lets messages posted by the close run before the window is opened again.
    pumpMessages (30);

    mc.handleMenuCommand (Preferences);
    ASSERT_NE (mc.preferencesWindow, nullptr);
    EXPECT_TRUE (mc.preferencesWindow->isVisible());
    // The second way to close, by the title bar button, must clear the pointer just as Escape
    // does.
    mc.preferencesWindow->closeButtonPressed();
    EXPECT_EQ (mc.preferencesWindow, nullptr);
    pumpMessages (30);
}

TEST_F (MainGui, UiScaleTabCallsBackWithTheChosenScaleAndText)
{
    std::vector<float> scales, texts;
    // The tab takes the current scale and text size as factors but uses percentages as combo ids.
    // Each callback records what it is given, so the vectors show both values and number of calls.
    UiScalePrefsTab tab (0.93f, 1.25f, [&] (float s) { scales.push_back (s); }, [&] (float t) { texts.push_back (t); });
    EXPECT_EQ (tab.scaleChoice.getSelectedId(), 100); // a fitted 0.93 shows as 100 %
    EXPECT_EQ (tab.textSizeChoice.getSelectedId(), 125);
    // The synchronous notification delivers 1.25 before the reset on the next line, which fixes
    // the order of the recorded scales.
    tab.scaleChoice.setSelectedId (125, juce::sendNotificationSync);
    tab.onResetTo100();
    // The text callback may come through the message loop, so it is waited for. Resetting moves
    // the scale from 125 to 100 and the text from 125 to 100, giving one 1.0 in each list.
    pumpUntilTrue ([&] { return texts.size() == 1; });
    EXPECT_EQ (scales, (std::vector<float> { 1.25f, 1.0f }));
    EXPECT_EQ (texts, (std::vector<float> { 1.0f }));
    tab.onResetTo100(); // both already 100: no handler runs
    // Gives a wrongly posted callback time to arrive before the counts are compared.
    pumpMessages (30);
    EXPECT_EQ (scales.size(), 2u);
    EXPECT_EQ (texts.size(), 1u);
}

TEST_F (MainGui, LoopTabDragsApplyAndReset)
{
    LoopPrefsTab tab;
    // With nothing stored the tab shows the defaults; the span is 85 - 40 = 45.
    EXPECT_EQ (tab.rangeReadout.getText(), "40 % - 85 %  (45 pp span)");
    EXPECT_EQ (tab.status.getText(), "Saved: 40 % - 85 %.");
    // Apply is enabled while the shown range differs from the saved one: off at 40 to 85, on after
    // the drag to 55, off once that is stored, and on again after the reset.
    EXPECT_FALSE (tab.applyButton.isEnabled());

    tab.rangeSlider.setMinValue (70.0, juce::sendNotificationSync); // drags the lower thumb: it stops 30 below the upper
    // 70 was asked for, but the minimum span of 30 caps the lower value at 85 - 30 = 55.
    EXPECT_EQ (tab.rangeSlider.getMinValue(), 55.0);
    EXPECT_EQ (tab.rangeReadout.getText(), "55 % - 85 %  (30 pp span)");
    EXPECT_TRUE (tab.applyButton.isEnabled());
    EXPECT_EQ (tab.status.getText(), "Unsaved changes - click Apply to use these values for the next import / autosample.");

    tab.onApply();
    EXPECT_EQ (settings().getDoubleValue ("helixEasyLoopStartPct"), 55.0);
    EXPECT_EQ (settings().getDoubleValue ("helixEasyLoopEndPct"), 85.0);
    EXPECT_EQ (tab.status.getText(), "Saved: 55 % - 85 %.");
    EXPECT_FALSE (tab.applyButton.isEnabled());

    // Only changes what is shown. The stored range is still 55 to 85, so the defaults count as an
    // unsaved change.
    tab.onResetDefaults();
    EXPECT_EQ (tab.rangeReadout.getText(), "40 % - 85 %  (45 pp span)");
    EXPECT_TRUE (tab.applyButton.isEnabled());
    EXPECT_EQ (settings().getDoubleValue ("helixEasyLoopStartPct"), 55.0); // nothing stored before Apply
}

TEST_F (MainGui, UpdatesDialogOpensOnceAndEndsByEscapeCloseOrQuit)
{
    // Held by pointer so that the test can destroy the component while a dialog is still open.
    auto mc = std::make_unique<MainComponent>();
    mc->handleMenuCommand (CheckForUpdates);
    // A SafePointer turns null when its component is deleted, so the test can watch for the
    // deletion without touching freed memory.
    juce::Component::SafePointer<juce::DialogWindow> first (mc->updatesDialog);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getName(), "Check for updates");
    mc->handleMenuCommand (CheckForUpdates);
    EXPECT_EQ (mc->updatesDialog.getComponent(), first.getComponent());

    auto* content = dynamic_cast<UpdatesDialogContent*> (first->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->bodyLabel.getText(), "You are running Corvanta 1.1.1.");
    EXPECT_GE (content->getWidth(), 460);
    writeComponentSnapshot (*first, "updates_dialog");

    // Escape: the framework deletes the dialog once.
    static_cast<juce::Component*> (first.getComponent())->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // The deletion comes later through the message loop. Both the test's pointer and the
    // component's own must end up null, or the next command would take the dialog for open.
    EXPECT_TRUE (pumpUntilTrue ([&] { return first == nullptr && mc->updatesDialog == nullptr; }));

    // "Close" ends the next one.
    mc->handleMenuCommand (CheckForUpdates);
    juce::Component::SafePointer<juce::DialogWindow> second (mc->updatesDialog);
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (second->isVisible());
    // triggerClick posts the click as a message, so the dialog is still there when this call
    // returns.
    dynamic_cast<UpdatesDialogContent*> (second->getContentComponent())->closeButton.triggerClick();
    EXPECT_TRUE (pumpUntilTrue ([&] { return second == nullptr; }));
    EXPECT_EQ (mc->updatesDialog, nullptr);

    // Quitting while one is open deletes it with the main component.
    mc->handleMenuCommand (CheckForUpdates);
    juce::Component::SafePointer<juce::DialogWindow> third (mc->updatesDialog);
    ASSERT_NE (third, nullptr);
    mc.reset();
    // Checked without pumping: the component's destructor deletes the dialog itself and does not
    // leave it to a later message.
    EXPECT_EQ (third, nullptr);
    // Runs whatever was still queued for the deleted component and dialog.
    pumpMessages (50);
}

TEST_F (MainGui, SupportBoxFallsBackToTheAddressWithoutAMailOpener)
{
    juce::Component parent;
    // Must be in place before choice 1 is made below, or a mail program could start on the machine
    // running the tests.
    ScopedPathWithoutOpener noOpener;
    // An empty File is the answer for no opener found.
    EXPECT_EQ (findDesktopOpener(), juce::File());

    // Returns before the box is shown, so the box is looked up only after pumping.
    corvanta_contact_ui::showSupportContactChooserAsync (&parent);
    ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("You need help?") != nullptr; }));
    auto* box = corvanta::test::findVisibleAlert ("You need help?");
    EXPECT_EQ (box->getNumButtons(), 2);
    // Keeps both sides at least one pixel, so the snapshot never gets an empty area.
    box->setSize (std::max (box->getWidth(), 1), std::max (box->getHeight(), 1));
    writeComponentSnapshot (*box, "support_box");

    // The choice handler is called directly with a button result, so the first box stays open. The
    // fallback has another title, which keeps the two searches apart.
    onSupportContactChoice (0, &parent); // "Close": nothing
    EXPECT_EQ (corvanta::test::findVisibleAlert ("Contact & support"), nullptr);
    onSupportContactChoice (1, &parent);
    ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("Contact & support") != nullptr; }));
    // The description is the title, a full stop and then the message, so one comparison covers
    // both.
    EXPECT_EQ (corvanta::test::findVisibleAlert ("Contact & support")->getDescription(),
               "Contact & support. Could not open your mail app.\n\nEmail us at:\n" + supportEmailAddress());
    // Also needed for the last check: a fallback box left open would be found there and look like
    // a new one.
    corvanta::test::dismissAllAlerts();

    onSupportContactChoice (1, nullptr); // parent gone: no fallback box
    // The box would appear asynchronously, so its absence means something only after messages have
    // run.
    pumpMessages (30);
    EXPECT_EQ (corvanta::test::findVisibleAlert ("Contact & support"), nullptr);
}

TEST_F (MainGui, AboutBoxAndProfilesFolderCommands)
{
    MainComponent mc;
    mc.handleMenuCommand (About);
    ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("About Corvanta") != nullptr; }));
    EXPECT_EQ (corvanta::test::findVisibleAlert ("About Corvanta")->getDescription(), "About Corvanta. Corvanta\nVersion 1.1.1");
    corvanta::test::dismissAllAlerts();

    ScopedPathWithoutOpener noOpener; // nothing is launched
    const auto profiles = temp.file ("Corvanta/profiles");
    // The folder must be absent first, or its presence after the command would prove nothing.
    EXPECT_FALSE (profiles.isDirectory());
    mc.handleMenuCommand (ManageProfiles);
    EXPECT_TRUE (profiles.isDirectory());

    mc.handleMenuCommand (1015); // no entry: nothing happens
    // Nothing is checked afterwards; the test asks only that the call returns.
    mc.handleMenuCommand (Quit);
}

TEST_F (MainGui, PrivacyStatusSaysNothingIsSentFromABuildWithoutAService)
{
    {
        // The missing service takes precedence: even with consent given, the status must not
        // suggest that anything is sent.
        PrivacyPrefsTab tab; // this build: no endpoint, whatever the toggle says
        tab.consentToggle.setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (tab.status.getText(), "Status: this build has no crash-report service; nothing is sent.");
    }
    corvanta::setCrashReportEndpointForTesting ("https://public@crash.example.invalid/42");
    {
        // A new tab built after the endpoint is set. With a service present the status follows the
        // toggle instead.
        PrivacyPrefsTab tab;
        tab.consentToggle.setToggleState (false, juce::sendNotificationSync);
        EXPECT_EQ (tab.status.getText(), "Status: reporting is off.");
    }
    // The endpoint is set for the whole process and the fixture's TearDown does not clear it, so
    // it is removed here for the tests that follow.
    corvanta::setCrashReportEndpointForTesting ({});
}

TEST_F (MainGui, PluginLoadTestPicksAVst3BundleFolderWhereTheSystemChooserCannot)
{
    // A desktop with zenity: JUCE would hand the chooser to it, and zenity opens in file mode when
    // files may be picked, so a .vst3 bundle (a folder on Linux) could never be chosen. The stand-in
    // must be on PATH before JUCE first asks which native chooser exists.
    corvanta::test::FakeZenityOnPath zenity;
    ASSERT_TRUE (zenity.installed);
    // With this chooser installed the answer must be no, which is what makes the command below use
    // JUCE's own dialog.
    EXPECT_FALSE (nativeChooserPicksFilesAndFolders());

    const auto bundle = temp.file ("plugins/Bundle.vst3");
    // Creates the parent folders too, giving the bundle its folder layout but no plugin binary
    // inside.
    ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux").createDirectory());

    MainComponent mc;
    mc.handleMenuCommand (PluginLoadTest);
    juce::FileChooserDialogBox* box = nullptr;
    // The lambda assigns box on each try, so the pointer is set by the time the wait succeeds.
    ASSERT_TRUE (pumpUntilTrue ([&] { return (box = corvanta::test::visibleTopLevel<juce::FileChooserDialogBox>()) != nullptr; }))
        << "the plugin load test showed no chooser of its own";

    auto* browser = corvanta::test::fileBrowserIn (*box);
    ASSERT_NE (browser, nullptr);
    // With the root set to the bundle and no entry selected, the browser reports the root folder
    // itself as the selection.
    browser->setRoot (bundle); // the user opened the bundle folder and picks it as it is
    EXPECT_EQ (browser->getSelectedFile (0), bundle);
    writeComponentSnapshot (*box, "plugin_load_test_chooser");

    auto* open = corvanta::test::textButtonIn (*box, "Open");
    ASSERT_NE (open, nullptr);
    open->triggerClick();
    // Only the arrival of the result box is checked, not its text, since the bundle has nothing in
    // it to load.
    ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("Plugin load test") != nullptr; }))
        << "the chosen bundle never reached the load test";
    corvanta::test::dismissAllAlerts();
}

TEST_F (MainGui, ScaleFitsABareWindowAndCtrlZeroResetsIt)
{
    const auto primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (primary, nullptr);
    // A large area is needed so that the requested scales apply in full. On a small display the
    // window would be fitted and the exact sizes below would not hold.
    if (primary->userArea.getWidth() < 1600)
        GTEST_SKIP() << "needs a large display";

    BareWindow window;
    auto* mc = &window.mc;
    window.setBounds (10, 10, 1200, 740);
    window.setVisible (true);

    // The window follows the scale: 1200 x 0.75 = 900 and 740 x 0.75 = 555. The setting is stored
    // as a percentage, 75.
    mc->applyUiScale (0.75f, true);
    EXPECT_EQ (mc->uiScale, 0.75f);
    EXPECT_EQ (window.getWidth(), 900);
    EXPECT_EQ (window.getHeight(), 555);
    EXPECT_EQ (settings().getDoubleValue ("uiScalePct"), 75.0);
    EXPECT_EQ (mc->lookAndFeel.uiScale, 0.75f);
    EXPECT_NEAR (mc->exportLabel.getFont().getHeight(), 11.0f * 0.75f, 1.0e-4);

    // The true result marks the key as handled. The reset also resizes the window and stores 100,
    // not just the component's own factor.
    EXPECT_TRUE (mc->keyPressed (juce::KeyPress ('0', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (mc->uiScale, 1.0f);
    EXPECT_EQ (window.getWidth(), 1200);
    EXPECT_EQ (settings().getDoubleValue ("uiScalePct"), 100.0);

    mc->applyTextScale (1.25f);
    EXPECT_EQ (settings().getDoubleValue ("uiTextScalePct"), 125.0);
    EXPECT_EQ (mc->lookAndFeel.textScale, 1.25f);
    // The autosampler gets the text size through its uiScale, although the text scale is what was
    // changed here.
    EXPECT_EQ (mc->autosampler->uiScale, 1.25f);
    // Fonts grow by less than the text scale: 12.5125 is 11 x 1.1375, whereas the full 1.25 would
    // give 13.75.
    EXPECT_NEAR (mc->exportLabel.getFont().getHeight(), 12.5125f, 1.0e-3);
    EXPECT_NEAR (mc->helixBlendLabel.getFont().getHeight(), 11.375f, 1.0e-3);
}

TEST_F (MainGui, StartUpSnapsTheStoredScaleAndTextSize)
{
    // Stored values move to the nearest offered step, 75, 100 or 125 for the scale and 100 or 125
    // for the text. Ties differ: a scale of 87.5 goes down to 75, a text size of 112.5 goes up to
    // 125, while 112.4 gives 100. Values outside the steps land on the closest end, 60 on 75 and
    // 130 on 125.
    struct Case { double scale, text, wantScale, wantText; };
    for (const auto& c : { Case { 110.0, 112.5, 100.0, 125.0 }, Case { 87.5, 112.4, 75.0, 100.0 },
                           Case { 125.0, 100.0, 125.0, 100.0 }, Case { 60.0, 130.0, 75.0, 125.0 } })
    {
        // Written before the construction, since the component's start-up restore reads them.
        settings().setValue ("uiScalePct", c.scale);
        settings().setValue ("uiTextScalePct", c.text);
        MainComponent mc; // no window: the snapped scale is applied as it is
        // The restore runs on a later message-loop turn; every case changes the scale or a key.
        pumpUntilTrue ([&] { return mc.uiScale == (float) c.wantScale / 100.0f && settings().getDoubleValue ("uiScalePct") == c.wantScale
                                && settings().getDoubleValue ("uiTextScalePct") == c.wantText; });
        EXPECT_EQ (settings().getDoubleValue ("uiScalePct"), c.wantScale) << c.scale;
        EXPECT_EQ (settings().getDoubleValue ("uiTextScalePct"), c.wantText) << c.text;
        EXPECT_EQ (mc.uiScale, (float) c.wantScale / 100.0f);
        // 112 merely separates the two possible text sizes, 100 and 125.
        EXPECT_EQ (mc.lookAndFeel.textScale, c.wantText > 112 ? 1.25f : 1.0f);
    }
}

TEST_F (MainGui, ApplyingAScaleResetsTheDesktopScaleToOne)
{
    BareWindow window;
    window.setBounds (10, 10, 1200, 740);
    // This factor belongs to the whole desktop object, so it would multiply with the component's
    // own scaling. Applying a scale must set it back to 1, which also leaves later tests
    // unaffected.
    juce::Desktop::getInstance().setGlobalScaleFactor (0.8f);
    window.mc.applyUiScale (1.0f, false);
    EXPECT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
}

TEST_F (MainGui, SizeLimitsGrowASmallWindowAndKeepItOnItsDisplay)
{
    const auto primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (primary, nullptr);
    // The expected bounds and the maximum height depend on the exact screen area, so any other
    // size skips the test.
    if (primary->userArea != juce::Rectangle<int> (0, 0, 1920, 1080))
        GTEST_SKIP() << "runs on a 1920 x 1080 screen";

    juce::DocumentWindow window ("limits", juce::Colours::black, 0, true);
    juce::Component child;
    // Non-owned because child lives on the stack. The window must not delete it, and the content
    // is cleared below before child goes out of scope.
    window.setContentNonOwned (&child, false);
    window.setBounds (0, 0, 800, 500);
    // Takes the content, not the window, and finds the window above it. 800 x 500 lies under the
    // minimum, so it grows to 1200 x 740 and moves to 10, 10.
    reapplyMainWindowSizeLimits (&child);
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (10, 10, 1200, 740));
    ASSERT_NE (window.getConstrainer(), nullptr);
    EXPECT_EQ (window.getConstrainer()->getMinimumWidth(), 1200);
    // The width may go beyond this 1920 pixel display, while the height stops at the screen's
    // 1080.
    EXPECT_EQ (window.getConstrainer()->getMaximumWidth(), 3840);
    EXPECT_EQ (window.getConstrainer()->getMaximumHeight(), 1080);
    window.clearContentComponent();

    reapplyMainWindowSizeLimits (nullptr); // nothing to do
    // A component with no window above it has nothing to limit; the call just has to return.
    juce::Component orphan;
    reapplyMainWindowSizeLimits (&orphan);
}

TEST_F (MainGui, MainWindowSnapshot)
{
    MainComponent mc;
    // Lets the deferred start-up work finish, so the picture shows the settled window.
    pumpMessages (50);
    writeComponentSnapshot (mc, "main_window_start");
}

//==================================================================================================
// Run by a second entry on a 1280 x 720 screen.

TEST_F (MainGui, SmallDisplayFitsTheStoredScaleAndStoresTheFittedValue)
{
    const auto primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (primary, nullptr);
    // No single screen satisfies both this and the 1920 x 1080 test, which is why a separate run
    // is needed.
    if (primary->userArea != juce::Rectangle<int> (0, 0, 1280, 720))
        GTEST_SKIP() << "runs on a 1280 x 720 screen";

    // A bare top-level window is fitted and centred and nothing else moves it.
    {
        BareWindow window;
        auto* mc = &window.mc;
        window.setBounds (0, 0, 1200, 740);
        window.setVisible (true);
        // At 1.25 the window would be 1500 x 925, too large for 1280 x 720, so a smaller factor is
        // used. Height is the tighter side: 740 is already more than 720 at a factor of 1.
        mc->applyUiScale (1.25f, false);
        EXPECT_NEAR (mc->uiScale, 0.9535f, 1.0e-3);
        // Centred on the screen: (1280 - 1144) / 2 = 68 and (720 - 706) / 2 = 7.
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (68, 7, 1144, 706));
    }

    // The main window at start-up: 125 % stored, fitted, the fitted value stored.
    settings().setValue ("uiScalePct", 125);
    CorvantaApplication::MainWindow window (new MainComponent());
    // Waits only for the stored value to leave 125, so that a wrong fitted value shows up in the
    // next check with its number instead of as a timeout.
    EXPECT_TRUE (pumpUntilTrue ([&] { return std::abs (settings().getDoubleValue ("uiScalePct") - 125.0) > 0.5; }));
    // The same fit as for the bare window, 0.9535, stored as a percentage. The next start
    // therefore begins from the fitted value, not from 125.
    EXPECT_NEAR (settings().getDoubleValue ("uiScalePct"), 95.35, 0.05);
    EXPECT_TRUE (primary->userArea.contains (window.getBounds()));
}
