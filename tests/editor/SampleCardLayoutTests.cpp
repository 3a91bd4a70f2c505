#include "editor/SampleCardComponent.h"

#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using corvanta::test::makeSample;

namespace
{
struct LayoutFixture : ::testing::Test
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    SampleModel s = makeSample (48000, 2, 48000.0, 10000, 30000);
    std::unique_ptr<SampleCardComponent> card;

    void SetUp() override { card = std::make_unique<SampleCardComponent> (s, loopEngine, playbackEngine); }

    int heightFor (bool expert, bool panelOpen)
    {
        card->setTrimPanelExpanded (panelOpen);
        card->setExpertMode (expert);
        return card->getPreferredHeight();
    }

    void layOut (int width)
    {
        card->refreshFromModel();
        card->setSize (width, card->getPreferredHeight());
        card->resized();
    }
};
} // namespace

TEST_F (LayoutFixture, PreferredHeights)
{
    EXPECT_EQ (heightFor (true, true), 396);  // Expert, crossfade mode, panel open
    EXPECT_EQ (heightFor (false, false), 317); // Easy, crossfade mode
    s.hasExistingLoop = false;
    EXPECT_EQ (heightFor (false, false), 293);
    EXPECT_EQ (heightFor (true, false), 268);
    s.oneShot = true;
    EXPECT_EQ (heightFor (true, true), 297);
    EXPECT_EQ (heightFor (false, false), 297);
}

TEST_F (LayoutFixture, OneShotCardOfFourHundredPixels)
{
    s.oneShot = true;
    layOut (400);
    EXPECT_EQ (card->startButton.getWidth(), 54);
    EXPECT_EQ (card->loopButton.getWidth(), 50);
    EXPECT_EQ (card->playButton.getWidth(), 1);
    EXPECT_EQ (card->actionPanelBounds.getWidth(), 125);
    EXPECT_FALSE (card->findLoopButton.isVisible());
    EXPECT_FALSE (card->snapshotButtons[0].isVisible());
    EXPECT_FALSE (card->moveBothButton.isVisible());
    EXPECT_FALSE (card->zoomSlider.isVisible());
    EXPECT_TRUE (card->startTrimSlider.isVisible());
    EXPECT_FALSE (card->trimDividerBounds.isEmpty());
    EXPECT_TRUE (card->nudgePanelBounds.isEmpty());
    EXPECT_FALSE (card->startButton.isEnabled());
    EXPECT_TRUE (card->playButton.isEnabled());
    EXPECT_EQ (card->waveform.getHeight(), 155);
}

TEST_F (LayoutFixture, BoundsPerForm)
{
    // Expert, panel open, with a loop: trim panel 75 % of the width and a nudge panel beside it.
    card->setTrimPanelExpanded (true);
    card->setExpertMode (true);
    layOut (1200);
    const int w = 1200 - 24;
    EXPECT_EQ (card->trimPanelBounds.getWidth(), (int) (0.75 * w));
    EXPECT_EQ (card->nudgePanelBounds.getX(), 12 + (int) (0.75 * w) + 8);
    EXPECT_TRUE (card->nudgeButtons[0].isVisible());
    EXPECT_GT (card->nudgeButtons[7].getWidth(), 0);
    EXPECT_TRUE (card->trimToggleButton.isVisible());
    EXPECT_EQ (card->waveform.getHeight(), 130);
    EXPECT_EQ (card->waveform.getY(), 4 + 34 + 4 + 22 + 4 + 20 + 8);
    EXPECT_EQ (card->findLoopButton.getWidth(), 104);
    EXPECT_TRUE (card->applyHelixButton.getBounds().isEmpty());
    EXPECT_GT (card->crossfadeSlider.getWidth(), 0);

    // Expert, panel open, no loop: a full-width trim panel and no nudge panel.
    s.hasExistingLoop = false;
    layOut (1200);
    EXPECT_EQ (card->trimPanelBounds.getWidth(), w);
    EXPECT_TRUE (card->nudgePanelBounds.isEmpty());
    EXPECT_FALSE (card->nudgeButtons[0].isVisible());
    EXPECT_FALSE (card->seamQualityLabel.isVisible());

    // Easy: no trim panel, no trim toggle, the waveform 155 high.
    s.hasExistingLoop = true;
    card->setExpertMode (false);
    layOut (1200);
    EXPECT_TRUE (card->trimPanelBounds.isEmpty());
    EXPECT_FALSE (card->trimToggleButton.isVisible());
    EXPECT_FALSE (card->startTrimSlider.isVisible());
    EXPECT_EQ (card->waveform.getHeight(), 155);

    // Pending Helix makes room for Apply Helix even when it stays hidden.
    s.helixManualPending = true;
    s.crossfadeSamples = 10;
    card->loopCreatorIsHelix = true;
    layOut (1200);
    EXPECT_EQ (card->applyHelixButton.getWidth(), 104);
    EXPECT_TRUE (card->applyHelixButton.isVisible());
    EXPECT_FALSE (card->findLoopButton.isEnabled());
    EXPECT_FALSE (card->applyToAllButton.isEnabled());
    s.findLoopRunning = true;
    card->refreshFromModel();
    EXPECT_FALSE (card->applyHelixButton.isEnabled());
    EXPECT_EQ (card->findLoopButton.getButtonText(), "Finding...");
}

TEST_F (LayoutFixture, EasyHelixSlotStaysEmpty)
{
    s.helixMode = true;
    s.crossfadeSamples = 0;
    card->setExpertMode (false);
    layOut (1200);
    EXPECT_TRUE (card->helixAmountSlider.getBounds().isEmpty());
    EXPECT_TRUE (card->helixAmountLabel.getBounds().isEmpty());
    EXPECT_TRUE (card->crossfadeSlider.getBounds().isEmpty());
    // The zoom part still starts after the 312 wide slot.
    card->setExpertMode (true);
    layOut (1200);
    const int helixLeft = card->helixAmountLabel.getX();
    EXPECT_EQ (card->zoomLabel.getX(), helixLeft + 312 + 8);
    card->setExpertMode (false);
    layOut (1200);
    EXPECT_EQ (card->zoomLabel.getX(), helixLeft + 312 + 8);
}

namespace
{
/** A text's width in a plain or bold font of the given size, rounded up, as the card measures it. */
int measured (const char* text, float size, bool bold = false)
{
    return (int) std::ceil (juce::Font (size, bold ? juce::Font::bold : juce::Font::plain).getStringWidthFloat (text));
}

struct Placed
{
    const char* what;
    const juce::Component& c;
    juce::Rectangle<int> expected;
};

void expectPlaced (std::initializer_list<Placed> rows, const char* form)
{
    for (const auto& r : rows)
        EXPECT_EQ (r.c.getBounds().toString(), r.expected.toString()) << form << ": " << r.what;
}
} // namespace

// The rows of an Expert card 1200 wide with a crossfaded loop and the trim panel open, worked out
// by hand from the row heights, gaps and widths: area x 12, width 1176, top 4.
TEST_F (LayoutFixture, ExpertRowsAtTwelveHundredPixels)
{
    s.crossfadeSamples = 500;
    card->setTrimPanelExpanded (true);
    card->setExpertMode (true);
    layOut (1200);
    ASSERT_EQ (card->getHeight(), 396);

    // Header row 4..38, centre 21: the file name takes 200 of the 1102 left (a fifth, at most 200).
    const int snapW = std::max (66, measured ("Snapshot", 11.0f, true) + 8);
    const int slot0 = 378 + snapW + 4;
    // Root row 42..64, centre 53.
    const int rootW = std::max (46, measured ("Root", 10.0f) + 12);
    // Action row 234..282 below the seam row (68..88) and the waveform (96..226); inner width 1160,
    // loop tools 212 from x 20, preview group 172 at the right end, middle group 620 at
    // 232 + 776 / 2 - 310 = 310.
    const int fadeW = std::max (74, measured ("Crossfade", 11.0f) + 12);
    const int zoomW = std::max (46, measured ("Zoom", 11.0f) + 10);
    expectPlaced ({
        { "export toggle", card->exportToggle, { 12, 7, 70, 28 } },
        { "file name", card->fileNameLabel, { 86, 4, 200, 34 } },
        { "Move Both", card->moveBothButton, { 290, 5, 74, 32 } },
        { "Snapshot label", card->snapshotLabel, { 378, 4, snapW, 34 } },
        { "slot 1", card->snapshotButtons[0], { slot0, 5, 84, 32 } },
        { "slot 4", card->snapshotButtons[3], { slot0 + 3 * 88, 5, 84, 32 } },
        { "Reset", card->resetSnapshotsButton, { slot0 + 4 * 88, 5, 56, 32 } },
        { "Root label", card->rootLabel, { 12, 44, rootW, 18 } },
        { "root editor", card->rootNoteEditor, { 12 + rootW + 6, 43, 132, 20 } },
        { "Seamless Match", card->seamlessMatchLabel, { 12, 68, 120, 20 } },
        { "quality word", card->seamQualityLabel, { 1136, 68, 52, 20 } },
        { "waveform", card->waveform, { 12, 96, 1176, 130 } },
        { "Find loop", card->findLoopButton, { 20, 242, 104, 32 } },
        { "Apply to all", card->applyToAllButton, { 128, 242, 104, 32 } },
        { "Start", card->startButton, { 1008, 242, 54, 32 } },
        { "Loop", card->loopButton, { 1066, 242, 50, 32 } },
        { "Play", card->playButton, { 1120, 242, 52, 32 } },
        { "Crossfade label", card->crossfadeLabel, { 310, 238, fadeW, 40 } },
        { "crossfade slider", card->crossfadeSlider, { 310 + fadeW, 238, 110, 40 } },
        { "crossfade value", card->crossfadeValueLabel, { 310 + fadeW + 114, 238, 58, 40 } },
        { "Zoom label", card->zoomLabel, { 598, 238, zoomW, 40 } },
        { "zoom slider", card->zoomSlider, { 598 + zoomW, 238, 110, 40 } },
        { "trim toggle", card->trimToggleButton, { 598 + zoomW + 114, 242, 72, 32 } },
    }, "Expert");
    EXPECT_EQ (card->actionPanelBounds, juce::Rectangle<int> (12, 234, 1176, 48));

    // The panel 290..386: trim 75 % (882) and nudge beside it after a gap of 8. Trim rows at 306 and
    // 346: the inner 80 rows leave the second only 32 of its 36 after the caption, the first and the
    // gap. Columns label 52, slider 0.42 x 814 = 341, value 40, Cut 42, then gaps 2, 2, 4.
    // Nudge rows at 306 and 342 (32 high), columns of (270 - 6) / 4 = 66.
    EXPECT_EQ (card->trimPanelBounds, juce::Rectangle<int> (12, 290, 882, 96));
    EXPECT_EQ (card->nudgePanelBounds, juce::Rectangle<int> (902, 290, 286, 96));
    expectPlaced ({
        { "Start trim", card->startTrimLabel, { 20, 306, 52, 36 } },
        { "start slider", card->startTrimSlider, { 72, 306, 341, 36 } },
        { "start value", card->startTrimValueLabel, { 413, 306, 40, 36 } },
        { "start Cut", card->startCutButton, { 453, 308, 42, 32 } },
        { "start Fade", card->startFadeButton, { 497, 308, 42, 32 } },
        { "start Batch", card->startBatchAllButton, { 541, 308, 52, 32 } },
        { "start Apply", card->startApplyButton, { 597, 308, 52, 32 } },
        { "End trim", card->endTrimLabel, { 20, 346, 52, 32 } },
        { "end Apply", card->endApplyButton, { 597, 346, 52, 32 } },
        { "S-1", card->nudgeButtons[0], { 910, 306, 66, 32 } },
        { "S+5", card->nudgeButtons[3], { 1108, 306, 66, 32 } },
        { "E-1", card->nudgeButtons[4], { 910, 342, 66, 32 } },
        { "E+5", card->nudgeButtons[7], { 1108, 342, 66, 32 } },
    }, "Expert panel");

    // A pending Helix range gives the tools 320 and moves the middle group to
    // 340 + 668 / 2 - 310 = 364; without a crossfade the Helix amount takes its 312 wide slot there,
    // and without the seam row the action row moves up by 24 to 210.
    s.helixManualPending = true;
    s.crossfadeSamples = 0;
    card->loopCreatorIsHelix = true;
    layOut (1200);
    const int helixW = std::max (100, measured ("Helix amount", 11.0f) + 12);
    expectPlaced ({
        { "Apply Helix", card->applyHelixButton, { 236, 218, 104, 32 } },
        { "Start", card->startButton, { 1008, 218, 54, 32 } },
        { "Helix amount label", card->helixAmountLabel, { 364, 214, helixW, 40 } },
        { "Helix amount slider", card->helixAmountSlider, { 364 + helixW, 214, 118, 40 } },
        { "Helix amount value", card->helixAmountValueLabel, { 364 + helixW + 122, 214, 44, 40 } },
        { "Zoom label", card->zoomLabel, { 364 + 312 + 8, 214, zoomW, 40 } },
        { "waveform", card->waveform, { 12, 72, 1176, 130 } },
    }, "Expert Helix pending");
    EXPECT_TRUE (card->crossfadeSlider.getBounds().isEmpty());
    EXPECT_FALSE (card->seamQualityLabel.isVisible());
}

// One-shot cards put both trim sides in the action row beside a preview panel of a third of the
// width (at most 184): at 1200 every control has its full width; at 400 (the width the layout's own
// example names) the controls at the right end of each row shrink to what is left.
TEST_F (LayoutFixture, OneShotTrimRowsAtTheirWidths)
{
    s.oneShot = true;
    layOut (1200);
    // Waveform 72..227 (no seam row), gaps 8 and 4, the action row 239..287.
    EXPECT_EQ (card->waveform.getBounds(), juce::Rectangle<int> (12, 72, 1176, 155));
    EXPECT_EQ (card->actionPanelBounds, juce::Rectangle<int> (1004, 239, 184, 48));
    EXPECT_EQ (card->trimPanelBounds, juce::Rectangle<int> (12, 239, 984, 48));
    EXPECT_EQ (card->trimDividerBounds, juce::Rectangle<int> (504, 253, 1, 20));
    expectPlaced ({
        // Start side 20..499: label 52, gap 2, slider, gap 4, value 28, gap 4, Cut 42, Fade 48,
        // Batch 52, Apply 54 with gaps of 3.
        { "Start trim", card->startTrimLabel, { 20, 247, 52, 32 } },
        { "start slider", card->startTrimSlider, { 74, 247, 184, 32 } },
        { "start value", card->startTrimValueLabel, { 262, 247, 28, 32 } },
        { "start Cut", card->startCutButton, { 294, 247, 42, 32 } },
        { "start Fade", card->startFadeButton, { 339, 247, 48, 32 } },
        { "start Batch", card->startBatchAllButton, { 390, 247, 52, 32 } },
        { "start Apply", card->startApplyButton, { 445, 247, 54, 32 } },
        // End side 509..988, the same columns.
        { "End trim", card->endTrimLabel, { 509, 247, 52, 32 } },
        { "end slider", card->endTrimSlider, { 563, 247, 184, 32 } },
        { "end Apply", card->endApplyButton, { 934, 247, 54, 32 } },
        { "Start", card->startButton, { 1010, 247, 54, 32 } },
        { "Loop", card->loopButton, { 1068, 247, 50, 32 } },
        { "Play", card->playButton, { 1122, 247, 52, 32 } },
    }, "one-shot 1200");

    layOut (400);
    // w 376, G 125, trim panel 243, inner 227 split 108 | 10 | 109.
    EXPECT_EQ (card->actionPanelBounds, juce::Rectangle<int> (263, 239, 125, 48));
    EXPECT_EQ (card->trimPanelBounds, juce::Rectangle<int> (12, 239, 243, 48));
    EXPECT_EQ (card->trimDividerBounds, juce::Rectangle<int> (133, 253, 1, 20));
    expectPlaced ({
        { "Start trim", card->startTrimLabel, { 20, 247, 52, 32 } },
        { "start Apply", card->startApplyButton, { 74, 247, 54, 32 } },
        { "End trim", card->endTrimLabel, { 138, 247, 52, 32 } },
        { "end Apply", card->endApplyButton, { 193, 247, 54, 32 } },
        { "Start", card->startButton, { 269, 247, 54, 32 } },
        { "Loop", card->loopButton, { 327, 247, 50, 32 } },
        { "Play", card->playButton, { 381, 247, 1, 32 } },
    }, "one-shot 400");
    for (const juce::Component* c : { (juce::Component*) &card->startTrimSlider, (juce::Component*) &card->startCutButton,
                                      (juce::Component*) &card->startBatchAllButton, (juce::Component*) &card->endTrimSlider,
                                      (juce::Component*) &card->endFadeButton, (juce::Component*) &card->endTrimValueLabel })
        EXPECT_EQ (c->getWidth(), 0) << c->getName();
}

// A card narrower than its rows: the right ends of the header and action rows get 0 wide, never
// negative; only the action row's middle group keeps its 380 and overlaps its neighbours.
TEST_F (LayoutFixture, NarrowCardsShrinkRightEndsToNothing)
{
    card->setExpertMode (true);
    layOut (300);
    // w 276: toggle 70, gap 4, file name 80 (its least), gap 4, Move Both 74, gap 14, then 30 left.
    EXPECT_EQ (card->fileNameLabel.getBounds(), juce::Rectangle<int> (86, 4, 80, 34));
    EXPECT_EQ (card->moveBothButton.getBounds(), juce::Rectangle<int> (170, 5, 74, 32));
    EXPECT_EQ (card->snapshotLabel.getWidth(), 30);
    for (const auto& b : card->snapshotButtons)
        EXPECT_EQ (b.getWidth(), 0);
    EXPECT_EQ (card->resetSnapshotsButton.getWidth(), 0);
    // Inner width 260: tools 212, then 48 for the preview group: Start 48, Loop and Play nothing.
    EXPECT_EQ (card->startButton.getBounds(), juce::Rectangle<int> (232, 242, 48, 32));
    EXPECT_EQ (card->loopButton.getWidth(), 0);
    EXPECT_EQ (card->playButton.getWidth(), 0);
    // The middle group is 380 wide from 232 - 190 = 42.
    EXPECT_EQ (card->crossfadeLabel.getX(), 42);
    EXPECT_EQ (card->zoomLabel.getX(), 42 + 280 + 8);

    for (int width : { 40, 24, 10, 0 })
    {
        layOut (width);
        for (auto* child : card->getChildren())
            EXPECT_GE (child->getWidth(), 0) << width << " " << child->getName();
        for (const auto& r : { card->actionPanelBounds, card->trimPanelBounds, card->nudgePanelBounds })
            EXPECT_GE (r.getWidth(), 0) << width;
    }
}

// The regions the guided tours light up, in the coordinates of the card's parent (the card sits at
// 50, 1000 in it), on the Expert card 1200 wide with the panel open. The loop of 30000..78000 in
// 96000 frames with a crossfade of 3000 puts the markers at 1176 x t in the 100 high band:
// 367.5 -> 368, 955.5 -> 956 and 918.75 -> 919, each in a band from x - 14 to x + 15.
TEST_F (LayoutFixture, TourRegionsAroundTheControls)
{
    s = makeSample (96000, 2, 48000.0, 30000, 78000);
    s.crossfadeSamples = 3000;
    juce::Component parent;
    parent.setBounds (0, 0, 1400, 2000);
    parent.addAndMakeVisible (*card);
    card->setTrimPanelExpanded (true);
    card->setExpertMode (true);
    layOut (1200);
    card->setTopLeftPosition (50, 1000);

    const int rootW = std::max (46, measured ("Root", 10.0f) + 12);
    const int snapW = std::max (66, measured ("Snapshot", 11.0f, true) + 8);
    const int zoomW = std::max (46, measured ("Zoom", 11.0f) + 10);
    const juce::Point<int> at (50, 1000);
    struct Region
    {
        const char* what;
        juce::Rectangle<int> actual, expected;
    };
    const Region regions[] = {
        { "loop handles", card->getLoopHandleBounds (parent), juce::Rectangle<int> (12 + 354, 96, 971 - 354, 100) + at },
        { "loop actions", card->getLoopActionButtonsBounds (parent), juce::Rectangle<int> (20, 242, 212, 32) + at },
        { "loop region tools", card->getLoopRegionToolsBounds (parent), juce::Rectangle<int> (20, 96, 983 - 20, 274 - 96) + at },
        { "preview buttons", card->getPreviewButtonsBounds (parent), juce::Rectangle<int> (1008, 242, 164, 32) + at },
        { "root note", card->getRootNoteBounds (parent), juce::Rectangle<int> (12, 43, rootW + 138, 20) + at },
        { "export and snapshot row", card->getExportAndSnapshotRowBounds (parent),
          juce::Rectangle<int> (12, 4, 378 + snapW + 4 + 4 * 88 + 56 - 12, 34) + at },
        { "trim and nudge panels", card->getTrimNudgePanelBounds (parent), juce::Rectangle<int> (12, 290, 1176, 96) + at },
        { "Helix, zoom and trim", card->getHelixZoomTrimBounds (parent), juce::Rectangle<int> (598, 238, zoomW + 186, 40) + at },
        { "waveform", card->getWaveformBounds (parent), juce::Rectangle<int> (12, 96, 1176, 130) + at },
    };
    for (const auto& r : regions)
        EXPECT_EQ (r.actual.toString(), r.expected.toString()) << r.what;

    // A pending Helix range has no crossfade marker to light up.
    s.helixManualPending = true;
    EXPECT_EQ (card->getLoopHandleBounds (parent).getRight(), 50 + 12 + 971);
    EXPECT_EQ (card->getLoopHandleBounds (parent).getX(), 50 + 12 + 354);
    s.loopEnd = 40000; // x = 490
    s.crossfadeSamples = 0;
    s.helixManualPending = false;
    EXPECT_EQ (card->getLoopHandleBounds (parent), juce::Rectangle<int> (12 + 354, 96, 490 + 15 - 354, 100) + at);

    // A marker at the very start is clipped to the waveform.
    s.loopStart = 0;
    EXPECT_EQ (card->getLoopHandleBounds (parent).getX(), 50 + 12);

    // A one-shot has no handles: the tools region falls back to the waveform.
    s.oneShot = true;
    layOut (1200);
    EXPECT_TRUE (card->getLoopHandleBounds (parent).isEmpty());
    EXPECT_EQ (card->getLoopRegionToolsBounds (parent), card->getWaveformBounds (parent));

    // A hidden card lights up nothing.
    card->setVisible (false);
    EXPECT_TRUE (card->getWaveformBounds (parent).isEmpty());
    EXPECT_TRUE (card->getPreviewButtonsBounds (parent).isEmpty());
    parent.removeChildComponent (card.get());
}
