// The header's actions driven as a user does (clicks, combo changes, slider drags) and by direct
// calls: export and naming, the loop creator and crossfade, loop commands and previews, the mode
// switches, navigation with its questions, live play, the menu commands, the focused sample and
// the switch to the inline autosampler.

#include "base/MainMenuCommand.h"
#include "base/Settings.h"
#include "base/WindowEventsWatch.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using corvanta::test::pumpMessages;
using corvanta::test::pumpUntilTrue;

/** A click as the user makes it: the button posts its click, the message loop delivers it. */
void postedClick (juce::Button& b)
{
    // In JUCE, triggerClick returns before the button's handler has run. A check placed right
    // after it would see the old state, so this helper pumps the message loop before it returns.
    b.triggerClick();
    pumpMessages (20);
}

// The default loop runs from 4000 to 20000 of 24000 frames. Tests that need a sample without a
// loop pass 0 for both loop points.
SampleModel headerTone (const juce::String& name, int root, int frames = 24000, int loopStart = 4000, int loopEnd = 20000)
{
    return corvanta::test::loopedSineSample (name, root, frames, 44100.0, loopStart, loopEnd);
}

/** Puts `list` into the editor as an import would leave it: cards built, first sample focused. */
void load (MainComponent& mc, std::vector<SampleModel> list)
{
    // The vector is replaced before anything is rebuilt, because the combo entries below are read
    // from it and the focus set at the end is an index into it. A reference to a sample taken
    // before this call is no longer valid afterwards.
    mc.samples = std::move (list);
    mc.rebuildSampleCards();
    mc.sampleList.updateContent();
    mc.layerCombo.clear (juce::dontSendNotification);
    // Ids are the index plus one because JUCE keeps id 0 for "nothing selected". The third sample
    // therefore has id 3, which the layer combo test relies on.
    for (size_t i = 0; i < mc.samples.size(); ++i)
        mc.layerCombo.addItem (mc.samples[i].fileName, (int) i + 1);
    mc.selectSample (0);
    mc.headerCollapsed = false; // the start screen folded it
    mc.updateHeaderCollapseChevron();
    mc.resized();
}

/** Renders the preview source until a stop's fade has run out. */
void renderPreviewBlocks (MainComponent& mc, int blocks = 8)
{
    // A stopped preview still counts as playing until its fade has been rendered, so a test has to
    // pull audio blocks itself before it may expect isPlaying() to be false. The default of 8
    // blocks of 512 frames at 48000 Hz is 4096 frames, about 85 ms.
    auto& source = mc.playbackEngine.source;
    source.prepareToPlay (512, 48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < blocks; ++i)
    {
        juce::AudioSourceChannelInfo info (&buffer, 0, 512);
        source.getNextAudioBlock (info);
    }
}

// Gives the address of the rendered loop's first channel, not its content. Comparing addresses
// from before and after an action tells whether a new render has replaced the buffer, even if the
// audio were the same.
const void* renderedStorage (const SampleModel& s) { return s.renderedLoopBuffer.get().getReadPointer (0); }

// The order of the members matters. The data folder lies inside the temporary folder, and the
// component is built after the data folder has been redirected, so it starts with the test's own
// folder. Destruction runs the other way round.
struct HeaderGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> owned = std::make_unique<MainComponent>();
    // A shorthand into `owned`. TearDown destroys the component through `owned`, so this reference
    // must not be used after that.
    MainComponent& mc = *owned;

    // The deferred start-up notifications write their own status first.
    void SetUp() override
    {
        // Tests compare the status text exactly, so the last start-up message has to be in place
        // before a test begins. Otherwise it could arrive later and replace the text the test
        // planted or expects.
        pumpUntilTrue ([this] { return status() == "Global crossfade is disabled in Helix mode."; });
        corvanta::test::treatAudioOutputAsOpen (mc.playbackEngine);
    }

    // Open questions and choosers are dismissed while the component they belong to still exists.
    // The component is then destroyed here and not with the fixture, so that the final pump runs
    // after it has gone.
    void TearDown() override
    {
        corvanta::test::cancelAllModals();
        owned.reset();
        pumpMessages (10);
    }

    juce::String status() const { return mc.headerHintLabel.getText(); }
    // Plants a known text without notifying. A test that finds it unchanged after an action has
    // shown that the action wrote no status.
    void setStatus (const juce::String& s) { mc.headerHintLabel.setText (s, juce::dontSendNotification); }

    /** Opens the Autosampler from the header with the CLAP test sine loaded and a three-note run
        (48 to 60, every 6, 0.5 s) set up. */
    AutosamplerComponent& openAutosamplerWithTestSine()
    {
        postedClick (mc.newAutosampleButton);
        EXPECT_TRUE (mc.autosamplerShown);
        auto& screen = *mc.autosampler;
        CorvantaClapPluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, juce::String (CORVANTA_CLAP_FIXTURE_DIR) + "/CorvantaTestSine.clap");
        EXPECT_FALSE (types.isEmpty());
        // A gtest ASSERT needs a function returning void, so this helper records the failure with
        // EXPECT and returns early. Callers must check that pluginInstance is not null before they
        // start a job.
        if (types.isEmpty())
            return screen;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        screen.pluginLayers->applyLoadedPluginInstance (std::move (instance), *types[0], *types[0], {});
        // The range 48 to 60 with a spacing of 6 gives the notes 48, 54 and 60, which is why a
        // finished job is expected to leave three samples. The synchronous notifications let the
        // screen's handlers run before the caller clicks Start.
        screen.noteRangeSlider.setMinAndMaxValues (48.0, 60.0, juce::sendNotificationSync);
        screen.noteSpacingCombo.setSelectedId (6, juce::sendNotificationSync);
        screen.sustainSlider.setValue (0.5, juce::sendNotificationSync);
        return screen;
    }

    /** Clicks Start on `screen` and waits until its job runs; while the test holds the plugins'
        audio lock the job's worker waits for them, so the job keeps running. */
    static bool startJob (AutosamplerComponent& screen)
    {
        // The result is false when the job did not start in time. Callers then print the screen's
        // status label, which is the best hint at the reason.
        postedClick (screen.startButton);
        return pumpUntilTrue ([&] { return screen.isAutosamplingJobRunning(); });
    }

    /** Waits until a stopped job has let go of the plugin and the screen says it was cancelled. */
    static bool waitUntilJobCancelled (AutosamplerComponent& screen)
    {
        // Both conditions are needed: the label tells that the screen has handled the stop, the
        // flag that the worker no longer uses the plugin, so that it can be unloaded. Call this
        // after releasing the plugins' audio lock, since the worker cannot finish while it waits
        // for that lock.
        return pumpUntilTrue ([&] { return ! screen.engine->jobOwnsPlugin.load() && screen.statusLabel.getText() == "Autosampling cancelled."; });
    }

    /** Answers the visible question `title` with its button `buttonIndex` (0 the confirming one). */
    void answer (const juce::String& title, int result)
    {
        // The second argument is handed to the alert as its modal result. In the tests here 0 is
        // Cancel, 1 is the button that stops a job, and 2 is Discard in the questions about
        // unsaved work.
        auto* alert = corvanta::test::findVisibleAlert (title);
        // A failed ASSERT leaves only this helper, not the calling test, so the checks after the
        // call still run.
        ASSERT_NE (alert, nullptr) << title.toStdString();
        alert->exitModalState (result);
        // The alert's callback runs from the message loop, so its effects can be checked only
        // after this pump.
        pumpMessages (40);
    }
};
} // namespace

//==================================================================================================
// Export and naming.

TEST_F (HeaderGui, ApplyToAllNamesByTheTargetsRuleAndIgnoresABlankName)
{
    load (mc, { headerTone ("Pad_C3", 60), headerTone ("Pad_E3", 64) });
    for (auto& s : mc.samples)
        s.exportName = "untouched";

    // An empty text and one made of spaces must both count as blank. The planted status and export
    // names show that the button neither renamed nor reported anything.
    for (const char* blank : { "", "   " })
    {
        mc.nameEditor.setText (blank, false);
        setStatus ("before");
        postedClick (mc.applyNameButton);
        EXPECT_EQ (status(), "before");
        for (auto& s : mc.samples)
            EXPECT_EQ (s.exportName, "untouched");
    }

    // The target is set without notification because a target change renames the samples too; here
    // the renaming must come from the button. For WAV, "  pad " is trimmed and joined with an
    // underscore, which gives names starting with "pad_" and containing no space.
    mc.exportTargetCombo.setSelectedId (6, juce::dontSendNotification); // WAV
    mc.nameEditor.setText ("  pad ", false);
    postedClick (mc.applyNameButton);
    EXPECT_EQ (status(), "Prefix applied to all samples.");
    for (auto& s : mc.samples)
    {
        EXPECT_TRUE (s.exportName.startsWith ("pad_")) << s.exportName;
        EXPECT_FALSE (s.exportName.containsChar (' ')) << s.exportName;
    }

    // The name field still holds "  pad ", so the same prefix is applied again by the new target's
    // rule: Logic EXS joins it with a space instead of an underscore.
    mc.exportTargetCombo.setSelectedId (5, juce::sendNotificationSync); // Logic EXS, with notification: the target change renames
    for (auto& s : mc.samples)
        EXPECT_TRUE (s.exportName.startsWith ("pad ")) << s.exportName;
    EXPECT_EQ (status(), "Export defaults switched to Logic EXS.");
}

TEST_F (HeaderGui, NoticesHideTheToastAndTonverkPlusShowsOncePerChangeIntoIt)
{
    load (mc, { headerTone ("Pad_C3", 60) });
    mc.exportResultToast.setVisible (true);

    // Id 8 is Tonverk+. The toast was made visible by hand above, so finding it hidden shows that
    // the notice took its place.
    mc.exportTargetCombo.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_FALSE (mc.exportResultToast.isVisible());
    EXPECT_TRUE (mc.exportHintOverlay.isVisible());
    EXPECT_EQ (mc.exportHintOverlay.title, "Tonverk+ export");

    postedClick (mc.exportHintOverlay.closeButton);
    EXPECT_FALSE (mc.exportHintOverlay.isVisible());
    mc.onExportTargetChanged(); // a repeated change callback while Tonverk+ stays selected
    EXPECT_FALSE (mc.exportHintOverlay.isVisible());

    // Leaving for another target and coming back is a new change into Tonverk+, so the notice
    // appears again although it was closed before.
    mc.exportTargetCombo.setSelectedId (3, juce::sendNotificationSync);
    mc.exportTargetCombo.setSelectedId (8, juce::sendNotificationSync);
    EXPECT_TRUE (mc.exportHintOverlay.isVisible());
}

TEST_F (HeaderGui, LoopOnlyWarnsOnlyForTonverkAndStaysOn)
{
    struct Case { int target; bool on; bool notice; };
    for (const auto& c : { Case { 2, true, true }, Case { 2, false, false }, Case { 6, true, false }, Case { 1, true, false } })
    {
        // The target is set silently and the overlay hidden in each pass, so a visible notice can
        // come only from the toggle's click and not from the target change or the previous case.
        mc.exportTargetCombo.setSelectedId (c.target, juce::dontSendNotification);
        mc.exportHintOverlay.setVisible (false);
        // The toggle starts in the opposite state because the click flips it. For a case with `on`
        // true it starts off, and the click turns it on.
        mc.loopOnlyToggle.setToggleState (! c.on, juce::dontSendNotification);
        postedClick (mc.loopOnlyToggle);
        EXPECT_EQ (mc.loopOnlyToggle.getToggleState(), c.on);
        EXPECT_EQ (mc.exportHintOverlay.isVisible(), c.notice) << c.target;
        if (c.notice)
            EXPECT_EQ (mc.exportHintOverlay.title, "Loop-only export");
    }
}

TEST_F (HeaderGui, PeakSliderReportsOneDecimal)
{
    mc.exportPeakSlider.setValue (-0.1, juce::sendNotificationSync);
    EXPECT_EQ (status(), "Export peak: -0.1 dBFS");
    // A whole number shows that the decimal is kept: -3 must read "-3.0" and not "-3".
    mc.exportPeakSlider.setValue (-3.0, juce::sendNotificationSync);
    EXPECT_EQ (status(), "Export peak: -3.0 dBFS");
}

TEST_F (HeaderGui, ReturnAndEscapeInTheNameFieldHandTheKeysBackWithoutRenaming)
{
    load (mc, { headerTone ("Pad_C3", 60) });
    // JUCE gives keyboard focus only to components that are on screen, so the otherwise windowless
    // component gets a desktop window of its own for this test.
    mc.addToDesktop (0);
    mc.setVisible (true);
    mc.samples[0].exportName = "kept";
    for (const auto& key : { juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey) })
    {
        // The window system may grant focus late, so the request is repeated until the field
        // really has it. Without that, the later check that focus went back to the main component
        // would prove nothing.
        ASSERT_TRUE (pumpUntilTrue ([&] {
            mc.nameEditor.grabKeyboardFocus();
            return mc.nameEditor.hasKeyboardFocus (false);
        }));
        // The field's text differs from the sample's export name. If either key applied the name,
        // "kept" would turn into something made from "other".
        mc.nameEditor.setText ("other", false);
        mc.nameEditor.keyPressed (key);
        pumpMessages (20); // the field posts its Return and Escape messages
        // Passing false asks about the component itself and leaves out its children, so a focus
        // that stayed in the name field would fail here.
        EXPECT_TRUE (mc.hasKeyboardFocus (false));
        EXPECT_EQ (mc.samples[0].exportName, "kept");
    }
    mc.removeFromDesktop();
}

//==================================================================================================
// Loop creator, Helix and crossfade.

TEST_F (HeaderGui, XrayHalvesEveryLoopAsCrossfadeWithLinearCurve)
{
    // The first loop runs from 1000 to 2000, so half of its 1000 frames gives the expected
    // crossfade of 500. The second sample's loop points are both 0, which counts as no loop.
    load (mc, { headerTone ("A", 60, 24000, 1000, 2000), headerTone ("B", 62, 24000, 0, 0) });
    mc.samples[0].crossfadeSamples = 50;
    mc.samples[1].crossfadeSamples = 7;
    mc.samples[1].crossfadeCurve = "smooth";

    postedClick (mc.xrayButton);

    EXPECT_EQ (mc.loopCreatorAlgorithm, 1);
    EXPECT_EQ (mc.samples[0].crossfadeSamples, 500);
    EXPECT_EQ (mc.samples[0].crossfadeCurve, "linear");
    // Curve id 2 is "linear". The combo, the four envelope buttons and the percent slider all show
    // the same choice, so they have to be updated together with the samples.
    EXPECT_EQ (mc.crossfadeCurveCombo.getSelectedId(), 2);
    EXPECT_TRUE (mc.curveLinearButton.getToggleState());
    EXPECT_FALSE (mc.curveEqualButton.getToggleState() || mc.curveSmoothButton.getToggleState() || mc.curveLateButton.getToggleState());
    EXPECT_EQ (mc.globalCrossfadeSlider.getValue(), 50.0);
    EXPECT_EQ (mc.samples[1].crossfadeCurve, "smooth") << "a sample without a loop keeps its curve";
    EXPECT_EQ (status(), "Loop creator set to X-ray.");
}

TEST_F (HeaderGui, FluxClearsLoopedCrossfadesAndLeavesUnloopedSamples)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62, 24000, 0, 0) });
    // The planted values differ from what Flux writes (0 frames, "linear", Helix off), so each of
    // them has to be changed for the checks to pass. The second sample gets similar values, which
    // must stay because it has no loop.
    mc.samples[0].crossfadeSamples = 300;
    mc.samples[0].crossfadeCurve = "late";
    mc.samples[0].helixMode = true;
    mc.samples[1].crossfadeSamples = 40;
    mc.samples[1].crossfadeCurve = "late";

    postedClick (mc.fluxButton);

    EXPECT_TRUE (mc.samples[0].fluxMode);
    EXPECT_FALSE (mc.samples[0].helixMode);
    EXPECT_EQ (mc.samples[0].crossfadeSamples, 0);
    EXPECT_EQ (mc.samples[0].crossfadeCurve, "linear");
    EXPECT_FALSE (mc.samples[1].fluxMode);
    EXPECT_EQ (mc.samples[1].crossfadeSamples, 40);
    EXPECT_EQ (mc.samples[1].crossfadeCurve, "late");
}

TEST_F (HeaderGui, HelixZeroesTheGlobalCrossfadeQuietlyAndThenRefusesIt)
{
    load (mc, { headerTone ("A", 60) });
    // Starting from X-ray with the slider at 30 makes the press on Helix a real switch with a
    // crossfade to clear.
    mc.loopCreatorAlgorithm = 1;
    mc.globalCrossfadeSlider.setValue (30, juce::dontSendNotification);
    mc.samples[0].crossfadeSamples = 123;

    postedClick (mc.helixButton);
    EXPECT_EQ (mc.globalCrossfadeSlider.getValue(), 0.0);
    // This also shows that the slider was zeroed without notification: its handler would have
    // replaced the text with the refusal that is expected further down.
    EXPECT_EQ (status(), "Loop creator set to Helix.");
    EXPECT_TRUE (mc.samples[0].helixMode);
    EXPECT_EQ (mc.samples[0].helixAssistPercent, mc.helixAssistPercent);

    // The slider's handler does run this time, and 77 must survive it. In Helix mode a global
    // crossfade is refused before any sample is written.
    mc.samples[0].crossfadeSamples = 77;
    mc.globalCrossfadeSlider.setValue (20, juce::sendNotificationSync);
    EXPECT_EQ (status(), "Global crossfade is disabled in Helix mode.");
    EXPECT_EQ (mc.samples[0].crossfadeSamples, 77);
    EXPECT_EQ (mc.globalCrossfadeSlider.getValue(), 20.0) << "the slider keeps its position";
}

TEST_F (HeaderGui, BlendPresetIsClampedAndReachesOnlyHelixDrivenSamples)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62), headerTone ("C", 64) });
    // One sample of each kind: the first is in Helix mode, the second is only waiting for a manual
    // Helix pass, and the third is neither. The first two follow the preset, the third keeps its
    // 2.
    mc.samples[0].helixMode = true;
    mc.samples[1].helixManualPending = true;
    mc.samples[2].helixBlendPreset = 2;
    struct Case { int pressed; int stored; };
    // Presets are limited to 1 to 4: 7 is stored as 4, 0 as 1, and 3 stays 3. The samples get the
    // limited value, not the one that was passed.
    for (const auto& c : { Case { 7, 4 }, Case { 0, 1 }, Case { 3, 3 } })
    {
        mc.selectHelixBlendPreset (c.pressed);
        EXPECT_EQ (mc.helixBlendPreset, c.stored);
        EXPECT_EQ (mc.samples[0].helixBlendPreset, c.stored);
        EXPECT_EQ (mc.samples[1].helixBlendPreset, c.stored);
        EXPECT_EQ (mc.samples[2].helixBlendPreset, 2);
    }
    postedClick (mc.helixBlendButton2);
    EXPECT_EQ (mc.helixBlendPreset, 2);
}

TEST_F (HeaderGui, HelixAmountDragShowsNumbersAndRendersOnceAtTheEnd)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62) });
    mc.samples[0].helixMode = true;
    mc.samples[1].helixAssistPercent = 77;
    // Both previews are rendered and settled first, so that there is a buffer address to compare
    // with. A render still under way would otherwise look like one caused by the drag.
    mc.cards[0]->rebuildLoopPreview();
    mc.cards[1]->rebuildLoopPreview();
    corvanta::test::settleLoopPreviews (mc);
    const auto* before = renderedStorage (mc.samples[0]);
    const auto* untouched = renderedStorage (mc.samples[1]);

    mc.helixAssistSlider.setValue (100, juce::dontSendNotification);
    // Setting a slider's value from code does not call its drag callbacks, so the test calls the
    // start and the end itself and produces the steps in between with synchronous notifications.
    mc.helixAssistSlider.onDragStart();
    // The drag ends away from the amount the preview was rendered with (40).
    for (int v = 99; v >= 45; --v)
    {
        mc.helixAssistSlider.setValue (v, juce::sendNotificationSync);
        EXPECT_EQ (mc.cards[0]->helixAmountValueLabel.getText(), juce::String (v) + "%");
    }
    // The loop above sent 55 value changes, from 99 down to 45. Each reached the card's label and
    // the sample's amount, yet the buffer is still the one from before the drag, because rendering
    // waits for the drag's end.
    EXPECT_EQ (renderedStorage (mc.samples[0]), before) << "no render while dragging";
    EXPECT_EQ (mc.samples[0].helixAssistPercent, 45);
    EXPECT_EQ (mc.samples[1].helixAssistPercent, 77) << "a sample outside Helix keeps its amount";

    mc.helixAssistSlider.onDragEnd();
    corvanta::test::settleLoopPreviews (mc);
    EXPECT_NE (renderedStorage (mc.samples[0]), before) << "the drag end renders the Helix loop";
    EXPECT_EQ (renderedStorage (mc.samples[1]), untouched) << "a sample outside Helix is not rendered";
    EXPECT_FALSE (mc.helixAssistDragActive);

    // While the header loads a sample's values, the slider writes nothing back.
    mc.samples[0].helixAssistPercent = 55;
    {
        const juce::ScopedValueSetter<bool> guard (mc.loopControlsSyncGuard, true);
        // The notification is sent, so the handler runs; the guard has to make it return before it
        // writes 90 over the sample's 55.
        mc.helixAssistSlider.setValue (90, juce::sendNotificationSync);
    }
    EXPECT_EQ (mc.samples[0].helixAssistPercent, 55);
}

TEST_F (HeaderGui, CurveComboChangesOnlyTheFocusedSampleAndEnvelopeButtonsChangeAll)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62, 24000, 0, 0) });
    // With no sample focused the combo has nothing to write to, so the first sample must keep its
    // "linear" curve.
    mc.selectSample (-1);
    mc.crossfadeCurveCombo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (mc.samples[0].crossfadeCurve, "linear");

    mc.selectSample (0);
    mc.crossfadeCurveCombo.setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (mc.samples[0].crossfadeCurve, "late");
    EXPECT_EQ (mc.samples[1].crossfadeCurve, "linear");
    EXPECT_TRUE (mc.sampleInfoLabel.getText().contains ("(late)"));

    postedClick (mc.xrayButton); // the envelope buttons work with X-ray only
    // The envelope buttons write to all samples, also to the second one, which has no loop. That
    // differs from the X-ray button, which leaves the curve of an unlooped sample alone.
    postedClick (mc.curveSmoothButton);
    for (auto& s : mc.samples)
        EXPECT_EQ (s.crossfadeCurve, "smooth");
    EXPECT_EQ (status(), "Crossfade envelope: smooth");
    EXPECT_TRUE (mc.curveSmoothButton.getToggleState());
    EXPECT_FALSE (mc.curveEqualButton.getToggleState() || mc.curveLinearButton.getToggleState() || mc.curveLateButton.getToggleState());
}

//==================================================================================================
// Loop commands, previews and the marker drag.

TEST_F (HeaderGui, PreviewButtonsStopTheirOwnModeAndReplaceAnother)
{
    load (mc, { headerTone ("A", 60) });
    postedClick (mc.playFullButton);
    EXPECT_TRUE (mc.playbackEngine.isPlaying());
    // The engine's mode number tells which preview runs: 1 is the full sample, 4 the loop preview.
    // The button of the running mode has its own colour and goes back to the idle one when another
    // mode takes over.
    EXPECT_EQ (mc.playbackEngine.playbackMode(), 1);
    EXPECT_EQ (mc.playFullButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff991b1b));

    postedClick (mc.loopPreviewButton);
    EXPECT_TRUE (mc.playbackEngine.isPlaying());
    EXPECT_EQ (mc.playbackEngine.playbackMode(), 4) << "switches without stopping first";
    EXPECT_EQ (mc.playFullButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff166534));

    // A second click on the button of the running mode stops it. The stop fades out, so blocks
    // have to be rendered before the engine reports that it is silent.
    postedClick (mc.loopPreviewButton);
    renderPreviewBlocks (mc);
    EXPECT_FALSE (mc.playbackEngine.isPlaying());

    // "From Start" does nothing while disabled (a one-shot).
    mc.samples[0].oneShot = true;
    // The flag was written directly into the sample, so the buttons must be told to look at it
    // again. togglePreview is then called without a click, so the refusal has to come from the
    // function itself.
    mc.updateHeaderPreviewButtons();
    mc.togglePreview (2);
    EXPECT_FALSE (mc.playbackEngine.isPlaying());
}

TEST_F (HeaderGui, OneMarkerDragIsOneUndoStep)
{
    load (mc, { headerTone ("A", 60) });
    for (int drag = 1; drag <= 2; ++drag)
    {
        // The waveform's callbacks are called directly, in the order of a real drag: started, many
        // moves, ended. All undo bookkeeping of a drag hangs on that order.
        mc.focusedWaveform.onLoopDragStarted();
        for (int step = 0; step < 30; ++step)
        {
            // Each step moves the end by 3 frames, so a drag of 30 steps takes it from 20000 to
            // 19910 and the second one to 19820. The count must grow by one per drag and not by
            // 30.
            mc.samples[0].loopEnd -= 3;
            mc.focusedWaveform.onLoopPointsDragged();
        }
        EXPECT_TRUE (mc.sampleInfoLabel.getText().contains ("Loop End: " + juce::String (mc.samples[0].loopEnd)));
        mc.focusedWaveform.onLoopDragEnded();
        EXPECT_EQ (mc.undoHistory.undoCount(), drag);
    }
    // The flag has to be cleared when a drag ends; if it stayed set, the next drag would count as
    // already saved and get no undo step.
    EXPECT_FALSE (mc.dragUndoSnapshotTaken);
}

TEST_F (HeaderGui, NudgeButtonsMoveTheFocusedLoop)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62) });
    mc.selectSample (1);
    // The start goes from 4000 to 4005 and the end from 20000 to 19999. The first sample has the
    // same loop and is not focused, so its unchanged start shows that a nudge does not spread to
    // other samples.
    postedClick (mc.nudgeStartPlus5Button);
    postedClick (mc.nudgeEndMinus1Button);
    EXPECT_EQ (mc.samples[1].loopStart, 4005);
    EXPECT_EQ (mc.samples[1].loopEnd, 19999);
    EXPECT_EQ (mc.samples[0].loopStart, 4000);
    EXPECT_EQ (mc.samples[1].loopBoundsAuthority, 1);
}

TEST_F (HeaderGui, BatchSnapshotButtonsUseTheirSlotAndResetLeavesCardSnapshots)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62) });
    mc.samples[0].loopSnapshots[1].valid = true;
    // Button 3 belongs to slot index 2. An empty slot stores one entry per loaded sample, so it
    // holds two entries afterwards while the other slots stay empty.
    postedClick (mc.batchSnapshotButton3);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ (mc.batchLoopSnapshots[(size_t) slot].size(), slot == 2 ? 2u : 0u) << slot;

    // The same button stores into an empty slot and restores from a filled one. The loop start is
    // moved to 5000 in between, so that the restore to 4000 can be seen.
    mc.samples[1].loopStart = 5000;
    postedClick (mc.batchSnapshotButton3);
    EXPECT_EQ (mc.samples[1].loopStart, 4000) << "a filled slot restores";

    // A second slot is filled so that the reset has more than one to clear.
    postedClick (mc.batchSnapshotButton1);
    postedClick (mc.batchSnapshotResetButton);
    for (const auto& slot : mc.batchLoopSnapshots)
        EXPECT_TRUE (slot.empty());
    EXPECT_TRUE (mc.samples[0].loopSnapshots[1].valid) << "the cards' own snapshots stay";
}

//==================================================================================================
// Mode switches.

TEST_F (HeaderGui, LoopAfterAOneShotImportClearsThePendingFindOnlyInExpert)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62) });
    struct Case { bool expert; bool pendingAfter; };
    for (const auto& c : { Case { false, true }, Case { true, false } })
    {
        // The mode is set directly and not through its button, so that none of the button's other
        // effects, such as resetting the loop creator, mix with what is tested here.
        mc.expertMode = c.expert;
        mc.autoFindLoopPending = true;
        postedClick (mc.oneShotModeButton);
        EXPECT_FALSE (mc.loopModeEnabled);
        // The live play combo follows the two mode buttons: id 3 stands for one-shot, id 1 for
        // loop.
        EXPECT_EQ (mc.liveModeCombo.getSelectedId(), 3);
        postedClick (mc.loopModeButton);
        EXPECT_TRUE (mc.loopModeEnabled);
        EXPECT_EQ (mc.liveModeCombo.getSelectedId(), 1);
        EXPECT_EQ (mc.autoFindLoopPending, c.pendingAfter) << (c.expert ? "Expert" : "Easy");
    }
}

TEST_F (HeaderGui, OneShotStopsThePreviewAndKeepsTheLoops)
{
    load (mc, { headerTone ("A", 60) });
    postedClick (mc.playFullButton);
    postedClick (mc.oneShotModeButton);
    renderPreviewBlocks (mc);
    EXPECT_FALSE (mc.playbackEngine.isPlaying());
    // One-shot is a flag beside the loop points. The points themselves are left as they were, so
    // switching back to Loop finds 4000 and 20000 again.
    EXPECT_TRUE (mc.samples[0].oneShot);
    EXPECT_EQ (mc.samples[0].loopStart, 4000);
    EXPECT_EQ (mc.samples[0].loopEnd, 20000);
    EXPECT_EQ (mc.oneShotModeButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3a7bd5));
    EXPECT_EQ (mc.loopModeButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff4e4e5a));
}

TEST_F (HeaderGui, EasyResetsTheLoopCreatorQuietlyAndExpertKeepsIt)
{
    load (mc, { headerTone ("A", 60) });
    postedClick (mc.expertButton);
    EXPECT_TRUE (mc.expertMode);
    EXPECT_EQ (mc.expertHeaderTabIndex, 1);
    EXPECT_TRUE (mc.cards[0]->expertMode);
    // X-ray is algorithm 1, so the reset to 2 (Helix) by the Easy button is a visible change.
    postedClick (mc.xrayButton);
    setStatus ("before");

    postedClick (mc.easyButton);
    EXPECT_FALSE (mc.expertMode);
    EXPECT_EQ (mc.loopCreatorAlgorithm, 2);
    EXPECT_EQ (mc.helixAssistPercent, 100);
    EXPECT_EQ (mc.helixAssistSlider.getValue(), 100.0);
    EXPECT_EQ (mc.globalCrossfadeSlider.getValue(), 0.0);
    EXPECT_EQ (status(), "before") << "no action of the two controls ran";
    EXPECT_FALSE (mc.cards[0]->expertMode);
    // The autosampler's selector uses the algorithm number plus one, so Helix, algorithm 2,
    // appears there as id 3.
    EXPECT_EQ (mc.autosampler->loopAlgorithmCombo.getSelectedId(), 3);

    // Going back to Expert does not bring back the X-ray choice made before Easy: the reset is
    // final.
    postedClick (mc.expertButton);
    EXPECT_EQ (mc.loopCreatorAlgorithm, 2);
}

TEST_F (HeaderGui, ChevronTwiceReturnsTheHeaderToItsHeight)
{
    load (mc, { headerTone ("A", 60) });
    const int first = mc.headerHeightForState();
    postedClick (mc.headerCollapseButton);
    EXPECT_TRUE (mc.headerCollapsed);
    // The button keeps its own copy of the collapsed state for the direction of its chevron, so
    // both flags have to change together.
    EXPECT_TRUE (mc.headerCollapseButton.collapsed);
    EXPECT_NE (mc.headerHeightForState(), first);
    postedClick (mc.headerCollapseButton);
    EXPECT_EQ (mc.headerHeightForState(), first);
    EXPECT_FALSE (mc.headerCollapseButton.collapsed);
}

//==================================================================================================
// Navigation.

TEST_F (HeaderGui, HomeAsksBeforeClearingAndDoesNothingWhileBusy)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62) });
    mc.currentSessionFile = temp.file ("kit.corvanta");

    // A session file is set so that the test can tell the two answers apart: Cancel must keep it
    // and Discard must forget it, together with the samples and cards.
    postedClick (mc.homeButton);
    answer ("Return to start screen?", 0);
    EXPECT_EQ (mc.samples.size(), 2u);
    EXPECT_EQ (mc.cards.size(), 2u);
    EXPECT_EQ (mc.currentSessionFile, temp.file ("kit.corvanta"));

    // The flag stands in for a running import. It is cleared again before the next click, because
    // Home asks nothing while it is set.
    mc.importJobRunning = true;
    postedClick (mc.homeButton);
    EXPECT_EQ (corvanta::test::findVisibleAlert ("Return to start screen?"), nullptr);
    mc.importJobRunning = false;

    postedClick (mc.homeButton);
    answer ("Return to start screen?", 2); // Discard: the loaded notes were never saved
    EXPECT_TRUE (mc.samples.empty());
    EXPECT_TRUE (mc.cards.empty());
    EXPECT_EQ (mc.currentSessionFile, juce::File());
    EXPECT_EQ (status(), "Start screen - import WAV, AIFF, FLAC, SFZ, ELMULTI, or use New Autosample.");
    EXPECT_TRUE (mc.isStartScreenCondition());
    // The start screen as Home leaves it, laid out once.
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (mc), "home-start-screen");
}

/** Over the window's content, topmost: where each picture drew (the clip it was given) and
    whether the start screen was what it showed. */
struct PictureLog : juce::Component
{
    // The log lies over the whole editor, so it must let mouse clicks through to what is
    // underneath.
    explicit PictureLog (MainComponent& content) : mc (content) { setInterceptsMouseClicks (false, false); }
    // JUCE sets the clip to the area being redrawn. A transparent component on top is painted
    // again whenever something below it is, so each redraw of the content leaves one entry here.
    void paint (juce::Graphics& g) override { pictures.push_back ({ g.getClipBounds(), mc.isStartScreenCondition() }); }
    struct Picture
    {
        juce::Rectangle<int> clip;
        bool startScreen = false;
    };
    MainComponent& mc;
    std::vector<Picture> pictures;
};

TEST (QuestionBoxWindowGui, TheAnswerRedrawsTheWindowInOnePictureThatCoversWhereTheBoxWas)
{
    // The question box is a window of its own over the main window. Closing it uncovers an area
    // the X server asks the main window to draw again; the answer itself repaints the whole
    // window. Both are one picture: the uncovered area is not drawn a second time, frames later.
    const struct
    {
        const char* road;
        const char* title;
        std::function<void (MainComponent&)> ask;
        std::function<void (juce::AlertWindow&)> discard;
    } roads[] = {
        { "File > New Session, Discard clicked", "New Session?", [] (MainComponent& mc) { mc.handleMenuCommand (NewSession); },
          [] (juce::AlertWindow& box) { box.triggerButtonClick ("Discard"); } },
        { "the home button, Discard's key pressed", "Return to start screen?", [] (MainComponent& mc) { postedClick (mc.homeButton); },
          [] (juce::AlertWindow& box) { box.getPeer()->handleKeyPress (juce::KeyPress ('d')); } },
    };
    // Both ways of closing the box are tested, a button click and a key press. Each pass builds
    // its own component and window, so no picture or setting carries over to the next.
    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.road);
        corvanta::test::TempFolder temp;
        ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
        // Automatic tours are switched off before the component is built, because a tour opening
        // over the start screen would cause pictures of its own and spoil the count.
        sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);
        MainComponent mc;
        juce::DocumentWindow window ("Corvanta", juce::Colours::black, 0);
        // The window does not own the content. The component is declared before the window and so
        // outlives it.
        window.setContentNonOwned (&mc, false);
        window.setBounds (0, 0, 1400, 900);
        window.setVisible (true);
        load (mc, { headerTone ("A", 60), headerTone ("B", 62), headerTone ("C", 64) });
        PictureLog log (mc);
        mc.addAndMakeVisible (log);
        log.setBounds (mc.getLocalBounds());
        // A first picture proves that the window is really being drawn. Without it, a missing
        // redraw later could simply mean that nothing is painted at all.
        ASSERT_TRUE (pumpUntilTrue ([&] { return ! log.pictures.empty(); }));

        road.ask (mc);
        juce::AlertWindow* box = nullptr;
        ASSERT_TRUE (pumpUntilTrue ([&] { return (box = corvanta::test::findVisibleAlert (road.title)) != nullptr; }));
        ASSERT_TRUE (box->isCurrentlyModal()) << "the question holds the window until it is answered";
        EXPECT_TRUE (mc.isCurrentlyBlockedByAnotherModalComponent());
        // The box is on the screen (the server has mapped it) before it is answered.
        corvanta::showDrawnWindowsNow();
        // The box is a separate window, so its screen position is converted into the editor's
        // coordinates, which are also those of the logged clips. It is cut to the editor because a
        // part outside could not appear in any clip.
        const auto boxArea = mc.getLocalArea (nullptr, box->getScreenBounds()).getIntersection (mc.getLocalBounds());
        ASSERT_FALSE (boxArea.isEmpty());

        road.discard (*box);
        // The pictures after the answer: the window may have drawn something of the editor
        // while the box was up.
        const auto answered = [&log] {
            // Only pictures that show the start screen count as coming after the answer; those
            // painted while the samples were still loaded are dropped.
            std::vector<PictureLog::Picture> after;
            for (const auto& picture : log.pictures)
                if (picture.startScreen)
                    after.push_back (picture);
            return after;
        };
        // Clearing the samples and painting the result are separate steps, so the test waits for
        // both.
        ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.empty() && ! answered().empty(); }));
        // Whatever the server sent about the box's going has arrived and been handled, and two
        // more frames have been drawn.
        corvanta::showDrawnWindowsNow();
        int frames = 0;
        juce::VBlankAttachment frameCount (&mc, [&frames] { ++frames; });
        ASSERT_TRUE (pumpUntilTrue ([&] { return ! corvanta::wakeForQueuedWindowEvents() && frames >= 3; }));

        const auto pictures = answered();
        EXPECT_EQ (pictures.front().clip, mc.getLocalBounds()) << "the answer's picture is of the whole window";
        int coveringTheBox = 0;
        for (const auto& picture : pictures)
            if (picture.clip.intersects (boxArea))
                ++coveringTheBox;
        // Exactly one is wanted. None would mean that the place of the box was not redrawn, and
        // two would mean the second, later drawing that this test guards against.
        EXPECT_EQ (coveringTheBox, 1) << "where the box was is drawn again after the answer's picture";
        // The log and the content are taken out while everything still exists, so neither the
        // component nor the window holds on to a local that is about to be destroyed.
        mc.removeChildComponent (&log);
        window.clearContentComponent();
    }
}

TEST_F (HeaderGui, HomeFromTheAutosamplerClosesItThenClears)
{
    load (mc, { headerTone ("A", 60) });
    mc.openAutosampler();
    postedClick (mc.homeButton);
    auto* alert = corvanta::test::findVisibleAlert ("Return to start screen?");
    ASSERT_NE (alert, nullptr);
    corvanta::test::writeSnapshotImage (alert->createComponentSnapshot (alert->getLocalBounds()), "home-question-autosampler");
    // One answer has to do two things: close the autosampler and clear the samples behind it. The
    // checks below cover both, and the status must be the same as after Home from the editor.
    answer ("Return to start screen?", 2);
    EXPECT_FALSE (mc.autosamplerShown);
    EXPECT_TRUE (mc.samples.empty());
    EXPECT_EQ (status(), "Start screen - import WAV, AIFF, FLAC, SFZ, ELMULTI, or use New Autosample.");
}

TEST_F (HeaderGui, NewUploadAsksOnlyWhenSamplesAreLoaded)
{
    // Without samples: the chooser opens at once.
    postedClick (mc.newUploadButton);
    EXPECT_NE (mc.importChooser, nullptr);
    // The chooser is dismissed and the test waits until its pointer is empty again. Otherwise the
    // later check that no chooser opens behind the question would find this old one.
    corvanta::test::cancelAllModals();
    EXPECT_TRUE (pumpUntilTrue ([&] { return mc.importChooser == nullptr; }));

    load (mc, { headerTone ("A", 60) });
    postedClick (mc.newUploadButton);
    auto* alert = corvanta::test::findVisibleAlert ("Start a new upload?");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (mc.importChooser, nullptr);
    corvanta::test::writeSnapshotImage (alert->createComponentSnapshot (alert->getLocalBounds()), "new-upload-question");

    answer ("Start a new upload?", 0);
    EXPECT_EQ (mc.samples.size(), 1u) << "Cancel keeps the work";
    EXPECT_EQ (mc.importChooser, nullptr);

    postedClick (mc.newUploadButton);
    // Discard clears the samples and goes straight on to the file chooser, so the user does not
    // have to click New Upload again.
    answer ("Start a new upload?", 2); // Discard
    EXPECT_TRUE (mc.samples.empty());
    EXPECT_NE (mc.importChooser, nullptr);
    EXPECT_FALSE (mc.autosamplerShown);
}

TEST_F (HeaderGui, NewAutosampleDuringAJobAsksFirstAndNeverResetsTheScreenUnderIt)
{
    auto& screen = openAutosamplerWithTestSine();
    ASSERT_NE (screen.pluginLayers->pluginInstance, nullptr);
    // The name marks the state of the screen: as long as it reads "Keep", the screen has not been
    // reset.
    screen.nameEditor.setText ("Keep", false);
    {
        // The job's worker waits for the plugins while the test holds them: it runs until released.
        const juce::ScopedLock hold (screen.pluginLayers->pluginAudioLock);
        postedClick (screen.startButton);
        ASSERT_TRUE (screen.isAutosamplingJobRunning()) << screen.statusLabel.getText();
        // Called after each step that must leave the job alone. It checks that the job runs, that
        // the button still offers to stop it, and that the name was not cleared.
        auto expectJobScreen = [&] (const char* when)
        {
            SCOPED_TRACE (when);
            EXPECT_TRUE (screen.isAutosamplingJobRunning());
            EXPECT_EQ (screen.startButton.getButtonText(), "Stop");
            EXPECT_EQ (screen.nameEditor.getText(), "Keep");
        };
        postedClick (mc.newAutosampleButton);
        auto* question = corvanta::test::findVisibleAlert ("Stop autosampling?");
        ASSERT_NE (question, nullptr);
        corvanta::test::writeSnapshotImage (question->createComponentSnapshot (question->getLocalBounds()), "stop-autosampling-question");
        expectJobScreen ("asked");
        answer ("Stop autosampling?", 0);
        expectJobScreen ("cancelled");

        // The inline tour's first step resets the screen the same way: it waits for the job.
        screen.resetSessionUi();
        expectJobScreen ("tour reset");

        postedClick (mc.newAutosampleButton);
        answer ("Stop autosampling?", 1);
        // This holds while the test still has the plugins' lock, so stopping does not wait for the
        // blocked worker: the screen is free at once. The worker lets go of the plugin later,
        // which is why the test waits for it after this block.
        EXPECT_FALSE (screen.isAutosamplingJobRunning()) << "the job was stopped before the screen was reset";
        EXPECT_EQ (screen.startButton.getButtonText(), "Start Autosampling");
        EXPECT_TRUE (screen.nameEditor.getText().isEmpty());
        EXPECT_TRUE (mc.autosamplerShown);
    }
    ASSERT_TRUE (waitUntilJobCancelled (screen))
        << screen.statusLabel.getText();
    EXPECT_TRUE (mc.samples.empty()) << "a stopped job hands nothing over";
    screen.pluginLayers->unloadPlugin();
}

TEST_F (HeaderGui, NewAutosampleLeftUnansweredUntilTheJobEndsAsksAboutItsNotes)
{
    auto& screen = openAutosamplerWithTestSine();
    ASSERT_NE (screen.pluginLayers->pluginInstance, nullptr);
    {
        const juce::ScopedLock hold (screen.pluginLayers->pluginAudioLock);
        // The question is raised while the worker is held back. When this block ends the lock is
        // released, and the job can finish with the question still on screen.
        ASSERT_TRUE (startJob (screen)) << screen.statusLabel.getText();
        postedClick (mc.newAutosampleButton);
        ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("Stop autosampling?") != nullptr; }));
    }
    // Released, the job renders its notes and ends while the question is still up: the question
    // that says a job runs goes, and what is true now is asked once the notes are in the editor.
    ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("Stop autosampling?") == nullptr; }, 1500))
        << "the question stayed after its job had ended";
    ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("Start a new autosample?") != nullptr; }, 3000))
        << status();
    auto* asked = corvanta::test::findVisibleAlert ("Start a new autosample?");
    // The notes are 48, 54 and 60. They count as unsaved work, so the second question offers to
    // keep them and no longer speaks of a running job.
    EXPECT_EQ (mc.samples.size(), 3u) << "the job's notes are in the editor";
    EXPECT_FALSE (mc.autosamplerShown);
    EXPECT_TRUE (mc.unsavedWorkParts().contains ("sample edits")) << mc.unsavedWorkParts().joinIntoString (", ");
    corvanta::test::writeSnapshotImage (asked->createComponentSnapshot (asked->getLocalBounds()), "new-autosample-after-the-job-ended");
    answer ("Start a new autosample?", 0); // Cancel
    EXPECT_EQ (mc.samples.size(), 3u) << "Cancel keeps the rendered notes";
    EXPECT_FALSE (mc.autosamplerShown);
    screen.pluginLayers->unloadPlugin();
}

TEST_F (HeaderGui, QuitDuringAJobAsksToStopItFirst)
{
    int quits = 0;
    // The real quit is replaced by a counter, so the test can see whether and how often quitting
    // was requested without ending the test program.
    mc.quitApplication = [&quits] { ++quits; };
    auto& screen = openAutosamplerWithTestSine();
    ASSERT_NE (screen.pluginLayers->pluginInstance, nullptr);
    {
        const juce::ScopedLock hold (screen.pluginLayers->pluginAudioLock);
        ASSERT_TRUE (startJob (screen)) << screen.statusLabel.getText();

        mc.quitAfterAsking();
        pumpMessages (20);
        auto* asked = corvanta::test::findVisibleAlert ("Stop autosampling?");
        ASSERT_NE (asked, nullptr) << "quit with the job's notes on their way";
        corvanta::test::writeSnapshotImage (asked->createComponentSnapshot (asked->getLocalBounds()), "stop-autosampling-before-quit");
        answer ("Stop autosampling?", 0); // Cancel
        // The first question has to be gone before quitting is tried again; otherwise the search
        // below could find the old box and answer that one.
        ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("Stop autosampling?") == nullptr; }));
        pumpMessages (20);
        EXPECT_EQ (quits, 0);
        EXPECT_TRUE (screen.isAutosamplingJobRunning()) << "Cancel lets the job run";

        mc.quitAfterAsking();
        ASSERT_TRUE (pumpUntilTrue ([] { return corvanta::test::findVisibleAlert ("Stop autosampling?") != nullptr; }));
        answer ("Stop autosampling?", 1); // Stop job
        // Stopping the job is enough for the quit to go on, even though the test still holds the
        // lock and the worker has not let go of the plugin yet.
        EXPECT_TRUE (pumpUntilTrue ([&] { return quits == 1; })) << "with the job stopped and nothing else unsaved the program quits";
        EXPECT_FALSE (screen.isAutosamplingJobRunning());
    }
    ASSERT_TRUE (waitUntilJobCancelled (screen))
        << screen.statusLabel.getText();
    EXPECT_TRUE (mc.samples.empty());
    screen.pluginLayers->unloadPlugin();
}

TEST_F (HeaderGui, AStopAfterTheLastNoteHandsNothingOver)
{
    // The job has rendered every note and its result is on its way to the message thread when the
    // stop arrives: the stop decides, as the question told the user.
    auto& screen = openAutosamplerWithTestSine();
    ASSERT_NE (screen.pluginLayers->pluginInstance, nullptr);
    {
        // The lock is held just long enough to see the job running. A job this short could
        // otherwise be over before startJob looks at it.
        const juce::ScopedLock hold (screen.pluginLayers->pluginAudioLock);
        ASSERT_TRUE (startJob (screen)) << screen.statusLabel.getText();
    }
    // The message loop is not run meanwhile, so the result waits in its queue.
    for (int i = 0; i < 3000 && screen.engine->jobOwnsPlugin.load(); ++i)
        juce::Thread::sleep (5);
    // The loop above sleeps up to 3000 times for 5 ms, about 15 seconds. It sleeps instead of
    // pumping messages, because pumping would deliver the result before the stop below.
    ASSERT_FALSE (screen.engine->jobOwnsPlugin.load()) << "the job never finished";
    // The worker is finished at this point and the result waits in the queue. The stop has to be
    // remembered so that the result is dropped when it is delivered.
    screen.stopAutosamplingJob();
    ASSERT_TRUE (pumpUntilTrue ([&] { return screen.statusLabel.getText() == "Autosampling cancelled."; })) << screen.statusLabel.getText();
    // Another pump after the cancelled message gives a late delivery the chance to show up before
    // the samples are checked.
    pumpMessages (50);
    EXPECT_TRUE (mc.samples.empty()) << "a stopped job handed its notes over";
    EXPECT_TRUE (mc.autosamplerShown);
    screen.pluginLayers->unloadPlugin();
}

TEST_F (HeaderGui, NewSessionFromTheAutosamplerKeepsTheSamples)
{
    // The start screen's tour may start by itself at any time before the samples come in (this
    // settings file has automatic tours on): whether it did or not, the same answers hold.
    for (const bool tourFirst : { true, false })
    {
        SCOPED_TRACE (tourFirst ? "the start screen's tour shown before the samples" : "no tour shown by the test");
        if (tourFirst)
        {
            mc.showTourForCurrentScreen();
            ASSERT_TRUE (mc.guidedTours->isTourOnScreen (OnboardingTour::Landing));
        }
        // Loading samples leaves the start screen, so its tour has to close by itself; a tour left
        // open would cover the editor.
        load (mc, { headerTone ("A", 60) });
        EXPECT_FALSE (mc.guidedTours->isTourOnScreen (OnboardingTour::Landing)) << "the start screen's tour outlived its screen";
        postedClick (mc.newAutosampleButton);
        answer ("Start a new autosample?", 2); // Discard the unsaved note
        EXPECT_TRUE (mc.autosamplerShown);
        EXPECT_TRUE (mc.samples.empty()) << "New Autosample starts an empty session";

        load (mc, { headerTone ("B", 62) });
        // From the autosampler this button only goes back to the editor: no question appears and
        // the sample stays. The second click below is made in the editor, where the same button
        // does start a new session.
        postedClick (mc.newSessionButton);
        EXPECT_FALSE (mc.autosamplerShown);
        EXPECT_EQ (mc.samples.size(), 1u);

        postedClick (mc.newSessionButton);
        answer ("New Session?", 2);
        EXPECT_TRUE (mc.samples.empty()) << "in the editor it clears once the unsaved note is discarded";
        corvanta::test::cancelAllModals();
        // Clearing the samples leads back to the start screen, where a tour may have opened by
        // itself. It is ended here so that the second pass starts without an overlay.
        if (mc.guidedTours->onboardingOverlay != nullptr && mc.guidedTours->onboardingOverlay->isVisible())
            mc.finishOnboardingTour (false, false);
    }
}

TEST_F (HeaderGui, LayerComboFocusesByIdAndPreviewGainReachesEngineAndAutosampler)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62), headerTone ("C", 64) });
    // Id 3 is the third sample, index 2. The focus and the list's selected row have to follow the
    // combo together.
    mc.layerCombo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (mc.selectedSampleIndex, 2);
    EXPECT_EQ (mc.sampleList.getSelectedRow(), 2);

    mc.previewGainSlider.setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (mc.previewGainValue.load(), 0.5f);
    EXPECT_FLOAT_EQ (mc.playbackEngine.outputGain.load(), 0.5f);
    // The autosampler keeps a pointer to the main component's gain value instead of a copy, so a
    // change of the slider reaches it without a further call.
    EXPECT_EQ (mc.autosampler->previewGainSource, &mc.previewGainValue);
}

//==================================================================================================
// Live play.

TEST_F (HeaderGui, LiveModeSwitchesCaptureOnlyWhenLoopAndOneShotDiffer)
{
    load (mc, { headerTone ("A", 60) });
    postedClick (mc.playFullButton);

    // Id 3 is one-shot. The change has to reach the samples, the autosampler and the header's mode
    // buttons. Unlike the One-Shot button, it leaves the running preview alone.
    mc.liveModeCombo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FALSE (mc.loopModeEnabled);
    EXPECT_TRUE (mc.samples[0].oneShot);
    EXPECT_FALSE (mc.autosampler->loopMode);
    EXPECT_EQ (mc.oneShotModeButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3a7bd5));
    EXPECT_TRUE (mc.playbackEngine.isPlaying()) << "the MODE combo keeps a running preview";

    mc.liveModeCombo.setSelectedId (1, juce::sendNotificationSync);
    mc.samples[0].oneShot = false;
    // Ids 1 and 2 both count as loop mode, so moving between them does not change the header's
    // mode and must not touch the samples.
    mc.liveModeCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (mc.loopModeEnabled);
    EXPECT_FALSE (mc.samples[0].oneShot) << "Loop only while Loop is shown touches only the engine";
}

TEST_F (HeaderGui, MidiChoiceAndRescanReportTheRoute)
{
    mc.setLivePlayActive (false);
    mc.midiInCombo.setSelectedId (1, juce::sendNotificationSync);
    // Called directly as well, because a JUCE combo sends no change when the chosen id was already
    // selected.
    mc.onMidiInputChanged();
    EXPECT_EQ (status(), "MIDI Route: Off");

    mc.setLivePlayActive (true);
    postedClick (mc.rescanMidiButton);
    EXPECT_EQ (status(), "MIDI inputs rescanned.");

    // Set to on without notification, so that the click turns it off and the member has to follow
    // to false.
    mc.roundRobinToggle.setToggleState (true, juce::dontSendNotification);
    postedClick (mc.roundRobinToggle);
    EXPECT_FALSE (mc.livePlayRoundRobinEnabled);
}

//==================================================================================================
// Menu commands.

TEST_F (HeaderGui, MenuCommandsOpenTheChooserTheAutosamplerOrNothing)
{
    load (mc, { headerTone ("A", 60) });
    mc.handleMenuCommand (NewUpload);
    EXPECT_NE (mc.importChooser, nullptr) << "the menu appends without asking";
    EXPECT_EQ (mc.samples.size(), 1u);
    corvanta::test::cancelAllModals();
    // The menu command's chooser has to be gone before the next command is tried, so that two open
    // dialogs cannot influence each other.
    EXPECT_TRUE (pumpUntilTrue ([&] { return mc.importChooser == nullptr; }));

    // The menu opens the autosampler and keeps the loaded sample, whereas the header's New
    // Autosample button asks about unsaved work and starts empty.
    mc.handleMenuCommand (NewAutosample);
    EXPECT_TRUE (mc.autosamplerShown);
    EXPECT_EQ (mc.samples.size(), 1u);

    // Save right after New Session asks for a file, although the session had one.
    mc.closeAutosampler();
    mc.currentSessionFile = temp.file ("old.corvanta");
    mc.handleMenuCommand (NewSession);
    answer ("New Session?", 2); // Discard the unsaved note
    EXPECT_EQ (status(), "New session created.");
    // An open chooser shows that the old session file was forgotten. If it had been kept, the save
    // could have gone there without asking, which the check that old.corvanta does not exist also
    // covers.
    mc.handleMenuCommand (SaveSession);
    EXPECT_NE (mc.activeFileChooser, nullptr);
    corvanta::test::cancelAllModals();
    EXPECT_TRUE (pumpUntilTrue ([&] { return mc.activeFileChooser == nullptr; }));
    EXPECT_FALSE (temp.file ("old.corvanta").exists());

    // The plugin load test has no menu item but is dispatched.
    mc.handleMenuCommand (PluginLoadTest);
    EXPECT_NE (mc.activeFileChooser, nullptr);
    corvanta::test::cancelAllModals();
    EXPECT_TRUE (pumpUntilTrue ([&] { return mc.activeFileChooser == nullptr; }));

    mc.openAutosampler();
    setStatus ("before");
    // Ids without an action here, Quit among them, must change neither the status nor the screen.
    // The explicit int list gives the plain numbers and Quit one common type, which a bare braced
    // list would need as well.
    for (const int unknown : std::initializer_list<int> { 0, 1000, 1015, 1016, 1019, Quit })
        mc.handleMenuCommand (unknown);
    EXPECT_EQ (status(), "before");
    EXPECT_TRUE (mc.autosamplerShown);
}

//==================================================================================================
// The focused sample.

TEST_F (HeaderGui, ClearingTheFocusEmptiesWaveformAndPanelButKeepsTheListRow)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62) });
    mc.selectSample (1);
    // The score is written by hand, with its valid flag, so the panel shows a rating without an
    // actual loop analysis.
    mc.seamMatchScore = 0.9f;
    mc.seamMatchScoreValid = true;
    mc.updateSampleInfoPanel();
    EXPECT_TRUE (mc.sampleInfoLabel.getText().endsWith ("Seamless Match: Great"));

    mc.selectSample (0);
    EXPECT_FALSE (mc.seamMatchScoreValid) << "a score never follows the focus to another sample";
    EXPECT_EQ (mc.seamlessMatchLabel.getText(), "Seamless Match: --");

    mc.selectSample (-1);
    EXPECT_EQ (mc.selectedSampleIndex, -1);
    EXPECT_EQ (mc.focusedWaveform.getSample(), nullptr);
    EXPECT_EQ (mc.sampleInfoLabel.getText(), "No sample selected.");
    // The list still marks row 0 from the earlier selection. Clearing the focus empties the
    // waveform and the panel but does not deselect the row.
    EXPECT_EQ (mc.sampleList.getSelectedRow(), 0);

    mc.sampleList.selectRow (1);
    EXPECT_EQ (mc.selectedSampleIndex, 1);
    // The waveform holds a pointer to the element inside the vector, not a copy. It has to be set
    // again whenever the samples are replaced or moved.
    EXPECT_EQ (mc.focusedWaveform.getSample(), &mc.samples[1]);
    EXPECT_EQ (mc.layerCombo.getSelectedId(), 2);
}

TEST_F (HeaderGui, SampleListRowsShowExportMarkNoteAndDimExcludedSamples)
{
    auto excluded = headerTone ("name", -1);
    excluded.includeInExport = false;
    load (mc, { headerTone ("Piano_C3", 60), excluded });
    // The images start fully transparent, so the alpha of a pixel afterwards comes from what the
    // row painted.
    juce::Image row (juce::Image::ARGB, 320, 26, true);
    juce::Image dim (juce::Image::ARGB, 320, 26, true);
    {
        juce::Graphics g (row);
        mc.paintListBoxItem (0, g, 320, 26, false);
    }
    {
        juce::Graphics g (dim);
        mc.paintListBoxItem (1, g, 320, 26, false);
    }
    // Despite the name, both values collect the highest alpha found in a row. A normal row reaches
    // more than 0.9, while an excluded one peaks near 0.55, so everything in it is drawn dimmed.
    float darkest = 0.0f, dimmest = 0.0f;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 320; ++x)
        {
            darkest = std::max (darkest, row.getPixelAt (x, y).getFloatAlpha());
            dimmest = std::max (dimmest, dim.getPixelAt (x, y).getFloatAlpha());
        }
    EXPECT_GT (darkest, 0.9f);
    EXPECT_NEAR (dimmest, 0.55f, 0.05f);

    mc.setSize (1400, 900);
    mc.switchToExpertMode();
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (mc), "editor-two-samples-expert");
}

//==================================================================================================
// The inline autosampler and the header state.

TEST_F (HeaderGui, LoopSettingsTravelToTheAutosamplerAndBack)
{
    load (mc, { headerTone ("A", 60) });
    struct Open { bool expert; int algorithm; int selectorId; };
    // In Easy mode the algorithm is forced to Helix, so the stored 1 arrives as selector id 3. In
    // Expert mode the number plus one is handed over: 0, 1 and 2 become ids 1, 2 and 3.
    for (const auto& c : { Open { false, 1, 3 }, Open { true, 0, 1 }, Open { true, 1, 2 }, Open { true, 2, 3 } })
    {
        mc.expertMode = c.expert;
        mc.loopCreatorAlgorithm = c.algorithm;
        // Planted below 100, so that the reset of the amount in Easy mode can be told from a value
        // that was simply left alone.
        mc.helixAssistPercent = 40;
        mc.helixBlendPreset = 2;
        mc.openAutosampler();
        EXPECT_TRUE (mc.autosamplerShown);
        EXPECT_TRUE (mc.headerCollapsed);
        EXPECT_FALSE (mc.livePlayActive);
        EXPECT_EQ (mc.autosampler->easyWorkflow, ! c.expert);
        EXPECT_EQ (mc.autosampler->loopAlgorithmCombo.getSelectedId(), c.selectorId);
        EXPECT_EQ (mc.autosampler->helixBlendPreset, 2);
        if (! c.expert)
        {
            EXPECT_EQ (mc.loopCreatorAlgorithm, 2);
            EXPECT_EQ (mc.helixAssistPercent, 100);
        }
        mc.closeAutosampler();
    }

    // The blend preset reaches only samples driven by Helix, so the sample is put into that mode
    // before the way back is tested.
    mc.samples[0].helixMode = true;
    struct Close { int selectorId; int algorithm; int blendIn; int blendOut; };
    for (const auto& c : { Close { 2, 1, 7, 4 }, Close { 3, 2, 0, 1 }, Close { 1, 0, 2, 2 } })
    {
        mc.openAutosampler();
        // Set after opening and without notification, so a change seen later comes from closing.
        // Closing with Helix selected resets the slider to 0, with the other two algorithms it
        // stays at 25.
        mc.globalCrossfadeSlider.setValue (25, juce::dontSendNotification);
        mc.autosampler->loopAlgorithmCombo.setSelectedId (c.selectorId, juce::dontSendNotification);
        // The value coming back is limited to 1 to 4 like a pressed preset: 7 returns as 4 and 0
        // as 1.
        mc.autosampler->helixBlendPreset = c.blendIn;
        mc.closeAutosampler();
        EXPECT_FALSE (mc.autosamplerShown);
        EXPECT_FALSE (mc.headerCollapsed);
        EXPECT_EQ (mc.loopCreatorAlgorithm, c.algorithm);
        EXPECT_EQ (mc.helixBlendPreset, c.blendOut);
        EXPECT_EQ (mc.samples[0].helixBlendPreset, c.blendOut);
        EXPECT_EQ (mc.globalCrossfadeSlider.getValue(), c.algorithm == 2 ? 0.0 : 25.0);
    }
}

TEST_F (HeaderGui, ExportTabIsStoredAndColouredAtOnce)
{
    load (mc, { headerTone ("A", 60) });
    mc.switchToExpertMode();
    mc.expertHeaderTabs.setCurrentTabIndex (2);
    pumpMessages (20); // the tab bar's change message is asynchronous
    EXPECT_EQ (mc.expertHeaderTabIndex, 2);
    EXPECT_FALSE (mc.livePlayPaneShown);
    EXPECT_EQ (mc.expertHeaderTabs.getTabBackgroundColour (2), juce::Colour (0xff354a62));
    EXPECT_EQ (mc.expertHeaderTabs.getTabBackgroundColour (1), juce::Colour (0xff24242c));

    // Live play and loop detection have buttons of their own that lead to tab indices 0 and 1,
    // while Export is index 2. The stored index has to follow on each of these ways.
    postedClick (mc.livePlayTabButton);
    EXPECT_TRUE (mc.livePlayPaneShown);
    EXPECT_EQ (mc.expertHeaderTabIndex, 0);
    postedClick (mc.loopDetectionPaneButton);
    EXPECT_EQ (mc.expertHeaderTabIndex, 1);
    EXPECT_EQ (mc.expertHeaderTabs.getCurrentTabIndex(), 1);
}

TEST_F (HeaderGui, LookAndFeelChangeKeepsTheNameFieldDarkAndExportOrange)
{
    juce::LookAndFeel_V4 other;
    // A new look and feel brings its own default colours. The field and the export button must
    // still report theirs, so those have to be set on the components or applied again after the
    // change.
    mc.setLookAndFeel (&other);
    EXPECT_EQ (mc.nameEditor.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xff2a2a2e));
    EXPECT_EQ (mc.nameEditor.findColour (juce::TextEditor::focusedOutlineColourId), juce::Colour (0xff4a9aea));
    EXPECT_EQ (mc.exportZipButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xffea580c));
    EXPECT_EQ (mc.exportZipButton.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    // The component outlives the local look and feel, so it must stop using it before the local is
    // destroyed.
    mc.setLookAndFeel (nullptr);
}

//==================================================================================================
// The undo stress run.

TEST_F (HeaderGui, UndoStressRunEndsWithTwoSamplesValidLoopsAndABoundedStack)
{
    load (mc, { headerTone ("A", 60), headerTone ("B", 62), headerTone ("C", 64) });
    EXPECT_EQ (mc.runEditorUndoRedoStressTest(), 0);
    ASSERT_EQ (mc.samples.size(), 2u);
    EXPECT_EQ (mc.cards.size(), 2u);
    for (const auto& s : mc.samples)
    {
        EXPECT_TRUE (s.fileName.startsWith ("stress-"));
        // The loop must be longer than 2 frames: 100 to 103 passes, 100 to 102 does not. Together
        // with the next check this keeps each loop inside its sample after the many undo and redo
        // steps.
        EXPECT_LT (s.loopStart + 2, s.loopEnd) << s.fileName;
        EXPECT_LE (s.loopEnd, s.length);
    }
    // The stack must not grow past its capacity, however many edits the run makes.
    EXPECT_LE (mc.undoHistory.undoCount(), EditorUndoHistory::capacity);
    EXPECT_EQ (mc.getWidth(), 1600);
    EXPECT_FALSE (mc.livePlayActive);
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (mc), "editor-after-undo-stress");
}
