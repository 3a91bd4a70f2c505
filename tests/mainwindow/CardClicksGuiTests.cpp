// The card's own buttons clicked where the user clicks them, in the main window on the display:
// the trim panel toggle, the eight nudge buttons at the edges of the sample and of the crossfade,
// the trim Apply buttons with and without "Batch", and the Export toggle. Each click goes through
// the window's peer, so the card's wiring to the main window is what is tested.

#include "mainwindow/TourTestSupport.h"

#include "common/SnapshotSupport.h"

namespace
{
struct CardClicks : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<TourWindow> window;

    MainComponent& mc() { return window->mc; }
    juce::String status() { return mc().headerHintLabel.getText(); }

    void SetUp() override
    {
        sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);
        window = std::make_unique<TourWindow>();
        corvanta::test::pumpMessages (100);
    }

    void TearDown() override
    {
        window.reset();
        corvanta::test::dismissAllAlerts();
    }

    /** An Expert editor on X-ray with two 48000-frame notes looped at 8000..40000. */
    void load()
    {
        auto& m = mc();
        m.samples = { corvanta::test::loopedSineSample ("A", 60, 48000, 48000.0, 8000, 40000),
                      corvanta::test::loopedSineSample ("B", 62, 48000, 48000.0, 8000, 40000) };
        m.selectedSampleIndex = 0;
        m.rebuildSampleCards();
        m.switchToExpertMode();
        m.resized();
        m.selectLoopCreatorAlgorithm (1);
        // X-ray gave every loop the global crossfade; the tests start from none.
        for (size_t i = 0; i < m.samples.size(); ++i)
        {
            m.samples[i].crossfadeSamples = 0;
            m.cards[i]->refreshFromModel();
        }
        corvanta::test::pumpMessages (30);
    }

    /** Scrolls the card column so that `c` is in view, then clicks its middle through the peer. */
    void clickOn (juce::Component& c)
    {
        auto& viewport = mc().cardsViewport;
        const auto inColumn = mc().cardsContainer.getLocalArea (&c, c.getLocalBounds());
        if (! viewport.getViewArea().contains (inColumn))
            viewport.setViewPosition (0, std::max (0, inColumn.getY() - 20));
        ASSERT_TRUE (c.isShowing());
        ASSERT_GT (c.getWidth(), 0);
        corvanta::test::clickThroughPeer (c, c.getLocalBounds().getCentre());
        corvanta::test::pumpMessages (10);
    }

    SampleCardComponent& card (int i) { return *mc().cards[(size_t) i]; }
};

juce::TextButton& nudgeButton (SampleCardComponent& card, const juce::String& text)
{
    for (auto& b : card.nudgeButtons)
        if (b.getButtonText() == text)
            return b;
    ADD_FAILURE() << "no nudge button " << text;
    return card.nudgeButtons[0];
}
} // namespace

// One click on the trim toggle opens the panel on every card; the nudge buttons then move the loop
// by their step, clamped at the sample's ends and at the crossfade, one undo step per click.
TEST_F (CardClicks, NudgeButtonsClampAtTheEdgesOneUndoStepPerClick)
{
    load();
    ASSERT_EQ (card (0).trimToggleButton.getButtonText(), juce::CharPointer_UTF8 ("\xe2\x96\xbe Trim"));
    clickOn (card (0).trimToggleButton);
    for (int i : { 0, 1 })
    {
        EXPECT_TRUE (card (i).trimPanelExpanded) << i;
        EXPECT_EQ (card (i).trimToggleButton.getButtonText(), juce::CharPointer_UTF8 ("\xe2\x96\xb4 Trim")) << i;
        EXPECT_EQ (card (i).getHeight(), 396) << i;
    }
    corvanta::test::writeComponentSnapshot (mc(), "main-window-card-trim-panel-open");

    // Length 48000: the end stops at 47999; the start at 0; with a crossfade of 4 the loop keeps
    // at least 5 frames (gap = crossfade + 1) from either side.
    struct Click
    {
        int64_t start, end;
        int crossfade;
        const char* button;
        int64_t expectedStart, expectedEnd;
    };
    const Click clicks[] = {
        { 3, 40000, 0, "S-5", 0, 40000 },
        { 0, 40000, 0, "S-1", 0, 40000 },
        { 8000, 40000, 0, "S+1", 8001, 40000 },
        { 8000, 47998, 0, "E+5", 8000, 47999 },
        { 8000, 47999, 0, "E+1", 8000, 47999 },
        { 8000, 40000, 0, "E-5", 8000, 39995 },
        { 100, 110, 4, "S+5", 105, 110 },
        { 105, 110, 4, "S+1", 105, 110 },
        { 100, 110, 4, "E-5", 100, 105 },
        { 100, 105, 4, "E-1", 100, 105 },
        { 100, 101, 0, "S+5", 100, 101 },
        { 100, 101, 0, "E-5", 100, 101 },
    };
    auto& s = mc().samples[0];
    for (const auto& c : clicks)
    {
        s.loopStart = c.start;
        s.loopEnd = c.end;
        s.crossfadeSamples = c.crossfade;
        s.loopBoundsAuthority = 0;
        card (0).refreshFromModel();
        const int before = mc().undoHistory.undoCount();
        clickOn (nudgeButton (card (0), c.button));
        EXPECT_EQ (s.loopStart, c.expectedStart) << c.button << " on " << c.start << ".." << c.end;
        EXPECT_EQ (s.loopEnd, c.expectedEnd) << c.button << " on " << c.start << ".." << c.end;
        EXPECT_EQ (s.loopBoundsAuthority, 1) << c.button;
        EXPECT_EQ (mc().undoHistory.undoCount(), std::min (before + 1, 5)) << c.button;
        EXPECT_TRUE (card (0).infoLabel.getText().contains ("Loopstart " + juce::String (c.expectedStart) + " samples"))
            << c.button << ": the card shows the new loop";
        EXPECT_EQ (mc().selectedSampleIndex, 0);
    }
    EXPECT_TRUE (mc().undoButton.isEnabled());
    EXPECT_FALSE (mc().redoButton.isEnabled());

    // The other card's nudge moves its own sample only.
    const auto aStart = s.loopStart;
    clickOn (nudgeButton (card (1), "S+5"));
    EXPECT_EQ (mc().samples[1].loopStart, 8005);
    EXPECT_EQ (s.loopStart, aStart);

    // A second click on the toggle closes every panel.
    clickOn (card (1).trimToggleButton);
    EXPECT_FALSE (card (0).trimPanelExpanded);
    EXPECT_FALSE (card (0).nudgeButtons[0].isVisible());
    EXPECT_EQ (card (0).getHeight(), 292);
}

// The trim sliders preview, "Apply" cuts or fades with the side's Cut / Fade choice, "Batch" is
// shared by every card, and each apply reports itself in the status line as one undo step.
TEST_F (CardClicks, TrimApplyThroughTheCardsButtons)
{
    load();
    clickOn (card (0).trimToggleButton);

    // Card A, start: 1000 frames cut (the limit is 8000 - 0 before the loop), the loop moves back.
    card (0).startTrimSlider.setValue (1000.0, juce::sendNotificationSync);
    EXPECT_EQ (mc().samples[0].trimStartPreview, 1000);
    EXPECT_EQ (card (0).startTrimValueLabel.getText(), "1000");
    clickOn (card (0).startApplyButton);
    EXPECT_EQ (status(), "Start trim applied: 1000 samples (new len 47000).");
    EXPECT_EQ (mc().samples[0].length, 47000);
    EXPECT_EQ (mc().samples[0].loopStart, 7000);
    EXPECT_EQ (mc().samples[0].trimStartPreview, 0);
    EXPECT_EQ (card (0).startTrimSlider.getValue(), 0.0);
    EXPECT_EQ (mc().undoHistory.undoCount(), 1);

    // Card B, end, Fade: at most 48000 - 40000 - 32 = 7968 frames; asking for more fades that many.
    clickOn (card (1).endFadeButton);
    EXPECT_TRUE (mc().samples[1].trimEndUseFade);
    card (1).endTrimSlider.setValue (20000.0, juce::sendNotificationSync);
    EXPECT_EQ (mc().samples[1].trimEndPreview, 7968) << "the slider stops at the limit";
    clickOn (card (1).endApplyButton);
    EXPECT_EQ (status(), "End fade-out applied: 7968 samples.");
    EXPECT_EQ (mc().samples[1].length, 48000);
    EXPECT_EQ (mc().samples[1].audio.get().getSample (0, 47999), 0.0f);
    EXPECT_EQ (mc().undoHistory.undoCount(), 2);

    // "Batch" on card A's start side turns it on for card B too; an apply then treats both.
    clickOn (card (0).startBatchAllButton);
    EXPECT_TRUE (card (0).startBatchAllButton.getToggleState());
    EXPECT_TRUE (card (1).startBatchAllButton.getToggleState());
    EXPECT_FALSE (card (1).endBatchAllButton.getToggleState());
    card (1).startTrimSlider.setValue (500.0, juce::sendNotificationSync);
    clickOn (card (1).startApplyButton);
    EXPECT_EQ (status(), "Start trim applied to 2 sample(s).");
    EXPECT_EQ (mc().samples[0].length, 46500);
    EXPECT_EQ (mc().samples[1].length, 47500);
    EXPECT_EQ (mc().undoHistory.undoCount(), 3);

    // Nothing allowed: a loop at the start of the sample. The apply reports the clicked card's
    // limit and leaves no undo step behind.
    clickOn (card (0).startBatchAllButton);
    EXPECT_FALSE (card (1).startBatchAllButton.getToggleState());
    mc().samples[0].loopStart = 0;
    card (0).refreshFromModel();
    card (0).startTrimSlider.setValue (300.0, juce::sendNotificationSync);
    EXPECT_EQ (mc().samples[0].trimStartPreview, 0) << "a loop at 0 leaves nothing to preview";
    clickOn (card (0).startApplyButton);
    EXPECT_EQ (status(), "Start trim not applied (requested 0, max allowed 0).");
    EXPECT_EQ (mc().undoHistory.undoCount(), 3);
    EXPECT_FALSE (mc().redoButton.isEnabled());

    // Undo walks back one apply per step.
    mc().undo();
    EXPECT_EQ (mc().samples[0].length, 47000);
    EXPECT_EQ (mc().samples[1].length, 48000);
    corvanta::test::writeComponentSnapshot (mc(), "main-window-card-trims-applied");
}

// Unticking Export on a card disables its three preview buttons (drawn 0x3d3d44 with 0xf2f2f5
// text) and the header's for the focused sample; ticking it again brings them back.
TEST_F (CardClicks, ExportToggleDisablesThePreviewsOfItsSample)
{
    load();
    auto& a = card (0);
    clickOn (a.exportToggle);
    EXPECT_FALSE (mc().samples[0].includeInExport);
    for (auto* b : { &a.playButton, &a.startButton, &a.loopButton })
    {
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();
        EXPECT_EQ (b->findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3d3d44)) << b->getButtonText();
        EXPECT_EQ (b->findColour (juce::TextButton::textColourOffId), juce::Colour (0xfff2f2f5)) << b->getButtonText();
    }
    EXPECT_NEAR (a.fileNameLabel.getAlpha(), 0.55f, 0.01f);
    for (auto* b : { &mc().playFullButton, &mc().playFromStartButton, &mc().loopPreviewButton })
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();
    EXPECT_TRUE (card (1).playButton.isEnabled()) << "the other card keeps its previews";
    corvanta::test::writeComponentSnapshot (mc(), "main-window-card-export-off");

    clickOn (a.exportToggle);
    EXPECT_TRUE (mc().samples[0].includeInExport);
    for (auto* b : { &a.playButton, &a.startButton, &a.loopButton, &mc().playFullButton, &mc().playFromStartButton,
                     &mc().loopPreviewButton })
        EXPECT_TRUE (b->isEnabled()) << b->getButtonText();
    EXPECT_FLOAT_EQ (a.fileNameLabel.getAlpha(), 1.0f);
}
