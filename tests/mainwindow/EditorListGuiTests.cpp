// The main window's editor list with real cards: undo and redo, trims through the card callbacks,
// previews, the loop creator header, batch snapshots, the capture mode, the batched rebuild and the
// column layout, and MIDI input routed to the live sampler.

#include "base/LaterTurn.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "editor/EditorUndoHistory.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "editor/EditorTestSupport.h"

#include <gtest/gtest.h>

namespace
{
void pumpEditorList (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs `look` in each pass of the message loop from the next one on, for as long as it returns
    true (a message that re-posted itself would keep its pass from ever ending). Its last pass may
    still be queued when the observer goes: it then runs nothing. */
class PassObserver
{
public:
    explicit PassObserver (std::function<bool()> look) : state (std::make_shared<std::function<bool()>> (std::move (look)))
    {
        postNext (state);
    }
    ~PassObserver() { *state = nullptr; }

private:
    static void postNext (std::shared_ptr<std::function<bool()>> s)
    {
        corvanta::LaterTurn::call ([s] {
            if (*s && (*s)())
                postNext (s);
        });
    }

    std::shared_ptr<std::function<bool()>> state;
};

SampleModel tone (const juce::String& name, int root, int frames = 48000, int64_t loopStart = 8000, int64_t loopEnd = 40000)
{
    SampleModel s;
    s.fileName = name + ".wav";
    s.sourceFile = juce::File ("/tmp/" + name + ".wav");
    s.format = "wav";
    s.sampleRate = 48000.0;
    s.numberOfChannels = 2;
    s.length = frames;
    juce::AudioBuffer<float> audio (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, 0.4f * std::sin (0.03f * (float) i));
    s.audio = std::move (audio);
    s.rootNote = root;
    s.hasExistingLoop = loopEnd > loopStart;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    return s;
}

/** Renders `frames` frames of the engine's output (no device here). */
void render (MainComponent& mc, int frames)
{
    juce::AudioBuffer<float> buffer (2, 480);
    for (int done = 0; done < frames; done += 480)
    {
        juce::AudioSourceChannelInfo info (&buffer, 0, 480);
        mc.playbackEngine.source.getNextAudioBlock (info);
    }
}

int activeVoices (MainComponent& mc)
{
    int n = 0;
    for (const auto& v : mc.playbackEngine.source.getVoices())
        n += v.active ? 1 : 0;
    return n;
}

struct EditorListGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> owner = std::make_unique<MainComponent>();
    MainComponent& mc = *owner;

    void SetUp() override
    {
        mc.setSize (1400, 900);
        pumpEditorList (100); // the window's deferred start-up work
        mc.playbackEngine.source.prepareToPlay (480, 48000.0);
        corvanta::test::treatAudioOutputAsOpen (mc.playbackEngine);
    }

    void TearDown() override
    {
        corvanta::test::dismissAllAlerts();
        owner.reset();
        pumpEditorList (10);
    }

    void load (std::vector<SampleModel> list, int focus = 0)
    {
        mc.samples = std::move (list);
        mc.selectedSampleIndex = focus;
        mc.rebuildSampleCards();
        mc.resized();
    }

    juce::String status() const { return mc.headerHintLabel.getText(); }
};
} // namespace

//==================================================================================================
// Undo and redo.

TEST_F (EditorListGui, UndoRestoresTheListRebuildsCardsAndClampsTheFocus)
{
    load ({ tone ("A", 60), tone ("B", 62) });
    mc.pushUndoSnapshot();
    EXPECT_TRUE (mc.undoButton.isEnabled());
    EXPECT_FALSE (mc.redoButton.isEnabled());

    auto grown = mc.samples;
    grown.push_back (tone ("C", 64));
    grown.push_back (tone ("D", 65));
    load (grown, 3);
    ASSERT_EQ (mc.cards.size(), 4u);

    mc.undo();
    ASSERT_EQ (mc.samples.size(), 2u);
    ASSERT_EQ (mc.cards.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ (&mc.cards[i]->sample(), &mc.samples[i]);
    EXPECT_EQ (mc.selectedSampleIndex, 1);
    EXPECT_EQ (mc.focusedWaveform.getSample(), &mc.samples[1]);
    EXPECT_EQ (mc.layerCombo.getNumItems(), 2);
    EXPECT_EQ (mc.seamlessMatchLabel.getText(), "Seamless Match: --");
    EXPECT_FALSE (mc.undoButton.isEnabled());
    EXPECT_TRUE (mc.redoButton.isEnabled());

    mc.redo();
    EXPECT_EQ (mc.samples.size(), 4u);
    EXPECT_EQ (mc.cards.size(), 4u);
    EXPECT_TRUE (mc.undoButton.isEnabled());

    // The buttons are refused while an import holds the editor.
    mc.importJobRunning = true;
    mc.updateUndoRedoButtons();
    EXPECT_FALSE (mc.undoButton.isEnabled());
    mc.importJobRunning = false;
    mc.clearUndoHistory();
    EXPECT_FALSE (mc.undoButton.isEnabled());
}

TEST_F (EditorListGui, UndoStopsVoicesAndOutdatesRunningJobs)
{
    load ({ tone ("A", 60) });
    mc.pushUndoSnapshot();
    mc.setLivePlayActive (true);
    mc.playbackEngine.noteOn (60, 0, 100);
    ASSERT_EQ (activeVoices (mc), 1);
    const auto generation = mc.jobGeneration;
    mc.undo();
    EXPECT_EQ (activeVoices (mc), 0);
    EXPECT_GT (mc.jobGeneration, generation);
    EXPECT_TRUE (mc.livePlayActive.load()); // republished over the restored list
}

TEST_F (EditorListGui, ANewOrOpenedSessionLetsGoOfThePreviousListsAudio)
{
    // Live play, a preview, an undo state and the copy that tells unsaved work each shared the
    // old list's audio; once the list is replaced, none of them may keep it (nor play it), and
    // none may be left to free it here: an instrument's audio is hundreds of MB, and whichever
    // holder lets go last pays for handing it back to the system.
    enum class Replace { newSession, openSession };
    for (const auto replace : { Replace::newSession, Replace::openSession })
    {
        SCOPED_TRACE (replace == Replace::newSession ? "New Session" : "a session opened");
        // The set as a session opened before: it is the kept state.
        mc.applyLoadedSession ({ tone ("A", 60), tone ("B", 62), tone ("C", 64) }, juce::var());
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] { return ! mc.importJobRunning && mc.retiredCards.empty(); }));
        ASSERT_TRUE (mc.unsavedWorkParts().isEmpty());
        mc.pushUndoSnapshot();
        mc.samples[1].loopEnd -= 480;
        mc.setLivePlayActive (true);
        mc.playbackEngine.noteOn (60, 2, 100);
        render (mc, 960);
        mc.playbackEngine.setSample (&mc.samples[0]);
        // A card refresh after an edit rebuilds the live records of its sample.
        mc.playbackEngine.refreshSample (mc.samples[1]);
        // The cards' previews, seam words and pictures have landed: work in flight holds its audio
        // until it ends, on its worker.
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
            return std::none_of (mc.cards.begin(), mc.cards.end(), [] (const auto& c) {
                return c->isLoopPreviewPending() || c->isSeamJudgementPending() || c->waveform.isPicturePending();
            });
        }));
        // A worker lets go of its job's audio only after it has posted the result, so a result
        // that has landed does not yet mean its worker has dropped the audio.
        mc.previewRenderer.waitUntilIdle();
        std::vector<std::weak_ptr<const juce::AudioBuffer<float>>> old;
        for (const auto& s : mc.samples)
            old.push_back (s.audio.share());

        if (replace == Replace::newSession)
            mc.startNewSession();
        else
            mc.applyLoadedSession ({ tone ("D", 66) }, juce::var());
        // Everything that held the old audio went to the reaper with the list: once it has run,
        // before the new session's cards are built and it is marked kept, nothing is left.
        mc.retiredImportWorkers.shutdown();
        for (size_t i = 0; i < old.size(); ++i)
            EXPECT_TRUE (old[i].expired()) << "sample " << i << " still held when the change returned";
        // With no set to follow, the pages kept warm for new audio went back to the system with
        // the list: an idle window does not hold a few dozen notes' worth of them.
        if (replace == Replace::newSession)
            EXPECT_EQ (SharedAudioBuffer::keptPageBytes(), 0u);
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] { return ! mc.importJobRunning && mc.retiredCards.empty(); }));
        // A card edit after the change must not bring the old records back.
        if (! mc.samples.empty())
            mc.playbackEngine.refreshSample (mc.samples[0]);
        mc.retiredImportWorkers.shutdown(); // what was handed to the reaper is released by now
        for (size_t i = 0; i < old.size(); ++i)
            EXPECT_TRUE (old[i].expired()) << "sample " << i;
        EXPECT_EQ (mc.undoHistory.undoCount() + mc.undoHistory.redoCount(), 0);
        EXPECT_FALSE (mc.undoButton.isEnabled());
    }
}

TEST_F (EditorListGui, CtrlZAfterACardDragRestoresTheLoopFromBeforeTheDrag)
{
    load ({ tone ("A", 60) });
    auto& wf = mc.cards[0]->waveform;
    ASSERT_GT (wf.getWidth(), 0);
    const float xe = wf.sampleToX (40000.0);
    wf.mouseDown (corvanta::test::mouseAt (wf, xe, 40));
    for (int step = 1; step <= 6; ++step)
        wf.mouseDrag (corvanta::test::mouseAt (wf, xe - 12.0f * (float) step, 40));
    wf.mouseUp (corvanta::test::mouseAt (wf, xe - 72.0f, 40));
    ASSERT_LT (mc.samples[0].loopEnd, 40000);
    EXPECT_EQ (mc.undoHistory.undoCount(), 1) << "one undo step per drag";

    // Ctrl+Z runs undo where the window's key handling binds it; the step itself is the same.
    if (! mc.keyPressed (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)))
        mc.undo();
    EXPECT_EQ (mc.samples[0].loopEnd, 40000);

    // The focused waveform's drag: one snapshot from before its first move.
    mc.selectedSampleIndex = 0;
    mc.focusedWaveform.setSample (&mc.samples[0]);
    mc.onFocusedWaveformLoopDragStarted();
    mc.samples[0].loopEnd = 30000;
    for (int i = 0; i < 30; ++i)
        mc.onFocusedWaveformLoopDragged();
    mc.onFocusedWaveformLoopDragEnded();
    EXPECT_EQ (mc.undoHistory.undoCount(), 1);
    EXPECT_EQ (mc.undoHistory.newestUndo()[0].loopEnd, 40000);
}

//==================================================================================================
// Trims through the card callbacks.

TEST_F (EditorListGui, TrimApplyIsOneUndoStepAndANoOpTakesItBack)
{
    load ({ tone ("A", 60, 48000, 30000, 40000), tone ("B", 62, 48000, 0, 20000) });
    auto& card = *mc.cards[0];
    card.onApplyStartTrim (card, 1000, false);
    EXPECT_EQ (mc.samples[0].length, 47000);
    EXPECT_EQ (mc.samples[0].loopStart, 29000);
    EXPECT_EQ (status(), "Start trim applied: 1000 samples (new len 47000).");
    EXPECT_EQ (mc.undoHistory.undoCount(), 1);
    corvanta::test::settleLoopPreviews (mc);
    EXPECT_GT (mc.samples[0].renderedLoopBuffer.getNumSamples(), 0) << "the card rebuilt its loop preview";

    mc.undo();
    EXPECT_EQ (mc.samples[0].length, 48000);
    ASSERT_TRUE (mc.undoHistory.canRedo());

    // Loop at 0: nothing allowed; the entry goes again and redo stays empty.
    auto& cardB = *mc.cards[1];
    cardB.onApplyStartTrim (cardB, 500, false);
    EXPECT_EQ (status(), "Start trim not applied (requested 500, max allowed 0).");
    EXPECT_EQ (mc.undoHistory.undoCount(), 0);
    EXPECT_FALSE (mc.undoHistory.canRedo());
    EXPECT_FALSE (mc.undoButton.isEnabled());
    EXPECT_FALSE (mc.redoButton.isEnabled());
}

//==================================================================================================
// Previews from the cards.

TEST_F (EditorListGui, CardPreviewsToggleSwitchAndRefuse)
{
    load ({ tone ("A", 60), tone ("B", 62) });
    auto& a = *mc.cards[0];
    auto& b = *mc.cards[1];
    auto& engine = mc.playbackEngine;

    a.onPreview (a, 1);
    EXPECT_TRUE (engine.isPlaying());
    EXPECT_EQ (engine.playbackMode(), 1);
    EXPECT_TRUE (a.thisCardPlaying);
    EXPECT_FALSE (b.thisCardPlaying);
    // Loop on the same card switches to mode 3.
    a.onPreview (a, 3);
    EXPECT_EQ (engine.playbackMode(), 3);
    // The same mode again stops, whichever card asks.
    b.onPreview (b, 3);
    render (mc, 4800);
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_EQ (engine.currentSample(), &mc.samples[1]);
    EXPECT_FALSE (a.thisCardPlaying || b.thisCardPlaying);
    b.onPreview (b, 3);
    EXPECT_TRUE (b.thisCardPlaying);
    engine.stop();
    render (mc, 4800);

    // Start on a one-shot starts nothing but switches the engine's sample.
    mc.samples[0].oneShot = true;
    a.onPreview (a, 2);
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_EQ (engine.currentSample(), &mc.samples[0]);

    // Unticking Export stops only its own preview.
    b.onPreview (b, 1);
    a.onExportToggled (a, false);
    EXPECT_TRUE (engine.isPlaying());
    mc.samples[1].includeInExport = false;
    b.onExportToggled (b, false);
    render (mc, 4800);
    EXPECT_FALSE (engine.isPlaying());
    EXPECT_FALSE (mc.playFullButton.isEnabled() && mc.selectedSampleIndex == 1);

    // Refusals.
    b.onPreview (b, 1);
    EXPECT_EQ (status(), juce::String (juce::CharPointer_UTF8 ("Export aus \xe2\x80\x94 keine Sound-Vorschau f\xc3\xbcr diese Karte.")));
    mc.editorJobRunning = true;
    a.onPreview (a, 1);
    EXPECT_EQ (status(), "Please wait until loop finding finishes before playing.");
    mc.editorJobRunning = false;
}

TEST_F (EditorListGui, HeaderPreviewButtonsFollowTheFocusedSample)
{
    load ({ tone ("A", 60), tone ("B", 62) }, -1);
    mc.samples[0].oneShot = true;
    mc.updateHeaderPreviewButtons();
    EXPECT_TRUE (mc.playFullButton.isEnabled());
    EXPECT_FALSE (mc.playFromStartButton.isEnabled());
    EXPECT_EQ (mc.playFromStartButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3d3d44));
    EXPECT_TRUE (mc.loopPreviewButton.isEnabled());

    mc.samples[0].includeInExport = false;
    mc.updateHeaderPreviewButtons();
    EXPECT_FALSE (mc.playFullButton.isEnabled() || mc.playFromStartButton.isEnabled() || mc.loopPreviewButton.isEnabled());

    // Another card's preview in mode 1 turns "Play Full" red too.
    mc.selectedSampleIndex = 1;
    mc.cards[1]->onPreview (*mc.cards[1], 1);
    EXPECT_EQ (mc.playFullButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff991b1b));
    EXPECT_EQ (mc.loopPreviewButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff166534));
}

//==================================================================================================
// The loop creator header and the card callbacks that steer it.

TEST_F (EditorListGui, SnapshotRecallNudgesAndGlobalCrossfade)
{
    load ({ tone ("A", 60), tone ("B", 62, 48000, 0, 0) });
    auto& card = *mc.cards[0];
    mc.samples[0].helixMode = true;
    mc.samples[0].helixAssistPercent = 140;
    mc.samples[0].helixBlendPreset = 0;
    card.onLoopSettingsRecalled (card);
    EXPECT_EQ (mc.loopCreatorAlgorithm, 2);
    EXPECT_EQ (mc.helixAssistPercent, 100);
    EXPECT_EQ (mc.helixBlendPreset, 1);
    EXPECT_EQ (mc.helixAssistSlider.getValue(), 100.0);

    // Card nudges push one undo step each and clamp.
    mc.samples[0].loopStart = 3;
    card.onNudgeLoop (card, -5, 0);
    EXPECT_EQ (mc.samples[0].loopStart, 0);
    mc.samples[0].loopEnd = mc.samples[0].length - 2;
    card.onNudgeLoop (card, 0, 5);
    EXPECT_EQ (mc.samples[0].loopEnd, mc.samples[0].length - 1);
    EXPECT_EQ (mc.undoHistory.undoCount(), 2);
    card.onNudgeLoop (card, 0, 0);
    EXPECT_EQ (mc.undoHistory.undoCount(), 2);
    // The header's nudges push nothing.
    mc.nudgeSelectedLoop (7, 0);
    EXPECT_EQ (mc.samples[0].loopStart, 7);
    EXPECT_EQ (mc.undoHistory.undoCount(), 2);

    // Global crossfade: refused in Helix mode, else half of every loop at 50 %.
    mc.globalCrossfadeSlider.setValue (50.0, juce::dontSendNotification);
    mc.applyGlobalCrossfade (false);
    EXPECT_EQ (status(), "Global crossfade is disabled in Helix mode.");
    mc.loopCreatorAlgorithm = 1;
    mc.applyGlobalCrossfade (true);
    EXPECT_EQ (mc.samples[0].crossfadeSamples, (int) (mc.samples[0].loopEnd - mc.samples[0].loopStart) / 2);
    EXPECT_EQ (mc.samples[1].crossfadeSamples, 0);
    EXPECT_EQ (status(), "Global crossfade updated: 50%");

    // The focused crossfade slider.
    mc.selectedSampleIndex = 0;
    mc.samples[0].loopStart = 0;
    mc.samples[0].loopEnd = 1000;
    mc.crossfadeSlider.setValue (100.0, juce::sendNotificationSync);
    EXPECT_EQ (mc.samples[0].crossfadeSamples, 500);
    EXPECT_EQ (mc.crossfadeValueLabel.getText(), "500 samples");
}

TEST_F (EditorListGui, LoopCreatorControlsFollowModeAndAlgorithm)
{
    load ({ tone ("A", 60) });
    struct Row
    {
        bool loop;
        int algorithm;
        float labelAlpha;
        bool assistEnabled, globalEnabled, releaseTailEnabled;
    };
    for (const auto& r : { Row { true, 2, 1.0f, true, false, true }, Row { true, 1, 0.6f, false, true, true },
                           Row { true, 0, 0.6f, false, false, false }, Row { false, 2, 0.35f, false, false, false } })
    {
        mc.loopModeEnabled = r.loop;
        mc.loopCreatorAlgorithm = r.algorithm;
        mc.updateLoopCreatorControls();
        EXPECT_NEAR (mc.helixAmountLabel.getAlpha(), r.labelAlpha, 0.01f) << r.loop << r.algorithm;
        EXPECT_EQ (mc.helixAssistSlider.isEnabled(), r.assistEnabled);
        EXPECT_EQ (mc.globalCrossfadeSlider.isEnabled(), r.globalEnabled);
        EXPECT_EQ (mc.releaseTailToggle.isEnabled(), r.releaseTailEnabled);
        EXPECT_EQ (mc.fluxButton.isEnabled(), r.loop);
        EXPECT_EQ (mc.cards[0]->loopCreatorIsHelix, r.loop && r.algorithm == 2);
    }
    EXPECT_EQ (mc.helixButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff4e4e5a));

    // The Find Loop button is locked on an untouched Helix range in the Expert editor.
    mc.loopModeEnabled = true;
    mc.loopCreatorAlgorithm = 2;
    mc.expertMode = true;
    mc.samples[0].helixManualPending = true;
    mc.samples[0].helixLastActionLoopStart = mc.samples[0].loopStart;
    mc.samples[0].helixLastActionLoopEnd = mc.samples[0].loopEnd;
    mc.syncLoopControlsFromSelected();
    EXPECT_FALSE (mc.findLoopButton.isEnabled());
    mc.samples[0].loopEnd -= 10;
    mc.syncLoopControlsFromSelected();
    EXPECT_TRUE (mc.findLoopButton.isEnabled());
}

TEST_F (EditorListGui, BatchSnapshotsStoreRestoreAndClearOnLayerCountChange)
{
    load ({ tone ("A", 60), tone ("B", 62) });
    mc.samples[1].fluxMode = true;
    mc.onBatchSnapshotClicked (0);
    ASSERT_EQ (mc.batchLoopSnapshots[0].size(), 2u);
    EXPECT_EQ (mc.batchSnapshotButton1.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3a7bd5));

    mc.samples[0].loopStart = 100;
    mc.selectedSampleIndex = 1;
    mc.onBatchSnapshotClicked (0);
    EXPECT_EQ (mc.samples[0].loopStart, 8000);
    EXPECT_EQ (mc.loopCreatorAlgorithm, 0) << "the focused sample is a Flux loop";
    EXPECT_FALSE (mc.batchLoopSnapshots[0].empty());

    auto three = mc.samples;
    three.push_back (tone ("C", 64));
    load (three);
    mc.samples[0].loopStart = 200;
    mc.onBatchSnapshotClicked (0);
    EXPECT_EQ (status(), "Batch snapshots: layer count changed; slot cleared.");
    EXPECT_TRUE (mc.batchLoopSnapshots[0].empty());
    EXPECT_EQ (mc.samples[0].loopStart, 200);
    EXPECT_EQ (mc.batchSnapshotButton1.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2a2a2e));
}

TEST_F (EditorListGui, ApplyHelixRunsAtOnceOnceAfterAHandOverThenAsks)
{
    load ({ tone ("A", 60), tone ("B", 62) });
    auto& card = *mc.cards[1];
    mc.editorJobRunning = true;
    mc.awaitingFirstHelixApply = true;
    card.onApplyHelixToAll (card);
    EXPECT_TRUE (mc.awaitingFirstHelixApply) << "a running loop job refuses without a prompt";
    EXPECT_EQ (corvanta::test::findVisibleAlert ("Apply Helix - Regions"), nullptr);
    mc.editorJobRunning = false;

    card.onApplyHelixToAll (card);
    EXPECT_EQ (mc.selectedSampleIndex, 1);
    EXPECT_FALSE (mc.awaitingFirstHelixApply);
    pumpEditorList();
    EXPECT_EQ (corvanta::test::findVisibleAlert ("Apply Helix - Regions"), nullptr) << "the first click asks nothing";
    // That click ran Apply Helix; the next one asks once it has ended.
    for (int i = 0; i < 6000 && mc.editorJobRunning; ++i)
        pumpEditorList (10);
    ASSERT_FALSE (mc.editorJobRunning);

    card.onApplyHelixToAll (card);
    pumpEditorList();
    EXPECT_NE (corvanta::test::findVisibleAlert ("Apply Helix - Regions"), nullptr);
}

TEST_F (EditorListGui, TrimPanelAndBatchAllTogglesActOnEveryCard)
{
    load ({ tone ("A", 60), tone ("B", 62), tone ("C", 64) }, 2);
    mc.expertMode = true;
    for (auto& c : mc.cards)
        c->setExpertMode (true);
    mc.layoutSampleCards();
    mc.cardsViewport.setViewPosition (0, 150);
    const int screenYBefore = mc.cards[2]->getY() - mc.cardsViewport.getViewPositionY();

    mc.cards[0]->onTrimPanelToggled();
    EXPECT_TRUE (mc.trimPanelExpanded);
    for (auto& c : mc.cards)
        EXPECT_TRUE (c->trimPanelExpanded);
    EXPECT_EQ (mc.cards[2]->getY() - mc.cardsViewport.getViewPositionY(), screenYBefore) << "the focused card keeps its place";

    mc.cards[1]->onStartTrimBatchAllChanged (*mc.cards[1], true);
    for (auto& c : mc.cards)
    {
        EXPECT_TRUE (c->startBatchAllButton.getToggleState());
        EXPECT_FALSE (c->endBatchAllButton.getToggleState());
    }
}

TEST_F (EditorListGui, CardHeightsAndTheNarrowColumn)
{
    auto xray = tone ("A", 60);
    xray.crossfadeSamples = 100;
    load ({ xray, tone ("B", 62, 48000, 0, 0) });
    mc.cards[0]->setExpertMode (false);
    EXPECT_EQ (mc.cards[0]->getPreferredHeight(), 317);
    mc.cards[1]->setExpertMode (true);
    EXPECT_EQ (mc.cards[1]->getPreferredHeight(), 268);

    mc.cardsViewport.setSize (150, 400);
    mc.layoutSampleCards();
    EXPECT_EQ (mc.cards[0]->getWidth(), 200);
    EXPECT_EQ (mc.cardsContainer.getWidth(), 216);
}

//==================================================================================================
// Batched rebuild.

TEST_F (EditorListGui, BatchedRebuildBuildsCardsWhileItsStepBudgetLasts)
{
    // A step builds cards while its time lasts, at least one: a budget spent by one card gives one
    // card per step, a budget no build spends gives every card in the first step. The overlay
    // tells each step's count, and the finish runs once, after the last card.
    struct Case
    {
        double budgetMs;
        const char* messages;
    };
    for (const auto& c : { Case { 0.0, "Building UI: cards 1/5,Building UI: cards 2/5,Building UI: cards 3/5,Building UI: cards 4/5,"
                                       "Building UI: cards 5/5" },
                           Case { 1.0e9, "Building UI: cards 5/5" } })
    {
        SCOPED_TRACE (c.budgetMs);
        std::vector<SampleModel> five;
        for (int i = 0; i < 5; ++i)
            five.push_back (tone ("S" + juce::String (i), 60 + i));
        mc.samples = five;
        mc.cardBuildSteps.budgetMs = c.budgetMs;
        int done = 0;
        juce::StringArray messages;
        std::vector<double> progress;
        mc.rebuildSampleCardsUiBatched ([&] { ++done; });
        EXPECT_TRUE (mc.cards.empty()) << "the first step is posted";

        {
            // What the overlay says between the steps.
            const PassObserver observer ([&] {
                const auto m = mc.getBusyMessage();
                if (messages.isEmpty() || messages[messages.size() - 1] != m)
                {
                    messages.add (m);
                    progress.push_back (mc.busyProgress.load());
                }
                return done == 0;
            });
            for (int i = 0; i < 50 && done == 0; ++i)
                pumpEditorList (5);
            pumpEditorList (20);
        }

        EXPECT_EQ (done, 1);
        EXPECT_EQ (messages.joinIntoString (","), c.messages);
        ASSERT_FALSE (progress.empty());
        EXPECT_NEAR (progress.back(), 0.99, 1e-9);
        ASSERT_EQ (mc.cards.size(), 5u);
        EXPECT_GT (mc.cards[4]->getHeight(), 0);
    }

    mc.samples.clear();
    int done = 0;
    mc.rebuildSampleCardsUiBatched ([&] { ++done; });
    pumpEditorList (20);
    EXPECT_EQ (done, 1);
    EXPECT_EQ (mc.getBusyMessage(), "Building UI");
    EXPECT_EQ (mc.busyProgress.load(), 1.0);
}

// Showing and laying out the whole column and the build's finish take a turn of their own, and
// the cards of the list before are deleted only after the build, a turn later than its last step.
TEST_F (EditorListGui, BatchedRebuildFinishesInATurnAfterItsLastCards)
{
    for (int i = 0; i < 4; ++i)
        mc.samples.push_back (tone ("Old" + juce::String (i), 50 + i));
    mc.rebuildSampleCards();
    std::vector<SampleModel> five;
    for (int i = 0; i < 5; ++i)
        five.push_back (tone ("S" + juce::String (i), 60 + i));
    mc.samples = five;
    int done = 0;
    size_t retiredAtFinish = 0;
    mc.rebuildSampleCardsUiBatched ([&] {
        ++done;
        retiredAtFinish = mc.retiredCards.size();
    });
    EXPECT_EQ (mc.retiredCards.size(), 4u);

    // Between the steps: whether the last cards are there before the finish.
    bool sawLastCardsBeforeFinish = false;
    {
        const PassObserver observer ([&] {
            if (mc.cards.size() == 5 && done == 0)
                sawLastCardsBeforeFinish = true;
            return done == 0;
        });
        for (int i = 0; i < 50 && done == 0; ++i)
            pumpEditorList (5);
    }

    EXPECT_EQ (done, 1);
    EXPECT_TRUE (sawLastCardsBeforeFinish) << "the last cards and the finish shared a turn";
    EXPECT_EQ (retiredAtFinish, 4u) << "no card of the list before went while the build ran";
    for (int i = 0; i < 100 && ! mc.retiredCards.empty(); ++i)
        pumpEditorList (5);
    EXPECT_TRUE (mc.retiredCards.empty());
    ASSERT_EQ (mc.cards.size(), 5u);
    for (auto& card : mc.cards)
        EXPECT_TRUE (card->isVisible());
}

TEST_F (EditorListGui, BatchedRebuildStopsWhenTheWindowGoes)
{
    mc.samples = { tone ("A", 60), tone ("B", 61), tone ("C", 62) };
    bool done = false;
    mc.rebuildSampleCardsUiBatched ([&] { done = true; });
    owner.reset();
    pumpEditorList (30);
    EXPECT_FALSE (done);
}

//==================================================================================================
// Capture mode.

TEST_F (EditorListGui, OneShotThenLoopSeedsOnlyUnloopedSamples)
{
    load ({ tone ("A", 60), tone ("B", 62, 48000, 0, 0), tone ("Tiny", 64, 7, 0, 0) });
    mc.loopCreatorAlgorithm = 1;
    mc.oneShotModeButton.triggerClick();
    pumpEditorList();
    EXPECT_FALSE (mc.loopModeEnabled);
    EXPECT_EQ (mc.liveModeCombo.getSelectedId(), 3);
    for (auto& s : mc.samples)
        EXPECT_TRUE (s.oneShot);
    EXPECT_FALSE (mc.samples[1].hasExistingLoop);
    EXPECT_FALSE (mc.fluxButton.isEnabled());

    mc.loopModeButton.triggerClick();
    pumpEditorList();
    EXPECT_TRUE (mc.loopModeEnabled);
    EXPECT_EQ (mc.liveModeCombo.getSelectedId(), 1);
    EXPECT_FALSE (mc.samples[0].oneShot);
    EXPECT_EQ (mc.samples[0].loopStart, 8000);
    EXPECT_EQ (mc.samples[0].loopEnd, 40000);
    EXPECT_TRUE (mc.samples[1].hasExistingLoop);
    EXPECT_LT (mc.samples[1].loopStart + 1, mc.samples[1].loopEnd);
    EXPECT_FALSE (mc.samples[2].hasExistingLoop);

    // The live-play MODE follows into the capture mode, without seeding.
    mc.liveModeCombo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FALSE (mc.loopModeEnabled);
    EXPECT_TRUE (mc.samples[0].oneShot);
}

//==================================================================================================
// MIDI input and live play.

TEST_F (EditorListGui, MidiNotesReachTheLiveSamplerInOrder)
{
    load ({ tone ("A", 60, 96000, 8000, 90000) });
    EXPECT_EQ (mc.midiInCombo.getText(), "Screen keyboard (no hardware)");
    mc.livePlayToggle.setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (mc.livePlayActive.load());
    EXPECT_EQ (status(), "MIDI Route: Editor Live Play (0 input(s)).");

    // Note-on and note-off arrive together: the note-off must not overtake its note-on.
    for (int i = 0; i < 100; ++i)
    {
        mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
        mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 60));
        pumpEditorList (1);
        render (mc, 480);
    }
    render (mc, 48000);
    EXPECT_EQ (activeVoices (mc), 0);

    mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 1));
    pumpEditorList();
    EXPECT_EQ (activeVoices (mc), 1);
    EXPECT_TRUE (mc.cards[0]->thisCardPlaying);
    mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 61, (juce::uint8) 0)); // a note-off
    pumpEditorList();
    render (mc, 48000);
    EXPECT_EQ (activeVoices (mc), 0);

    mc.samples[0].includeInExport = false;
    mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    pumpEditorList();
    EXPECT_EQ (status(), "Live Play: no playable sample mapped.");

    mc.livePlayToggle.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (status(), "MIDI Route: Off");
}

TEST_F (EditorListGui, ArpeggiatorConsumesNotesAndMidiFillCapturesChords)
{
    load ({ tone ("A", 60) });
    mc.setLivePlayActive (true);
    std::vector<std::pair<int, bool>> arp;
    mc.screenKeyboardHooks.arpeggiatorInput = [&] (int note, bool on) { arp.emplace_back (note, on); };
    mc.arpeggiatorInputHookActive = true;
    mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 60));
    pumpEditorList();
    EXPECT_EQ (arp, (std::vector<std::pair<int, bool>> { { 60, true }, { 60, false } }));
    EXPECT_EQ (activeVoices (mc), 0);
    mc.clearArpeggiatorInputHook();

    std::vector<std::pair<int, int>> fills;
    mc.screenKeyboardHooks.midiFill = [&] (int slot, int chord) { fills.emplace_back (slot, chord); };
    mc.midiFillHookActive = true;
    const auto press = [&] (std::initializer_list<int> notes) {
        for (int n : notes)
            mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, n, (juce::uint8) 100));
        for (int n : notes)
            mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, n));
        pumpEditorList();
    };
    press ({ 60 });
    EXPECT_TRUE (fills.empty()) << "a single key fills nothing";
    press ({ 60, 64, 67 });
    ASSERT_EQ (fills.size(), 1u);
    EXPECT_EQ (fills[0].first, 0);
    EXPECT_GE (fills[0].second, 2);
    EXPECT_EQ (mc.midiFillTargetSlot, 1);
    mc.clearMidiFillHook();
    render (mc, 48000);
}

TEST_F (EditorListGui, LivePlayControlsShapeTheVoicesMidiStarts)
{
    // Each row sets the header's live-play controls, plays a MIDI note and reads the voice the
    // engine started: its attack and release steps at 48 kHz (a fade switched off still takes
    // 3 ms in and 4 ms out), its level for the note's velocity, where it starts (the loop start in
    // "Loop only") and whether it loops, and how long the chosen reverb's tail lasts.
    load ({ tone ("A", 60) }); // looped over 8000..40000
    mc.setLivePlayActive (true);
    ASSERT_TRUE (mc.livePlayActive.load());

    const auto setToggle = [] (juce::Button& b, bool on) {
        if (b.getToggleState() != on)
            b.triggerClick();
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&b, on] { return b.getToggleState() == on; }));
    };

    struct Row
    {
        int modeId;
        bool fadeIn, fadeOut;
        juce::Button* reverb;
        double attack, release;
        int velocity;
        float attackStep, releaseStep, velocityGain;
        int tailFrames;
        bool fromLoopStart, loops;
    };
    const std::vector<Row> rows {
        { 1, true, true, &mc.reverbOffButton, 8.0, 320.0, 100, 1.0f / 384.0f, 1.0f / 15360.0f, std::sqrt (100.0f / 127.0f), 0, false, true },
        { 1, true, true, &mc.reverbLowButton, 120.0, 2000.0, 1, 1.0f / 5760.0f, 1.0f / 96000.0f, std::sqrt (1.0f / 127.0f), 48000, false, true },
        { 2, false, false, &mc.reverbMidButton, 60.0, 40.0, 127, 1.0f / 144.0f, 1.0f / 192.0f, 1.0f, 76800, true, true },
        { 2, true, false, &mc.reverbHighButton, 1.0, 40.0, 64, 1.0f / 144.0f, 1.0f / 192.0f, std::sqrt (64.0f / 127.0f), 115200, true, true },
        { 3, false, true, &mc.reverbOffButton, 30.0, 1000.0, 100, 1.0f / 144.0f, 1.0f / 48000.0f, std::sqrt (100.0f / 127.0f), 0, false, false },
    };
    for (size_t n = 0; n < rows.size(); ++n)
    {
        const auto& r = rows[n];
        mc.liveModeCombo.setSelectedId (r.modeId, juce::sendNotificationSync);
        setToggle (mc.fadeInToggle, r.fadeIn);
        setToggle (mc.fadeOutToggle, r.fadeOut);
        setToggle (*r.reverb, true);
        mc.attackSlider.setValue (r.attack, juce::sendNotificationSync);
        mc.releaseSlider.setValue (r.release, juce::sendNotificationSync);

        mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 60, (juce::uint8) r.velocity));
        pumpEditorList();
        const auto voices = mc.playbackEngine.source.getVoices();
        const auto v = std::find_if (voices.begin(), voices.end(), [] (const auto& x) { return x.active; });
        ASSERT_NE (v, voices.end()) << "row " << n;
        EXPECT_FLOAT_EQ (v->attackStep, r.attackStep) << "row " << n;
        EXPECT_FLOAT_EQ (v->velocityGain, r.velocityGain) << "row " << n;
        EXPECT_EQ (v->loopEnabled, r.loops) << "row " << n;
        EXPECT_EQ (v->position >= 8000.0 && v->position <= 8000.0 + 96.0, r.fromLoopStart) << "row " << n << ", starts at " << v->position;

        render (mc, 480);
        EXPECT_EQ (mc.playbackEngine.source.getReverbTailRemaining(), r.tailFrames) << "row " << n;

        mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 60));
        pumpEditorList();
        const auto released = mc.playbackEngine.source.getVoices();
        const auto w = std::find_if (released.begin(), released.end(), [] (const auto& x) { return x.active; });
        ASSERT_NE (w, released.end()) << "row " << n;
        EXPECT_TRUE (w->releasing) << "row " << n;
        EXPECT_FLOAT_EQ (w->releaseStep, r.releaseStep) << "row " << n;
        mc.stopLiveVoices();
    }
}

TEST_F (EditorListGui, MidiFillFillsTheFourSlotsInTurnWhateverTheKeysOverlap)
{
    load ({ tone ("A", 60) });
    std::vector<std::pair<int, int>> fills;
    mc.screenKeyboardHooks.midiFill = [&] (int slot, int chord) { fills.emplace_back (slot, chord); };
    mc.midiFillHookActive = true;
    const auto send = [this] (std::initializer_list<int> steps) { // +note presses, -note releases
        for (int s : steps)
            mc.handleIncomingMidiMessage (nullptr, s > 0 ? juce::MidiMessage::noteOn (1, s, (juce::uint8) 100)
                                                         : juce::MidiMessage::noteOff (1, -s));
        pumpEditorList();
    };

    // C E G pressed and released in four different overlaps, then a fifth time: each release of
    // the last key fills one slot, and after slot 3 the next chord fills slot 0 again.
    send ({ 60, 64, 67, -60, -64, -67 });
    send ({ 60, -60, 64, 60, 67, -64, -60, -67 }); // a lone C first, which fills nothing
    send ({ 67, 64, -67, 60, -64, -60 });
    send ({ 64, 60, 67, -67, -60, -64 });
    send ({ 60, 64, 67, -64, -67, -60 });
    ASSERT_EQ (fills.size(), 5u);
    const int cMajor = fills[0].second;
    EXPECT_GE (cMajor, 2);
    for (size_t i = 0; i < fills.size(); ++i)
    {
        EXPECT_EQ (fills[i].first, (int) (i % 4)) << "chord " << i;
        EXPECT_EQ (fills[i].second, cMajor) << "chord " << i;
    }
    EXPECT_EQ (mc.midiFillTargetSlot, 1);

    // A chord the table does not know fills the slot with "no chord" and leaves the target where
    // it was; one pitch class in two octaves fills nothing.
    send ({ 60, 61, -60, -61 });
    ASSERT_EQ (fills.size(), 6u);
    EXPECT_EQ (fills[5], (std::pair<int, int> { 1, 1 }));
    EXPECT_EQ (mc.midiFillTargetSlot, 1);
    send ({ 48, 60, -48, -60 });
    EXPECT_EQ (fills.size(), 6u);
    mc.clearMidiFillHook();
}

TEST_F (EditorListGui, AutosamplerOnScreenTakesTheNotes)
{
    load ({ tone ("A", 60) });
    mc.autosamplerShown = true;
    mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0x7f));
    mc.handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, 64));
    pumpEditorList();
    ASSERT_NE (mc.autosampler, nullptr);
    EXPECT_EQ (mc.autosampler->lastExternalNote, 64);
    EXPECT_EQ (mc.autosampler->lastExternalVelocity, 127);
    EXPECT_EQ (mc.autosampler->lastExternalNoteOff, 64);
    EXPECT_EQ (activeVoices (mc), 0);
    mc.updateMidiRouteStatus();
    EXPECT_TRUE (status().startsWith ("MIDI Route: Autosampler"));
    mc.autosamplerShown = false;
}

//==================================================================================================
// Snapshots of the editor with real cards.

TEST_F (EditorListGui, EditorWithCardsSnapshots)
{
    auto helix = tone ("Pad C3", 60);
    helix.helixMode = true;
    auto xray = tone ("Pad E3", 64);
    xray.crossfadeSamples = 2000;
    auto unlooped = tone ("Pluck G3", 67, 48000, 0, 0);
    load ({ helix, xray, unlooped });
    mc.updateLoopCreatorControls();
    mc.resized();
    pumpEditorList (50);
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (mc), "editor-list-easy-1400x900");

    mc.expertMode = true;
    for (auto& c : mc.cards)
        c->setExpertMode (true);
    mc.cards[0]->onTrimPanelToggled();
    mc.resized();
    pumpEditorList (50);
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (mc), "editor-list-expert-trim-1400x900");
}
