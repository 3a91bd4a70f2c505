// What a card shows in every combination of the states its display reads: the loop (none,
// reversed, set), one-shot, Flux, Helix, a pending Helix range, a crossfade, the Easy or Expert
// card, the loop creator on Helix, a running search, a Helix range unchanged since its last action,
// the export flag and the trim panel. Every control's showing and enabled state, the Find loop
// text, the value labels and the card's height are written here from the form table and the
// refresh rules, apart from the card's own code.

#include "editor/SampleCardComponent.h"
#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The visible flag alone is not enough, because the layout can leave a visible control without a
// size, as the Helix apply button shows below. The flag is the component's own, so this also works
// for a card that is in no window.
bool shown (const juce::Component& c)
{
    return c.isVisible() && c.getWidth() > 0 && c.getHeight() > 0;
}
} // namespace

// Runs through all 8192 combinations of 13 yes or no states on one card. Each round writes the
// whole state again, derives the expected display from it with a few named terms, and compares the
// controls with those terms.
TEST (CardStateTable, EveryControlShowsAndEnablesAsTheFormAndRefreshRulesSay)
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    auto s = corvanta::test::makeSample (48000, 2, 48000.0, 10000, 30000);
    SampleCardComponent card (s, loopEngine, playbackEngine);
    card.isMouseButtonHeld = [] { return false; };

    // Each name is a bit position in the combination number, and bitCount, being last, is their
    // number. Combination 0x81 has bits 0 and 7 set: an existing loop on an Expert card. A new
    // state belongs before bitCount.
    enum Bit
    {
        hasExistingLoop,
        loopOrdered,
        oneShot,
        flux,
        helix,
        pending,
        crossfade,
        expert,
        creatorHelix,
        searching,
        actionCurrent,
        included,
        panelOpen,
        bitCount
    };
    int checked = 0;
    for (int combo = 0; combo < (1 << bitCount); ++combo)
    {
        const auto on = [combo] (Bit b) { return (combo >> b & 1) != 0; };
        s.hasExistingLoop = on (hasExistingLoop);
        // With the bit off the points are swapped, 30000 to 10000, which gives a reversed loop
        // while hasExistingLoop can still be true.
        s.loopStart = on (loopOrdered) ? 10000 : 30000;
        s.loopEnd = on (loopOrdered) ? 30000 : 10000;
        s.oneShot = on (oneShot);
        s.fluxMode = on (flux);
        s.helixMode = on (helix);
        s.helixManualPending = on (pending);
        s.crossfadeSamples = on (crossfade) ? 400 : 0;
        s.findLoopRunning = on (searching);
        // 12345 and 23456 match neither 10000 nor 30000, so with the bit off the last action never
        // looks current.
        s.helixLastActionLoopStart = on (actionCurrent) ? s.loopStart : 12345;
        s.helixLastActionLoopEnd = on (actionCurrent) ? s.loopEnd : 23456;
        s.includeInExport = on (included);
        s.helixAssistPercent = 37;
        card.loopCreatorIsHelix = on (creatorHelix);
        card.setTrimPanelExpanded (on (panelOpen));
        card.setExpertMode (on (expert));
        // The preferred height depends on the panel, the mode and the sample, so the card is sized
        // only after all of them are set.
        card.setSize (1200, card.getPreferredHeight());
        card.refreshFromModel();

        // The rules' own terms.
        const bool hasLoop = s.hasExistingLoop && s.loopStart < s.loopEnd && ! s.oneShot;
        // A crossfade above 0 wins over Helix: a Helix loop with 400 frames of crossfade is in
        // crossfade mode, and the same loop with 0 is in amount mode. Flux also stays in crossfade
        // mode.
        const bool helixAmountMode = hasLoop && ! s.fluxMode && (s.helixMode || s.helixManualPending) && s.crossfadeSamples <= 0;
        const bool crossfadeMode = hasLoop && ! helixAmountMode;
        const bool helixPendingHere = s.helixManualPending && ! s.oneShot;
        const bool helixActionCurrent = on (expert) && s.helixManualPending && s.helixLastActionLoopStart == s.loopStart
                                        && s.helixLastActionLoopEnd == s.loopEnd;
        const bool applyHelixShown = ! s.oneShot && on (creatorHelix) && ! s.fluxMode;
        const bool expertForm = on (expert) && ! s.oneShot;
        // A one-shot card shows its trim controls in both forms, whatever the panel flag says.
        const bool trimVisible = s.oneShot || (on (expert) && on (panelOpen));
        const bool nudgeVisible = hasLoop && on (expert) && trimVisible;
        // Unlike hasLoop this ignores the one-shot flag, because the crossfade label still shows
        // the stored value on a one-shot card. The loop button adds the one-shot test itself.
        const bool loopPreviewable = s.hasExistingLoop && s.loopStart < s.loopEnd;

        // Names the failing combination in hex, so its bits can be read against the enum.
        SCOPED_TRACE (juce::String::toHexString (combo).toStdString());
        for (auto* c : std::initializer_list<juce::Component*> { &card.exportToggle, &card.fileNameLabel, &card.rootLabel,
                                                                 &card.rootNoteEditor, &card.waveform, &card.playButton,
                                                                 &card.startButton, &card.loopButton })
            EXPECT_TRUE (shown (*c)) << c->getName();
        for (auto* c : std::initializer_list<juce::Component*> { &card.moveBothButton, &card.snapshotLabel, &card.snapshotButtons[0],
                                                                 &card.snapshotButtons[3], &card.resetSnapshotsButton,
                                                                 &card.findLoopButton, &card.applyToAllButton, &card.zoomLabel,
                                                                 &card.zoomSlider })
            EXPECT_EQ (shown (*c), ! s.oneShot) << c->getName();
        EXPECT_EQ (shown (card.seamlessMatchLabel), crossfadeMode);
        EXPECT_EQ (shown (card.seamQualityLabel), crossfadeMode);
        // Without a pending range the button keeps its visible flag but gets no size, so the two
        // checks differ on purpose.
        EXPECT_EQ (shown (card.applyHelixButton), applyHelixShown && helixPendingHere);
        EXPECT_EQ (card.applyHelixButton.isVisible(), applyHelixShown);
        // Flux hides the slider and its labels, though the seam labels checked above stay.
        for (auto* c : std::initializer_list<juce::Component*> { &card.crossfadeLabel, &card.crossfadeSlider, &card.crossfadeValueLabel })
            EXPECT_EQ (shown (*c), crossfadeMode && ! s.fluxMode) << c->getName();
        // An Easy card in amount mode shows neither these controls nor the crossfade slider.
        for (auto* c : std::initializer_list<juce::Component*> { &card.helixAmountLabel, &card.helixAmountSlider, &card.helixAmountValueLabel })
            EXPECT_EQ (shown (*c), expertForm && helixAmountMode) << c->getName();
        EXPECT_EQ (shown (card.trimToggleButton), expertForm);
        for (auto* c : std::initializer_list<juce::Component*> { &card.startTrimLabel, &card.startTrimSlider, &card.startTrimValueLabel,
                                                                 &card.startCutButton, &card.startFadeButton, &card.startBatchAllButton,
                                                                 &card.startApplyButton, &card.endTrimLabel, &card.endTrimSlider,
                                                                 &card.endApplyButton })
            EXPECT_EQ (shown (*c), trimVisible) << c->getName();
        for (auto& b : card.nudgeButtons)
            EXPECT_EQ (shown (b), nudgeVisible) << b.getName();

        // A current Helix action needs a pending range, so on a looped card the first term already
        // disables the button. The last term decides only on an Expert one-shot card, where
        // helixPendingHere is false.
        EXPECT_EQ (card.findLoopButton.isEnabled(), ! helixPendingHere && ! s.findLoopRunning && ! helixActionCurrent);
        EXPECT_EQ (card.findLoopButton.getButtonText(), s.findLoopRunning ? "Finding..." : "Find loop");
        EXPECT_EQ (card.applyToAllButton.isEnabled(), ! helixPendingHere);
        EXPECT_EQ (card.applyHelixButton.isEnabled(), applyHelixShown && ! s.findLoopRunning);
        EXPECT_EQ (card.playButton.isEnabled(), s.includeInExport);
        EXPECT_EQ (card.startButton.isEnabled(), s.includeInExport && ! s.oneShot);
        EXPECT_EQ (card.loopButton.isEnabled(), s.includeInExport && loopPreviewable && ! s.oneShot);

        if (! crossfadeMode)
            EXPECT_EQ (card.seamQualityLabel.getText(), "--");
        // A missing or reversed loop reads "0 smp" even while the sample still holds 400.
        EXPECT_EQ (card.crossfadeValueLabel.getText(), juce::String (loopPreviewable ? s.crossfadeSamples : 0) + " smp");
        EXPECT_EQ (card.helixAmountValueLabel.getText(), "37%");
        EXPECT_NEAR (card.infoLabel.getAlpha(), s.includeInExport ? 1.0f : 0.55f, 0.01f); // kept as 8 bits
        EXPECT_NEAR (card.fileNameLabel.getAlpha(), s.includeInExport ? 1.0f : 0.55f, 0.01f);

        // The crossfade mode adds 24 pixels to the looped forms.
        const int x = crossfadeMode ? 92 : 68;
        // One-shot is tested first, since it overrides the mode and the panel. With the 14 added
        // below, a one-shot card is 283 + 14 = 297 high, an Easy card without a loop 211 + 68 + 14
        // = 293, and an Expert card with an open panel and a crossfade 290 + 92 + 14 = 396.
        const int content = s.oneShot ? 283 : ! on (expert) ? 211 + x : on (panelOpen) ? 290 + x : 186 + x;
        EXPECT_EQ (card.getPreferredHeight(), content + 14);
        ++checked;
    }
    EXPECT_EQ (checked, 1 << bitCount);
}
