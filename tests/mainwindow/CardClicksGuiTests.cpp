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

// The header's Undo and Redo, clicked and keyed while the window is busy or shows another screen:
// refused and drawn disabled for as long as that lasts, then back.
TEST_F (CardClicks, UndoAndRedoAreRefusedWhileTheWindowIsBusy)
{
    load();
    auto& m = mc();
    const auto nudged = [&] { return m.samples[0].loopStart; };
    m.pushUndoSnapshot();
    m.nudgeSelectedLoop (100, 0);
    ASSERT_EQ (nudged(), 8100);
    ASSERT_TRUE (m.undoButton.isEnabled());
    const auto ctrlZ = juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0);

    struct State
    {
        const char* what;
        std::function<void()> enter, leave;
    };
    const auto sessionFile = temp.file ("busy.corvanta");
    const State states[] = {
        { "saving a session", [&] { m.saveSessionToFile (sessionFile, {}); },
          [&] { corvanta::test::pumpUntilTrue ([&] { return ! m.sessionSaveRunning.load(); }, 3000); } },
        { "the busy overlay", [&] { m.beginBusyOverlay ("Exporting ZIP"); }, [&] { m.endBusyOverlay(); } },
        { "the Autosampler on screen", [&] { m.openAutosampler(); }, [&] { m.closeAutosampler(); } },
    };
    for (const auto& st : states)
    {
        st.enter();
        EXPECT_FALSE (m.undoButton.isEnabled()) << st.what;
        if (m.undoButton.isShowing())
            corvanta::test::clickThroughPeer (m.undoButton, m.undoButton.getLocalBounds().getCentre());
        m.undoButton.onClick(); // what a click that reached it would do
        EXPECT_FALSE (m.keyPressed (ctrlZ)) << st.what;
        EXPECT_EQ (nudged(), 8100) << st.what << ": nothing undone";
        EXPECT_EQ (m.undoHistory.undoCount(), 1) << st.what;
        st.leave();
        corvanta::test::pumpMessages (20);
        EXPECT_TRUE (m.undoButton.isEnabled()) << "after " << st.what;
    }

    corvanta::test::clickThroughPeer (m.undoButton, m.undoButton.getLocalBounds().getCentre());
    EXPECT_EQ (nudged(), 8000);
    EXPECT_TRUE (m.redoButton.isEnabled());
    m.beginBusyOverlay ("Exporting ZIP");
    EXPECT_FALSE (m.redoButton.isEnabled());
    m.redoButton.onClick();
    EXPECT_EQ (nudged(), 8000);
    m.endBusyOverlay();
    EXPECT_TRUE (m.redoButton.isEnabled());
}

// The loop creator in the Expert header, clicked through: each algorithm, then One Shot and Loop.
// Selected segments are 0x3a7bd5 with white text, the others 0x4e4e5a with 0xd8d8e6 text; the
// Helix labels fade to 0.6 beside another algorithm and 0.35 in One Shot; only X-ray gives the
// global crossfade, whose tooltip says why it is off.
TEST_F (CardClicks, LoopCreatorHeaderFollowsEachClick)
{
    load();
    auto& m = mc();
    ASSERT_EQ (m.expertHeaderTabIndex, 1);
    const juce::String fluxTip = "Crossfade is not active in Flux mode. Flux makes a hard, sample-accurate loop seam and is "
                                 "intended for raw waveforms (saw, sine, pulse-width, etc.) where no blending is needed.";
    const juce::String helixTip = "Crossfade is handled per loop by the Helix algorithm. The global crossfade slider is "
                                  "therefore disabled while Helix is the active loop finder.";
    const juce::String xrayTip = "Global crossfade length applied to all loops (used by X-ray and manual loops).";
    struct Row
    {
        const char* click;
        juce::TextButton* button;
        int selected; // 0 Flux, 1 X-ray, 2 Helix, -1 none
        bool algorithmsEnabled;
        float helixLabelAlpha;
        bool assistEnabled, globalEnabled;
        const juce::String& tooltip;
        bool releaseTailEnabled;
    };
    const Row rows[] = {
        { "Flux", &m.fluxButton, 0, true, 0.6f, false, false, fluxTip, false },
        { "Helix", &m.helixButton, 2, true, 1.0f, true, false, helixTip, true },
        { "X-ray", &m.xrayButton, 1, true, 0.6f, false, true, xrayTip, true },
        { "One Shot", &m.oneShotModeButton, -1, false, 0.35f, false, false, xrayTip, false },
        { "Loop", &m.loopModeButton, 1, true, 0.6f, false, true, xrayTip, true },
    };
    juce::TextButton* const algorithms[] = { &m.fluxButton, &m.xrayButton, &m.helixButton };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.click);
        ASSERT_TRUE (r.button->isShowing());
        corvanta::test::clickThroughPeer (*r.button, r.button->getLocalBounds().getCentre());
        corvanta::test::pumpMessages (20);
        for (int a = 0; a < 3; ++a)
        {
            const bool on = a == r.selected;
            EXPECT_EQ (algorithms[a]->findColour (juce::TextButton::buttonColourId), juce::Colour (on ? 0xff3a7bd5 : 0xff4e4e5a)) << a;
            EXPECT_EQ (algorithms[a]->findColour (juce::TextButton::textColourOffId), juce::Colour (on ? 0xffffffff : 0xffd8d8e6)) << a;
            EXPECT_EQ (algorithms[a]->isEnabled(), r.algorithmsEnabled) << a;
        }
        EXPECT_NEAR (m.helixAmountLabel.getAlpha(), r.helixLabelAlpha, 0.01f);
        EXPECT_NEAR (m.helixBlendLabel.getAlpha(), r.helixLabelAlpha, 0.01f);
        EXPECT_EQ (m.helixAssistSlider.isEnabled(), r.assistEnabled);
        EXPECT_EQ (m.helixBlendButton1.isEnabled(), r.assistEnabled);
        EXPECT_EQ (m.globalCrossfadeSlider.isEnabled(), r.globalEnabled);
        EXPECT_EQ (m.curveSmoothButton.isEnabled(), r.globalEnabled);
        EXPECT_NEAR (m.globalCrossfadeLabel.getAlpha(), r.globalEnabled ? 1.0f : 0.45f, 0.01f);
        EXPECT_EQ (m.globalCrossfadeSlider.getTooltip(), r.tooltip);
        EXPECT_EQ (m.globalCrossfadeLabel.getTooltip(), r.tooltip);
        EXPECT_EQ (m.releaseTailToggle.isEnabled(), r.releaseTailEnabled);
        EXPECT_NEAR (m.releaseTailToggle.getAlpha(), r.releaseTailEnabled ? 1.0f : 0.4f, 0.01f) << "faded like RR when off";
        for (auto* curve : { &m.curveEqualButton, &m.curveSmoothButton, &m.curveLateButton, &m.curveLinearButton })
            EXPECT_NEAR (curve->getAlpha(), r.globalEnabled ? 1.0f : 0.45f, 0.01f) << "faded with the global crossfade";
        for (auto& card : m.cards)
            EXPECT_EQ (card->loopCreatorIsHelix, r.selected == 2);
        if (juce::String (r.click) == "One Shot")
            corvanta::test::writeComponentSnapshot (m, "main-window-loop-creator-one-shot");
    }

    // Helix again: its blend buttons take the place of the curve buttons; "3" is then selected.
    corvanta::test::clickThroughPeer (m.helixButton, m.helixButton.getLocalBounds().getCentre());
    corvanta::test::pumpMessages (20);
    ASSERT_TRUE (m.helixBlendButton3.isShowing());
    EXPECT_TRUE (! m.curveSmoothButton.isShowing() || m.curveSmoothButton.getBounds().isEmpty());
    corvanta::test::clickThroughPeer (m.helixBlendButton3, m.helixBlendButton3.getLocalBounds().getCentre());
    corvanta::test::pumpMessages (20);
    EXPECT_EQ (m.helixBlendPreset, 3);
    juce::TextButton* const blends[] = { &m.helixBlendButton1, &m.helixBlendButton2, &m.helixBlendButton3, &m.helixBlendButton4 };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (blends[i]->findColour (juce::TextButton::buttonColourId), juce::Colour (i == 2 ? 0xff3a7bd5 : 0xff4e4e5a)) << i;
    corvanta::test::writeComponentSnapshot (m, "main-window-loop-creator-helix-blend-3");
}

// A preview that plays to its end by itself, started from a card or from the header: the card's
// button and the header's go back to idle.
TEST_F (CardClicks, APreviewThatEndsByItselfShowsIdleAgain)
{
    load();
    auto& m = mc();
    m.playbackEngine.source.prepareToPlay (480, 48000.0);
    corvanta::test::treatAudioOutputAsOpen (m.playbackEngine);
    auto& a = card (0);
    const auto face = [] (juce::TextButton& b) { return b.findColour (juce::TextButton::buttonColourId); };
    const auto playToTheEnd = [&] {
        // The device plays the whole second of the sample and a little more.
        juce::AudioBuffer<float> block (2, 480);
        for (int i = 0; i < 120 && m.playbackEngine.isPlaying(); ++i)
        {
            juce::AudioSourceChannelInfo info (&block, 0, 480);
            m.playbackEngine.source.getNextAudioBlock (info);
        }
        ASSERT_FALSE (m.playbackEngine.isPlaying());
    };
    const auto idleAgain = [&] {
        return face (a.playButton) == juce::Colour (0xfff7f6f3) && face (m.playFullButton) == juce::Colour (0xff166534);
    };

    clickOn (a.playButton);
    ASSERT_TRUE (m.playbackEngine.isPlaying());
    EXPECT_EQ (face (a.playButton), juce::Colour (0xff4a95e5));
    EXPECT_EQ (face (m.playFullButton), juce::Colour (0xff991b1b));
    playToTheEnd();
    EXPECT_TRUE (corvanta::test::pumpUntilTrue (idleAgain)) << "the card's Play idle, the header's green";
    EXPECT_FALSE (a.thisCardPlaying);

    // A press then starts the preview again.
    clickOn (a.playButton);
    EXPECT_TRUE (m.playbackEngine.isPlaying());
    playToTheEnd();
    EXPECT_TRUE (corvanta::test::pumpUntilTrue (idleAgain));

    // The same from the header's "Play Full" (the Expert header shows it on its Live Play tab).
    m.playFullButton.onClick();
    ASSERT_TRUE (m.playbackEngine.isPlaying());
    EXPECT_EQ (face (m.playFullButton), juce::Colour (0xff991b1b));
    playToTheEnd();
    EXPECT_TRUE (corvanta::test::pumpUntilTrue (idleAgain));
}

// A live note and a card's preview together: the note has the output while it sounds and the
// preview waits. Released, the note fades, the preview plays what it had left in the mode it was
// started in, and the window's buttons follow: a whole-sample preview ends and every button shows
// idle; a loop preview still shows its own button, which stops it.
TEST_F (CardClicks, APreviewHeldBackByALiveNoteShowsIdleOnceItEnds)
{
    load();
    auto& m = mc();
    m.playbackEngine.source.prepareToPlay (480, 48000.0);
    corvanta::test::treatAudioOutputAsOpen (m.playbackEngine);
    m.livePlayToggle.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (m.livePlayActive.load());

    const auto face = [] (juce::TextButton& b) { return b.findColour (juce::TextButton::buttonColourId); };
    const juce::Colour cardIdle (0xfff7f6f3), cardLit (0xff4a95e5), headerIdle (0xff166534);
    const auto renderSeconds = [&] (double seconds) {
        juce::AudioBuffer<float> block (2, 480);
        for (int i = 0; i < juce::roundToInt (seconds * 100.0); ++i)
        {
            juce::AudioSourceChannelInfo info (&block, 0, 480);
            m.playbackEngine.source.getNextAudioBlock (info);
        }
    };
    const auto midi = [&] (const juce::MidiMessage& message) {
        m.handleIncomingMidiMessage (nullptr, message);
        corvanta::test::pumpMessages (10);
    };
    const auto allIdle = [&] {
        for (auto& c : m.cards)
            if (c->thisCardPlaying || face (c->playButton) != cardIdle || face (c->startButton) != cardIdle
                || face (c->loopButton) != cardIdle)
                return false;
        return face (m.playFullButton) == headerIdle && face (m.playFromStartButton) == headerIdle
               && face (m.loopPreviewButton) == headerIdle;
    };

    struct Case
    {
        const char* name;
        int reverbButton;   // 0 off .. 3 high
        bool noteFirst;
        int note;           // 60 plays card A, 62 card B
        bool cardLoop;      // the card's Loop instead of its Play
        double heldSeconds; // with the note down after both have started
    };
    const Case cases[] = {
        { "note, then Play; released at once", 0, true, 60, false, 0.1 },
        { "note, then Play; released after 2 s, reverb high", 3, true, 60, false, 2.0 },
        { "Play, then a note on the other card; released after 2 s", 2, false, 62, false, 2.0 },
        { "note, then Loop; released after 2 s", 3, true, 60, true, 2.0 },
        { "Loop, then a note on the other card", 1, false, 62, true, 0.5 },
    };
    juce::TextButton* const reverbButtons[] = { &m.reverbOffButton, &m.reverbLowButton, &m.reverbMidButton, &m.reverbHighButton };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& a = card (0);
        auto& button = c.cardLoop ? a.loopButton : a.playButton;
        const int mode = c.cardLoop ? 3 : 1;
        reverbButtons[c.reverbButton]->setToggleState (true, juce::sendNotificationSync);
        reverbButtons[c.reverbButton]->onClick();

        if (c.noteFirst)
        {
            midi (juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 100));
            renderSeconds (0.05);
            clickOn (button);
        }
        else
        {
            clickOn (button);
            renderSeconds (0.25);
            midi (juce::MidiMessage::noteOn (1, c.note, (juce::uint8) 100));
        }
        renderSeconds (c.heldSeconds);
        corvanta::test::pumpMessages (10);
        ASSERT_TRUE (m.playbackEngine.isPlaying());
        EXPECT_EQ (m.playbackEngine.playbackMode(), mode);

        midi (juce::MidiMessage::noteOff (1, c.note));
        renderSeconds (4.0);
        if (! c.cardLoop)
        {
            EXPECT_FALSE (m.playbackEngine.isPlaying());
            EXPECT_TRUE (corvanta::test::pumpUntilTrue (allIdle)) << "every card and header button idle";
            if (c.reverbButton == 3)
                corvanta::test::writeComponentSnapshot (m, "main-window-preview-ended-after-live-note");
            continue;
        }
        // The loop preview goes on in its own mode: its button stays lit, and a press stops it.
        ASSERT_TRUE (m.playbackEngine.isPlaying());
        EXPECT_EQ (m.playbackEngine.playbackMode(), 3);
        clickOn (button);
        EXPECT_EQ (face (a.loopButton), cardIdle);
        renderSeconds (0.05);
        EXPECT_FALSE (m.playbackEngine.isPlaying());
        EXPECT_TRUE (corvanta::test::pumpUntilTrue (allIdle)) << "every card and header button idle";
    }
}

namespace
{
/** What the audio device does between two looks of the window: `seconds` of 10 ms blocks. */
void renderSeconds (PlaybackEngine& engine, double seconds)
{
    juce::AudioBuffer<float> block (2, 480);
    for (int i = 0; i < juce::roundToInt (seconds * 100.0); ++i)
    {
        juce::AudioSourceChannelInfo info (&block, 0, 480);
        engine.source.getNextAudioBlock (info);
    }
}

/** Renders until the last live voice has faded out (at most 10 s of audio). */
void renderUntilNoVoiceSounds (PlaybackEngine& engine)
{
    for (int i = 0; i < 1000 && engine.isAnyVoiceSounding(); ++i)
        renderSeconds (engine, 0.01);
    ASSERT_FALSE (engine.isAnyVoiceSounding());
}

juce::MouseEvent mouseAt (juce::Component& c, float x, float y)
{
    const juce::Point<float> p (x, y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, p, now, 1, false);
}
} // namespace

// A live note lights its card's Start (the live mark) for as long as it sounds: held, and while
// its release fades on the audio thread. Once no voice sounds, the window's watch shows the card
// idle again, whichever road the note came by. The watch is looked at by hand: the test follows
// the engine's state, not the clock.
TEST_F (CardClicks, ALiveNoteMarksItsCardUntilItsReleaseHasFaded)
{
    load();
    auto& m = mc();
    m.playbackEngine.source.prepareToPlay (480, 48000.0);
    corvanta::test::treatAudioOutputAsOpen (m.playbackEngine);
    m.livePlayToggle.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (m.livePlayActive.load());
    m.reverbOffButton.setToggleState (true, juce::sendNotificationSync);
    m.reverbOffButton.onClick();

    const auto face = [] (juce::TextButton& b) { return b.findColour (juce::TextButton::buttonColourId); };
    const juce::Colour cardIdle (0xfff7f6f3), cardLit (0xff4a95e5);
    auto& a = card (0);
    auto& b = card (1);
    const auto marked = [&] (SampleCardComponent& c) { return c.thisCardPlaying && face (c.startButton) == cardLit; };
    const auto idle = [&] (SampleCardComponent& c) {
        return ! c.thisCardPlaying && face (c.startButton) == cardIdle && ! c.isTimerRunning();
    };
    const auto lookOnce = [&] {
        ASSERT_TRUE (m.previewEndWatch.isTimerRunning()) << "the watch runs while a note sounds";
        m.previewEndWatch.timerCallback();
    };

    struct Road
    {
        const char* name;
        std::function<void (int)> press, release;
    };
    const Road roads[] = {
        { "MIDI input",
          [&] (int note) { m.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)); },
          [&] (int note) { m.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, note)); } },
        { "computer keyboard", [&] (int note) { m.playComputerKeyboardNote (note); },
          [&] (int note) { m.releaseComputerKeyboardNote (note); } },
        { "screen keyboard",
          [&] (int note) {
              m.openScreenKeyboardForFocusedCard ({});
              corvanta::test::pumpMessages (10);
              auto* box = m.screenKeyboardCallOut.getComponent();
              auto* panel = box != nullptr ? dynamic_cast<Flyout*> (box->getChildComponent (0)) : nullptr;
              ASSERT_NE (panel, nullptr);
              panel->keyboard.pressNote (note);
          },
          [&] (int) {
              auto* box = m.screenKeyboardCallOut.getComponent();
              auto* panel = box != nullptr ? dynamic_cast<Flyout*> (box->getChildComponent (0)) : nullptr;
              ASSERT_NE (panel, nullptr);
              panel->keyboard.releaseHeldNote();
          } },
    };

    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        road.press (60);
        corvanta::test::pumpMessages (10);
        ASSERT_TRUE (m.playbackEngine.isAnyVoiceSounding());
        EXPECT_TRUE (marked (a));
        EXPECT_TRUE (idle (b));
        renderSeconds (m.playbackEngine, 0.3);
        lookOnce();
        EXPECT_TRUE (marked (a)) << "held";

        road.release (60);
        corvanta::test::pumpMessages (10);
        renderSeconds (m.playbackEngine, 0.05);
        ASSERT_TRUE (m.playbackEngine.isAnyVoiceSounding()) << "the 320 ms release still fades";
        lookOnce();
        EXPECT_TRUE (marked (a)) << "fading";

        renderUntilNoVoiceSounds (m.playbackEngine);
        lookOnce();
        EXPECT_TRUE (idle (a)) << "no live mark once the note has faded";
        EXPECT_TRUE (idle (b));
        EXPECT_FALSE (m.previewEndWatch.isTimerRunning());
        corvanta::test::writeComponentSnapshot (a, juce::String ("card-after-live-note-") + (road.name[0] == 'M' ? "midi" : road.name[0] == 'c' ? "keys" : "panel"));
        m.closeEditorScreenKeyboard();
        corvanta::test::pumpMessages (10);
    }

    // A note on the other card while a card's loop preview plays: the note has the output and
    // the mark; faded, the preview plays on and its card shows it again, with its playhead.
    clickOn (a.loopButton);
    ASSERT_TRUE (m.playbackEngine.isPlaying());
    renderSeconds (m.playbackEngine, 0.1);
    m.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100));
    corvanta::test::pumpMessages (10);
    EXPECT_TRUE (marked (b));
    EXPECT_FALSE (a.thisCardPlaying);
    renderSeconds (m.playbackEngine, 0.2);
    m.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 62));
    corvanta::test::pumpMessages (10);
    renderUntilNoVoiceSounds (m.playbackEngine);
    lookOnce();
    EXPECT_TRUE (idle (b));
    ASSERT_TRUE (m.playbackEngine.isPlaying());
    EXPECT_TRUE (a.thisCardPlaying);
    EXPECT_EQ (face (a.loopButton), cardLit);
    EXPECT_TRUE (m.previewEndWatch.isTimerRunning()) << "the preview goes on";
    renderSeconds (m.playbackEngine, 0.05);
    a.timerCallback();
    EXPECT_TRUE (a.waveform.isPlayheadVisible());
    corvanta::test::writeComponentSnapshot (a, "card-loop-preview-after-live-note");
    clickOn (a.loopButton);
    renderSeconds (m.playbackEngine, 0.05);
    lookOnce();
    EXPECT_TRUE (idle (a));
    EXPECT_FALSE (m.previewEndWatch.isTimerRunning());
}

// Dragging a loop marker pauses the card's loop preview; the preview plays again from the loop
// start once the drag ends. Meanwhile the card keeps its lit Loop button and looks for its
// playhead, which shows again with the preview.
TEST_F (CardClicks, ALoopPreviewPausedForAMarkerDragKeepsItsMarkAndPlayhead)
{
    load();
    auto& m = mc();
    m.playbackEngine.source.prepareToPlay (480, 48000.0);
    corvanta::test::treatAudioOutputAsOpen (m.playbackEngine);
    auto& a = card (0);
    const auto face = [] (juce::TextButton& b) { return b.findColour (juce::TextButton::buttonColourId); };
    const juce::Colour cardLit (0xff4a95e5);

    clickOn (a.loopButton);
    ASSERT_TRUE (m.playbackEngine.isPlaying());
    renderSeconds (m.playbackEngine, 0.1);
    a.timerCallback();
    ASSERT_TRUE (a.waveform.isPlayheadVisible());

    // The user grabs the end marker and moves it 2000 frames to the left.
    auto& w = a.waveform;
    const float y = (float) w.getWaveformArea().getCentreY();
    const float xEnd = w.sampleToX (40000.0);
    w.mouseDown (mouseAt (w, xEnd, y));
    w.mouseDrag (mouseAt (w, w.sampleToX (39000.0), y));
    w.mouseDrag (mouseAt (w, w.sampleToX (38000.0), y));
    renderSeconds (m.playbackEngine, 0.1);
    ASSERT_FALSE (m.playbackEngine.isPlaying()) << "paused for the drag";
    ASSERT_TRUE (m.previewEndWatch.isTimerRunning());
    m.previewEndWatch.timerCallback();
    a.timerCallback();
    EXPECT_TRUE (a.thisCardPlaying) << "the paused preview keeps its mark";
    EXPECT_EQ (face (a.loopButton), cardLit);
    EXPECT_FALSE (w.isPlayheadVisible()) << "nothing plays during the drag";
    EXPECT_TRUE (a.isTimerRunning());

    w.mouseUp (mouseAt (w, w.sampleToX (38000.0), y));
    corvanta::test::pumpMessages (10);
    EXPECT_LT (m.samples[0].loopEnd, 40000);
    ASSERT_TRUE (m.playbackEngine.isPlaying()) << "the preview plays again";
    renderSeconds (m.playbackEngine, 0.05);
    m.previewEndWatch.timerCallback();
    a.timerCallback();
    EXPECT_TRUE (a.thisCardPlaying);
    EXPECT_EQ (face (a.loopButton), cardLit);
    EXPECT_TRUE (w.isPlayheadVisible()) << "the playhead follows the resumed preview";
    corvanta::test::writeComponentSnapshot (a, "card-loop-preview-after-marker-drag");

    clickOn (a.loopButton);
    renderSeconds (m.playbackEngine, 0.05);
    m.previewEndWatch.timerCallback();
    EXPECT_FALSE (a.thisCardPlaying);
    EXPECT_FALSE (a.isTimerRunning());
    EXPECT_FALSE (w.isPlayheadVisible());
}

// The loop creator's controls that One Shot disables draw faded, as the rest of the strip does:
// the selected curve ("Linear") is no longer bright blue and "Release tail" no longer a bright
// switch. Judged on the window's own pixels, X-ray (enabled) against One Shot (disabled).
TEST_F (CardClicks, OneShotFadesTheCurveButtonsAndReleaseTail)
{
    load();
    auto& m = mc();
    ASSERT_TRUE (m.curveLinearButton.isShowing());
    m.curveLinearButton.onClick(); // the user's curve: "Linear" selected
    m.curveLinearButton.setToggleState (true, juce::dontSendNotification);
    corvanta::test::pumpMessages (10);
    ASSERT_TRUE (m.releaseTailToggle.getToggleState());

    const auto pixelsAt = [&] {
        auto image = m.createComponentSnapshot (m.getLocalBounds(), true, 1.0f);
        const auto linear = m.getLocalArea (&m.curveLinearButton, m.curveLinearButton.getLocalBounds());
        const auto tail = m.getLocalArea (&m.releaseTailToggle, m.releaseTailToggle.getLocalBounds());
        // The button's face left of its text, and the switch's track left of its knob.
        return std::pair<juce::Colour, juce::Colour> { image.getPixelAt (linear.getX() + 6, linear.getCentreY()),
                                                       image.getPixelAt (tail.getX() + 4, tail.getCentreY()) };
    };
    const auto [linearOn, tailOn] = pixelsAt();
    EXPECT_EQ (linearOn, juce::Colour (0xff3a7bd5)) << "selected curve, enabled";
    EXPECT_EQ (tailOn, juce::Colour (0xff4a9aea)) << "switch on, enabled";
    corvanta::test::writeComponentSnapshot (m, "main-window-loop-creator-xray-linear");

    corvanta::test::clickThroughPeer (m.oneShotModeButton, m.oneShotModeButton.getLocalBounds().getCentre());
    corvanta::test::pumpMessages (20);
    ASSERT_FALSE (m.curveLinearButton.isEnabled());
    ASSERT_FALSE (m.releaseTailToggle.isEnabled());
    const auto [linearOff, tailOff] = pixelsAt();
    // Faded over the dark strip: darker and greyer than the enabled blue.
    for (auto [on, off] : { std::pair { linearOn, linearOff }, std::pair { tailOn, tailOff } })
    {
        EXPECT_LT (off.getPerceivedBrightness(), on.getPerceivedBrightness() - 0.1f) << off.toDisplayString (true);
        EXPECT_LT (off.getSaturation(), on.getSaturation()) << off.toDisplayString (true);
    }
    corvanta::test::writeComponentSnapshot (m, "main-window-loop-creator-one-shot-faded");

    // The Export tab of a One Shot set whose focused sample has no loop: its two loop switches
    // are off, disabled and faded the same way.
    m.samples[0].hasExistingLoop = false;
    m.refreshExportControlsForLoops();
    m.expertHeaderTabs.setCurrentTabIndex (2);
    corvanta::test::pumpMessages (20);
    ASSERT_TRUE (m.loopOnReleaseToggle.isShowing());
    EXPECT_FALSE (m.loopOnReleaseToggle.isEnabled());
    EXPECT_NEAR (m.loopOnReleaseToggle.getAlpha(), 0.4f, 0.01f);
    corvanta::test::writeComponentSnapshot (m, "main-window-export-one-shot-without-loop");
    m.samples[0].hasExistingLoop = true;
    m.expertHeaderTabs.setCurrentTabIndex (1);
    corvanta::test::pumpMessages (20);

    // Back to Loop (X-ray): both bright again.
    corvanta::test::clickThroughPeer (m.loopModeButton, m.loopModeButton.getLocalBounds().getCentre());
    corvanta::test::pumpMessages (20);
    const auto [linearAgain, tailAgain] = pixelsAt();
    EXPECT_EQ (linearAgain, linearOn);
    EXPECT_EQ (tailAgain, tailOn);
}
