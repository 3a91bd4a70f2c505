// Every control of the main window carries the text, the tooltip and the menu items the user is
// shown: one row per control of the header's top row, the editor area and the three strips,
// checked on a window just built, before any sample is loaded.

#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace
{
// Builds a real main window and compares its controls with tables of expected values. The two
// small helpers turn a generic component reference into its tooltip and its text, so that buttons,
// labels, sliders and menus can share one table in the first test. That test reads the window in
// its starting state. The second drives a single window through six combinations of capture mode
// and algorithm, and checks enabled states, colours, opacity and tooltips after each. Both tests
// redirect the user data folder to a temporary one before the window is constructed.
juce::String catalogueTooltipOf (juce::Component& c)
{
    // A cross-cast: juce::Component itself knows nothing of tooltips, and widgets such as buttons,
    // labels, sliders and combo boxes inherit SettableTooltipClient beside it, so the question has
    // to be asked at run time.
    if (auto* t = dynamic_cast<juce::SettableTooltipClient*> (&c))
        return t->getTooltip();
    // A component without the tooltip interface looks the same here as one whose tooltip was never
    // set; both satisfy a row with a null tooltip.
    return {};
}

// Asks for three widget kinds with readable text, one after the other. None of the three derives
// from another, so the order of the casts does not matter. Sliders and combo boxes fall through to
// the empty result, and their rows in the table leave the text unchecked.
juce::String catalogueTextOf (juce::Component& c)
{
    if (auto* b = dynamic_cast<juce::Button*> (&c))
        return b->getButtonText();
    if (auto* l = dynamic_cast<juce::Label*> (&c))
        return l->getText();
    // A text editor's current content counts as its text, which is how the nameEditor row can
    // expect the starting name "record".
    if (auto* e = dynamic_cast<juce::TextEditor*> (&c))
        return e->getText();
    return {};
}
} // namespace

// Goes through the rows, then the menus, then the drop hint. A wrong text or tooltip is an EXPECT,
// so one run reports the wrong rows together; a menu with the wrong number of items ends the test
// at once.
TEST (ControlCatalogueGui, EveryControlCarriesItsTextTooltipAndMenuItems)
{
    // The order of these three matters: locals are destroyed in reverse, so the window goes first,
    // then the data folder override, then the temporary folder.
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    MainComponent mc;

    // A window just built has Helix as its active loop finder, so the GLOBAL CROSSFADE label
    // starts with this wording. The second test expects the same sentence for Loop mode with
    // algorithm 2; a change of the wording has to be made in both places.
    static constexpr const char* helixCrossfadeTip =
        "Crossfade is handled per loop by the Helix algorithm. The global crossfade slider is therefore disabled while Helix is the active loop finder.";
    // The two nullable columns behave differently. A null text skips the comparison, so an icon
    // button could carry a caption unnoticed; a null tooltip is still compared and requires that
    // the control has none.
    struct Row
    {
        // Used for the failure trace alone. It has to be typed in step with the pointer beside it,
        // since nothing compares the two.
        const char* member;
        // Points into the window declared above and does not own it; the base type lets unlike
        // widgets share the table.
        juce::Component* c;
        const char* text; // null: the control shows no text of its own
        const char* tooltip; // null: none
    };
    // Expected values for a window with no sample loaded, which is why the seam match reads "--"
    // and the crossfade "0 samples". They also hold for the starting editor mode only: the second
    // test sees a different rescan button after switching to Expert.
    const Row rows[] = {
        { "tourHelpButton", &mc.tourHelpButton, nullptr, "Open the right tour for the current screen - landing, Easy or Expert editor, or the Autosampler walkthrough." },
        { "undoButton", &mc.undoButton, nullptr, "Undo (up to 5 steps). Shortcut: Cmd+Z (macOS) or Ctrl+Z (Windows)." },
        { "redoButton", &mc.redoButton, nullptr, "Redo. Shortcut: Cmd+Shift+Z or Ctrl+Shift+Z." },
        { "newSessionButton", &mc.newSessionButton, "New Session", "Start a new session or go back from the autosampler. Loaded samples are removed when starting fresh (asks first)." },
        { "homeButton", &mc.homeButton, nullptr, "Return to the empty start screen (asks first). Closes the autosampler if open and clears all loaded samples." },
        { "easyButton", &mc.easyButton, "Easy", "Easy - trim, level, name, and export. Hides advanced controls." },
        { "expertButton", &mc.expertButton, "Expert", "Expert - full controls: Live Play, Loop Find, and Export tabs." },
        { "captureModeLabel", &mc.captureModeLabel, "MODE", nullptr },
        { "loopModeButton", &mc.loopModeButton, "Loop", "Editor and Live Play loop the sample when a loop exists. Also sets the next Autosampler render to multi-loop capture." },
        { "oneShotModeButton", &mc.oneShotModeButton, "One Shot", "Editor and Live Play play through once (loop points stay editable). Also sets the next Autosampler render to one-shot WAVs." },
        { "previewGainSlider", &mc.previewGainSlider, nullptr, "Global Volume (preview only). Applies to editor playback and plugin preview. Does not affect recorded or exported audio." },
        { "loopDetectionPaneButton", &mc.loopDetectionPaneButton, "Loop Detection", "Show the Loop Find tab." },
        { "livePlayTabButton", &mc.livePlayTabButton, "Live Play", "Show the Live Play tab." },
        { "startSubtitleLabel", &mc.startSubtitleLabel, "Import WAV/AIFF/FLAC/SFZ, autosample VST/AU/CLAP plugins or hardware synths, and find seamless loops.", nullptr },
        { "sampleEditorLabel", &mc.sampleEditorLabel, "Sample Editor", nullptr },
        { "seamlessMatchLabel", &mc.seamlessMatchLabel, "Seamless Match: --", nullptr },
        { "loopModeLabel", &mc.loopModeLabel, "Loop Mode:", nullptr },
        { "importLoopModeCombo", &mc.importLoopModeCombo, nullptr, "Loop playback mode for editor preview." },
        { "editorKeyboardButton", &mc.editorKeyboardButton, nullptr, "Open the on-screen keyboard for live play and latch on the focused sample." },
        { "nameLabel", &mc.nameLabel, "NAME", nullptr },
        { "nameEditor", &mc.nameEditor, "record", nullptr },
        { "applyNameButton", &mc.applyNameButton, "Apply To All", "Apply this patch name to every included sample." },
        { "exportLabel", &mc.exportLabel, "EXPORT", nullptr },
        { "exportTargetCombo", &mc.exportTargetCombo, nullptr, "Target device for export - sets default sample rate, format, and folder layout." },
        { "exportFormatCombo", &mc.exportFormatCombo, nullptr, "Audio format for exported files." },
        { "exportTailCombo", &mc.exportTailCombo, nullptr, "How the tail after the loop is shaped on export." },
        { "layerCombo", &mc.layerCombo, nullptr, "Pick the active layer to edit." },
        { "tailLabel", &mc.tailLabel, "TAIL", nullptr },
        { "peakLabel", &mc.peakLabel, "PEAK", nullptr },
        { "loopOnlyLabel", &mc.loopOnlyLabel, "LOOP ONLY", nullptr },
        { "loopOnReleaseLabel", &mc.loopOnReleaseLabel, "LOOP ON RELEASE", nullptr },
        { "exportPeakSlider", &mc.exportPeakSlider, nullptr, "Export peak ceiling in dBFS. Caps the loudest sample on each layer." },
        { "loopOnReleaseToggle", &mc.loopOnReleaseToggle, "", "One-shot playback continues through the release tail after the loop end." },
        { "loopOnlyToggle", &mc.loopOnlyToggle, "", "Export only the audio between loop start and loop end. One-shots are skipped." },
        { "exportZipButton", &mc.exportZipButton, "Export ZIP", "Export every included sample as a ZIP package." },
        { "releaseTailToggle", &mc.releaseTailToggle, "Release tail", "Tailor the tail after the loop to fit the loop. Not used in Flux mode." },
        { "globalCrossfadeLabel", &mc.globalCrossfadeLabel, "GLOBAL CROSSFADE", helixCrossfadeTip },
        { "loopAlgorithmLabel", &mc.loopAlgorithmLabel, "LOOP DETECTION ALGORITHM", nullptr },
        { "helixAmountLabel", &mc.helixAmountLabel, "HELIX AMOUNT", nullptr },
        { "fluxButton", &mc.fluxButton, "Flux", "Flux - best for very steady sounds with little or no modulation (raw saw, sine, pulse-width)." },
        { "xrayButton", &mc.xrayButton, "X-ray", "X-ray - best for moderately moving sounds with small timbral changes." },
        { "helixButton", &mc.helixButton, "Helix", "Helix - best for complex material. A good first try for most sounds." },
        { "helixAssistSlider", &mc.helixAssistSlider, nullptr, "Helix assist amount - higher values smooth complex loops at the cost of detail." },
        { "helixBlendButton1", &mc.helixBlendButton1, "1", "Helix blend 1 - even crossfade across the assist window." },
        { "helixBlendButton2", &mc.helixBlendButton2, "2", "Helix blend 2 - equal-power curve for steadier loudness through the fade." },
        { "helixBlendButton3", &mc.helixBlendButton3, "3", "Helix blend 3 - balanced default. Works for most sources." },
        { "helixBlendButton4", &mc.helixBlendButton4, "4", "Helix blend 4 - advanced option, strong on steady tones, less reliable on noisy material." },
        { "findLoopButton", &mc.findLoopButton, "Find Loop", "Search for a seamless loop on the focused sample using the current Loop Find settings." },
        { "applyToAllButton", &mc.applyToAllButton, "Apply To All", "Copy compatible settings from this card to every layer." },
        { "playFullButton", &mc.playFullButton, "Play Full", "Play the whole sample from start to end." },
        { "playFromStartButton", &mc.playFromStartButton, "From Start", "Play from the start through the loop, then continue looping." },
        { "loopPreviewButton", &mc.loopPreviewButton, "Loop Preview", "Loop preview - play the loop region only." },
        { "crossfadeLabel", &mc.crossfadeLabel, "Crossfade", nullptr },
        { "crossfadeValueLabel", &mc.crossfadeValueLabel, "0 samples", nullptr },
        { "crossfadeSlider", &mc.crossfadeSlider, nullptr, "Crossfade length applied at the loop seam (X-ray and manual loops)." },
        { "crossfadeCurveCombo", &mc.crossfadeCurveCombo, nullptr, "Crossfade curve shape across the loop seam." },
        { "curveEqualButton", &mc.curveEqualButton, "Equal", "Crossfade curve: Equal - neutral fade between loop ends." },
        { "curveSmoothButton", &mc.curveSmoothButton, "Smooth", "Crossfade curve: Smooth - gentle, less audible mid-fade." },
        { "curveLateButton", &mc.curveLateButton, "Late", "Crossfade curve: Late - keeps the start of the loop dominant longer." },
        { "curveLinearButton", &mc.curveLinearButton, "Linear", "Crossfade curve: Linear - straight crossfade across the seam." },
        { "nudgeStartMinus1Button", &mc.nudgeStartMinus1Button, "S -1", "Move loop start 1 sample to the left." },
        { "nudgeStartPlus1Button", &mc.nudgeStartPlus1Button, "S +1", "Move loop start 1 sample to the right." },
        { "nudgeEndMinus1Button", &mc.nudgeEndMinus1Button, "E -1", "Move loop end 1 sample to the left." },
        { "nudgeEndPlus1Button", &mc.nudgeEndPlus1Button, "E +1", "Move loop end 1 sample to the right." },
        { "nudgeStartMinus5Button", &mc.nudgeStartMinus5Button, "S -5", "Move loop start 5 samples to the left." },
        { "nudgeStartPlus5Button", &mc.nudgeStartPlus5Button, "S +5", "Move loop start 5 samples to the right." },
        { "nudgeEndMinus5Button", &mc.nudgeEndMinus5Button, "E -5", "Move loop end 5 samples to the left." },
        { "nudgeEndPlus5Button", &mc.nudgeEndPlus5Button, "E +5", "Move loop end 5 samples to the right." },
        { "zoomLabel", &mc.zoomLabel, "Zoom:", nullptr },
        { "zoomSlider", &mc.zoomSlider, nullptr, "Waveform zoom - drag to widen or narrow the displayed range." },
        { "batchSnapshotsLabel", &mc.batchSnapshotsLabel, "BATCH SNAPSHOTS", nullptr },
        { "batchSnapshotButton1", &mc.batchSnapshotButton1, "1", "Batch snapshot 1 - first click stores all loop settings, second click restores them." },
        { "batchSnapshotButton2", &mc.batchSnapshotButton2, "2", "Batch snapshot 2 - first click stores all loop settings, second click restores them." },
        { "batchSnapshotButton3", &mc.batchSnapshotButton3, "3", "Batch snapshot 3 - first click stores all loop settings, second click restores them." },
        { "batchSnapshotButton4", &mc.batchSnapshotButton4, "4", "Batch snapshot 4 - first click stores all loop settings, second click restores them." },
        { "batchSnapshotResetButton", &mc.batchSnapshotResetButton, "Reset", "Clear all batch snapshot slots in the header. Card snapshots are not affected." },
        { "midiInLabel", &mc.midiInLabel, "MIDI IN", nullptr },
        { "rescanMidiButton", &mc.rescanMidiButton, "\xe2\x86\xbb", "Rescan MIDI devices" }, // Easy; "Rescan" in Expert
        { "livePlayPaneButton", &mc.livePlayPaneButton, "Live Play", "Show or hide the Live Play controls." },
        { "livePlayToggle", &mc.livePlayToggle, "Live Play", "Live Play - route MIDI input to the built-in sampler over the loaded samples." },
        { "liveModeLabel", &mc.liveModeLabel, "MODE", nullptr },
        { "liveModeCombo", &mc.liveModeCombo, nullptr, "Audition mode: Start + Loop, Loop only, or One shot once." },
        { "fadeInToggle", &mc.fadeInToggle, "Fade In", "Apply a short fade-in to live preview voices." },
        { "fadeOutToggle", &mc.fadeOutToggle, "Fade Out", "Apply a short fade-out to live preview voices on release." },
        { "attackLabel", &mc.attackLabel, "ATTACK", nullptr },
        { "releaseLabel", &mc.releaseLabel, "RELEASE", nullptr },
        { "attackSlider", &mc.attackSlider, nullptr, "Attack time for live preview voices (note-on fade-in)." },
        { "releaseSlider", &mc.releaseSlider, nullptr, "Release time for live preview voices (note-off fade-out)." },
        { "roundRobinToggle", &mc.roundRobinToggle, "RR", "Round Robin: cycle through sampled variants on each note-on. Off plays only the first variant." },
        { "reverbLabel", &mc.reverbLabel, "REVERB", nullptr },
        { "reverbOffButton", &mc.reverbOffButton, "Off", "Audition reverb: off." },
        { "reverbLowButton", &mc.reverbLowButton, "Low", "Audition reverb: low." },
        { "reverbMidButton", &mc.reverbMidButton, "Mid", "Audition reverb: medium." },
        { "reverbHighButton", &mc.reverbHighButton, "High", "Audition reverb: high." },
        { "reverbCombo", &mc.reverbCombo, nullptr, "Audition reverb amount - preview only, not exported." },
    };
    // The rows are only read, so their order has no influence on the result and a new control can
    // be added anywhere in the table.
    for (const auto& row : rows)
    {
        // The text alone would not identify a row: "MODE", "Apply To All" and "Live Play" each
        // belong to two controls. The member name tells them apart in a failure message.
        SCOPED_TRACE (row.member);
        // The text goes through CharPointer_UTF8 because the rescan button's caption is written as
        // raw UTF-8 bytes, which the plain juce::String constructor does not accept. The tooltips
        // below use that plain constructor and so have to stay ASCII.
        if (row.text != nullptr)
            EXPECT_EQ (catalogueTextOf (*row.c), juce::String (juce::CharPointer_UTF8 (row.text)));
        // Runs for rows with a null tooltip too, so a tooltip added to a control that should have
        // none is reported.
        EXPECT_EQ (catalogueTooltipOf (*row.c), juce::String (row.tooltip != nullptr ? row.tooltip : ""));
    }

    // The menus, item by item in the order shown, with their ids.
    struct Menu
    {
        juce::ComboBox* combo;
        // Item id first, then the shown text; the position in the vector is the position in the
        // open menu.
        std::vector<std::pair<int, const char*>> items;
    };
    // Ids are not positions. The export target menu is listed alphabetically, and its first item,
    // "Bento", has id 3 while "OP-XY", fourth in the list, has id 1. Code that selects by id
    // depends on these numbers staying with their texts when the menu is reordered.
    const Menu menus[] = {
        { &mc.importLoopModeCombo, { { 1, "Keep Existing Loop" }, { 2, "Find New Loop" } } },
        { &mc.exportTargetCombo, { { 3, "Bento" }, { 7, "Decent Sampler" }, { 5, "Logic EXS" }, { 1, "OP-XY" }, { 4, "SFZ" }, { 2, "Tonverk" }, { 8, "Tonverk+ (1 elmulti & 1 wav file)" }, { 6, "WAV" } } },
        { &mc.exportTailCombo, { { 1, "Cut at LoopEnd (+32)" }, { 2, "Original (As Is)" } } },
        { &mc.crossfadeCurveCombo, { { 1, "Equal" }, { 2, "Linear" }, { 3, "Smooth" }, { 4, "Late" } } },
        { &mc.liveModeCombo, { { 1, "Start + Loop" }, { 2, "Loop only" }, { 3, "One shot once" } } },
        { &mc.reverbCombo, { { 1, "Reverb Off" }, { 2, "Reverb Low" }, { 3, "Reverb Mid" }, { 4, "Reverb High" } } },
    };
    for (const auto& menu : menus)
    {
        // A menu entry has no name of its own, so its tooltip, already checked in the rows above,
        // identifies it in a failure message.
        SCOPED_TRACE (menu.combo->getTooltip());
        // Has to be an ASSERT: the loop below takes its range from the expected list, and an extra
        // item at the end of the real menu would otherwise go unseen.
        ASSERT_EQ (menu.combo->getNumItems(), (int) menu.items.size());
        for (int i = 0; i < (int) menu.items.size(); ++i)
        {
            // Both calls take the position, not the id. For the export target at i = 1 the id must
            // be 7 and the text "Decent Sampler".
            EXPECT_EQ (menu.combo->getItemId (i), menu.items[(size_t) i].first);
            EXPECT_EQ (menu.combo->getItemText (i), juce::String (menu.items[(size_t) i].second));
        }
    }

    // The start screen's drop hint: two lines.
    EXPECT_EQ (mc.startDropHintLabel.getText(),
               "Drop WAV / AIFF / FLAC / SFZ files or folders here\n(include the .elmulti file when importing a Tonverk autosample pool)");
}

// The loop creator's header controls by capture mode and algorithm: which are enabled, how
// strongly they are drawn and what the global crossfade says about itself.
TEST (ControlCatalogueGui, LoopCreatorControlsFollowTheCaptureModeAndAlgorithm)
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    MainComponent mc;
    // Done once, before the table: the six cases below all run in the Expert editor.
    mc.switchToExpertMode();
    // Expert spells the button's action out and drops the tooltip, whereas the first test finds a
    // symbol together with "Rescan MIDI devices".
    EXPECT_EQ (mc.rescanMidiButton.getButtonText(), "Rescan");
    EXPECT_EQ (mc.rescanMidiButton.getTooltip(), "");

    // The three wordings are named strings because the cases hold pointers to them; they must be
    // declared before the table and outlive it.
    const juce::String fluxTip = "Crossfade is not active in Flux mode. Flux makes a hard, sample-accurate loop seam and is intended for raw "
                                 "waveforms (saw, sine, pulse-width, etc.) where no blending is needed.";
    const juce::String helixTip = "Crossfade is handled per loop by the Helix algorithm. The global crossfade slider is therefore disabled "
                                  "while Helix is the active loop finder.";
    // The neutral wording. Besides X-ray in Loop mode, it is expected in One Shot whatever the
    // algorithm, so the Flux and Helix explanations appear only while those algorithms are in
    // effect.
    const juce::String xrayTip = "Global crossfade length applied to all loops (used by X-ray and manual loops).";
    // One combination of mode and algorithm, with the state the header must show for it.
    struct Case
    {
        bool loop;
        // 0 is Flux, 1 X-ray and 2 Helix, the order of the button array that this value indexes
        // below.
        int algorithm;
        // Expected enabled states: the Helix slider with its four blend buttons, the crossfade
        // slider with its four curve buttons, and the release tail toggle.
        bool helixControls, crossfadeControls, releaseTail;
        // Opacity tells more than enabled or not. The Helix label is at 1.0 when in use, 0.6 when
        // another algorithm is chosen in Loop mode, and 0.35 in One Shot; the crossfade has just
        // the two levels 1.0 and 0.45.
        float helixAlpha, crossfadeAlpha;
        const juce::String* tip;
    };
    // In Loop mode, X-ray alone enables the crossfade, Helix alone its own controls, and the
    // release tail works with both but not with Flux. In One Shot everything is disabled,
    // including the controls of the algorithm chosen before.
    const Case cases[] = {
        { true, 0, false, false, false, 0.6f, 0.45f, &fluxTip },   { true, 1, false, true, true, 0.6f, 1.0f, &xrayTip },
        { true, 2, true, false, true, 1.0f, 0.45f, &helixTip },    { false, 0, false, false, false, 0.35f, 0.45f, &xrayTip },
        { false, 1, false, false, false, 0.35f, 0.45f, &xrayTip }, { false, 2, false, false, false, 0.35f, 0.45f, &xrayTip },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.loop ? "Loop" : "One Shot") + " algorithm " + juce::String (c.algorithm));
        // The window is shared by the cases, so each one first returns to Loop mode. The algorithm
        // is chosen there, while its buttons are enabled, and One Shot comes last; a One Shot case
        // thus also checks that leaving Loop mode switches off what the algorithm had enabled.
        mc.switchToLoopMode();
        mc.selectLoopCreatorAlgorithm (c.algorithm);
        if (! c.loop)
            mc.switchToOneShotMode();
        for (auto* b : { &mc.fluxButton, &mc.xrayButton, &mc.helixButton })
        {
            // The three algorithm buttons follow the mode alone: in Loop mode the ones not chosen
            // must stay enabled, or the user could not change over.
            EXPECT_EQ (b->isEnabled(), c.loop) << b->getButtonText();
            // At most one button is selected. With algorithm 1 in Loop mode that is xrayButton; in
            // One Shot none is, although an algorithm has been chosen, because c.loop is tested
            // first.
            const bool selected = c.loop && b == std::array<juce::Button*, 3> { &mc.fluxButton, &mc.xrayButton, &mc.helixButton }[(size_t) c.algorithm];
            EXPECT_EQ (b->findColour (juce::TextButton::buttonColourId), juce::Colour (selected ? 0xff3a7bd5 : 0xff4e4e5a)) << b->getButtonText();
        }
        EXPECT_EQ (mc.helixAssistSlider.isEnabled(), c.helixControls);
        for (auto* b : { &mc.helixBlendButton1, &mc.helixBlendButton2, &mc.helixBlendButton3, &mc.helixBlendButton4 })
            EXPECT_EQ (b->isEnabled(), c.helixControls) << b->getButtonText();
        EXPECT_EQ (mc.globalCrossfadeSlider.isEnabled(), c.crossfadeControls);
        for (auto* b : { &mc.curveEqualButton, &mc.curveSmoothButton, &mc.curveLateButton, &mc.curveLinearButton })
            EXPECT_EQ (b->isEnabled(), c.crossfadeControls) << b->getButtonText();
        EXPECT_EQ (mc.releaseTailToggle.isEnabled(), c.releaseTail);
        // JUCE keeps a component's opacity in 8 bits, so the value read back is rounded: 0.45
        // becomes 115/255, about 0.451. The tolerance of 0.01 absorbs that and still separates
        // 0.35 from 0.45.
        EXPECT_NEAR (mc.helixAmountLabel.getAlpha(), c.helixAlpha, 0.01f);
        EXPECT_NEAR (mc.globalCrossfadeLabel.getAlpha(), c.crossfadeAlpha, 0.01f);
        EXPECT_NEAR (mc.globalCrossfadeSlider.getAlpha(), c.crossfadeAlpha, 0.01f);
        // The slider and its label must give the same explanation, so that the user finds it over
        // either one. The pointer is followed here, so contents are compared, not addresses.
        EXPECT_EQ (mc.globalCrossfadeSlider.getTooltip(), *c.tip);
        EXPECT_EQ (mc.globalCrossfadeLabel.getTooltip(), *c.tip);
    }
}
