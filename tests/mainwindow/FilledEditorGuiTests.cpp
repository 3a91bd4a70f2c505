// The editor when its list already holds samples with cards: a second import, a session opened
// over it, an autosampled hand-over into it, and undo and redo on either side of an import. Each
// change replaces or re-sorts the sample list; every case ends by checking that card i is bound
// to sample i and shows that sample's name and record, so a card left over a freed or shifted
// list shows up here (and as a heap error under AddressSanitizer).

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/AutosampleTestNotes.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
bool pumpFilledEditorUntil (const std::function<bool()>& done, int maxTurns = 4000) { return corvanta::test::pumpUntilTrue (done, maxTurns); }

/** A held instrument note with a release tail: 20 ms attack, a steady sustain, then a 35 %
    exponential release, stereo 48 kHz. */
bool writeNoteWav (const juce::File& file, double hz, double seconds)
{
    const double rate = 48000.0;
    const int frames = (int) (seconds * rate);
    const int releaseStart = (int) (frames * 0.65);
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        double env = std::min (1.0, t / 0.02);
        if (i > releaseStart)
            env *= std::exp (-6.0 * (i - releaseStart) / (double) (frames - releaseStart));
        const double v = 0.4 * env * (std::sin (2.0 * juce::MathConstants<double>::pi * hz * t)
                                      + 0.3 * std::sin (4.0 * juce::MathConstants<double>::pi * hz * t));
        buffer.setSample (0, i, (float) v);
        buffer.setSample (1, i, (float) (0.9 * v));
    }
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 24, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }
    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

double hzOf (int midi) { return 440.0 * std::pow (2.0, (midi - 69) / 12.0); }

ImportModeDialogComponent* openImportDialog (MainComponent& mc)
{
    return corvanta::test::importDialogContent<ImportModeDialogComponent> (mc);
}

enum class Choice { keepLoops, xray, oneShot };

/** No import, loop job or batch Find loop runs or waits for its next step. */
using corvanta::test::windowIsIdle;
using corvanta::test::loadSessionAndWait;
using corvanta::test::sampleFileNames;

struct FilledEditorGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    /** A folder of instrument notes named prefix + note name, one per MIDI note. */
    juce::File noteFolder (const juce::String& name, const juce::String& prefix, std::initializer_list<int> notes,
                           double seconds = 0.6)
    {
        static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        auto folder = temp.folder.getChildFile (name);
        folder.createDirectory();
        for (int n : notes)
            EXPECT_TRUE (writeNoteWav (folder.getChildFile (prefix + "_" + names[n % 12] + juce::String (n / 12 - 2) + ".wav"),
                                       hzOf (n), seconds));
        return folder;
    }

    /** Drops `folder` on the window, answers the import-mode dialog and waits for the import and
        any loop work after it to end. */
    static void importThroughDialog (MainComponent& mc, const juce::File& folder, Choice choice)
    {
        mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
        ASSERT_TRUE (pumpFilledEditorUntil ([&] { return openImportDialog (mc) != nullptr; }));
        auto* dialog = openImportDialog (mc);
        switch (choice)
        {
            case Choice::keepLoops:
                dialog->keepExistingButton.triggerClick();
                break;
            case Choice::xray:
                dialog->findNewLoopButton.triggerClick();
                dialog->xrayButton.triggerClick();
                break;
            case Choice::oneShot:
                dialog->oneShotButton.triggerClick();
                break;
        }
        ASSERT_TRUE (pumpFilledEditorUntil ([&] { return mc.importDialog == nullptr && windowIsIdle (mc); }));
        // Posted steps after the job (card builds, the batch pass) run out.
        ASSERT_TRUE (pumpFilledEditorUntil ([&] {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            return windowIsIdle (mc);
        }));
    }

    /** Nothing of a card the list let go of can be reached while it waits to be deleted: the column
        shows the set's own cards only, and no click anywhere in the window, no keyboard focus, no
        Tab order and no accessibility client finds a released one or anything on it. While the
        set's cards are being built (`building`), a card waiting for its build may be hidden. */
    static void expectOnlyTheSetsCardsReachable (MainComponent& mc, bool building = false)
    {
        std::set<const juce::Component*> own;
        for (auto& card : mc.cards)
            own.insert (card.get());
        // The card of the column that `c` is on, or null.
        const auto releasedCardOf = [&] (const juce::Component* c) -> const juce::Component* {
            for (auto* p = c; p != nullptr; p = p->getParentComponent())
                if (p->getParentComponent() == &mc.cardsContainer)
                    return own.count (p) == 0 ? p : nullptr;
            return nullptr;
        };
        int shown = 0;
        for (auto* child : mc.cardsContainer.getChildren())
        {
            if (own.count (child) > 0)
            {
                EXPECT_TRUE (building || child->isVisible()) << "a card of the set is hidden";
                shown += child->isVisible() ? 1 : 0;
                continue;
            }
            EXPECT_FALSE (child->isVisible()) << "a released card shows";
            EXPECT_EQ (child->getAccessibilityHandler(), nullptr) << "a released card is offered to accessibility clients";
            int offered = 0;
            for (auto* inner : child->getChildren())
                offered += inner->getAccessibilityHandler() != nullptr ? 1 : 0;
            EXPECT_EQ (offered, 0) << "controls of a released card are offered to accessibility clients";
        }
        if (! building)
            EXPECT_EQ (shown, (int) mc.cards.size());
        EXPECT_EQ (releasedCardOf (juce::Component::getCurrentlyFocusedComponent()), nullptr) << "the focus stayed on a released card";
        if (auto traverser = mc.createKeyboardFocusTraverser())
            for (auto* c : traverser->getAllComponents (&mc))
                EXPECT_EQ (releasedCardOf (c), nullptr) << "Tab reaches " << c->getName() << " on a released card";
        // Every point of the window, as a click finds its target.
        int clicksOnReleased = 0;
        for (int y = 0; y < mc.getHeight(); y += 9)
            for (int x = 0; x < mc.getWidth(); x += 9)
                clicksOnReleased += releasedCardOf (mc.getComponentAt (x, y)) != nullptr ? 1 : 0;
        EXPECT_EQ (clicksOnReleased, 0) << "clicks land on released cards";
    }

    /** Card i is bound to sample i, reads that very record, shows its name and sits in the column;
        released cards waiting to be deleted there are out of reach. */
    static void expectCardsShowTheirSamples (MainComponent& mc)
    {
        ASSERT_EQ (mc.cards.size(), mc.samples.size());
        expectOnlyTheSetsCardsReachable (mc);
        for (size_t i = 0; i < mc.cards.size(); ++i)
        {
            SCOPED_TRACE (mc.samples[i].fileName);
            auto& card = *mc.cards[i];
            EXPECT_EQ (card.boundSampleIndex(), (int) i);
            EXPECT_EQ (&card.sample(), &mc.samples[i]);
            EXPECT_EQ (card.waveform.getSample(), &mc.samples[i]);
            const auto& s = mc.samples[i];
            EXPECT_EQ (card.fileNameLabel.getText(), s.exportName.isNotEmpty() ? s.exportName + ".wav" : s.fileName);
            EXPECT_EQ (card.getParentComponent(), &mc.cardsContainer);
        }
        if (mc.selectedSampleIndex >= 0 && mc.selectedSampleIndex < (int) mc.samples.size())
            EXPECT_EQ (mc.focusedWaveform.getSample(), &mc.samples[(size_t) mc.selectedSampleIndex]);
    }
};
} // namespace

TEST_F (FilledEditorGui, ImportingTwiceIntoOneEditorKeepsEveryCardOnItsSample)
{
    // The second import's notes sort between the first's, so every old index shifts.
    const auto first = noteFolder ("A", "Keys", { 48, 55, 62 });
    const auto second = noteFolder ("B", "Keys", { 50, 57, 64, 71 });

    struct Case
    {
        const char* what;
        Choice firstChoice, secondChoice;
    };
    for (const auto c : { Case { "X-ray then X-ray", Choice::xray, Choice::xray },
                          Case { "one-shot then X-ray", Choice::oneShot, Choice::xray },
                          Case { "X-ray then keep loops", Choice::xray, Choice::keepLoops } })
    {
        SCOPED_TRACE (c.what);
        MainComponent mc;
        mc.setSize (1400, 900);
        ASSERT_TRUE (mc.releaseTailToggle.getToggleState()) << "the default renders every loop preview with its tail";

        importThroughDialog (mc, first, c.firstChoice);
        ASSERT_EQ (mc.samples.size(), 3u);
        expectCardsShowTheirSamples (mc);
        mc.selectSample (2); // Keys_D3, which moves to index 4

        importThroughDialog (mc, second, c.secondChoice);
        ASSERT_EQ (mc.samples.size(), 7u);
        EXPECT_EQ (sampleFileNames (mc).joinIntoString (","),
                   "Keys_C2.wav,Keys_D2.wav,Keys_G2.wav,Keys_A2.wav,Keys_D3.wav,Keys_E3.wav,Keys_B3.wav");
        if (c.secondChoice == Choice::keepLoops)
            EXPECT_EQ (mc.selectedSampleIndex, 4) << "the focus follows its sample through the merge";
        expectCardsShowTheirSamples (mc);
        // The second import's notes carry the loops its X-ray pass found; the first's keep theirs.
        if (c.secondChoice == Choice::xray)
            for (const auto& s : mc.samples)
                if (juce::StringArray { "Keys_D2.wav", "Keys_A2.wav", "Keys_E3.wav", "Keys_B3.wav" }.contains (s.fileName))
                    EXPECT_TRUE (s.hasExistingLoop && s.loopStart < s.loopEnd) << s.fileName;
        if (c.firstChoice == Choice::oneShot)
            EXPECT_FALSE (mc.samples[0].hasExistingLoop) << "Keys_C2 stays a one-shot";
    }
}

TEST_F (FilledEditorGui, OpeningASessionOverAFilledEditorShowsOnlyTheSessionsSamples)
{
    const auto archive = temp.file ("strings");
    {
        MainComponent writer;
        writer.samples = { corvanta::test::loopedSineSample ("Strings C2", 48, 24000, 48000.0, 4000, 16000),
                           corvanta::test::loopedSineSample ("Strings C3", 60, 24000, 48000.0, 4000, 16000) };
        ASSERT_TRUE (corvanta::test::saveSessionAndWait (writer, archive)) << writer.headerHintLabel.getText();
        ASSERT_TRUE (temp.file ("strings.corvanta").existsAsFile());
    }

    MainComponent mc;
    mc.setSize (1400, 900);
    importThroughDialog (mc, noteFolder ("A", "Keys", { 48, 52, 55, 59, 62 }), Choice::xray);
    ASSERT_EQ (mc.cards.size(), 5u);
    mc.selectSample (4);

    ASSERT_EQ (loadSessionAndWait (mc, temp.file ("strings")), "");
    pumpFilledEditorUntil ([&] { return windowIsIdle (mc); });
    EXPECT_EQ (sampleFileNames (mc).joinIntoString (","), "Strings C2.wav,Strings C3.wav");
    expectCardsShowTheirSamples (mc);
    EXPECT_EQ (mc.undoHistory.undoCount(), 0);
}

TEST_F (FilledEditorGui, ASessionsCardsAreBuiltAFewPerLoopTurnWithTheWindowFreeInBetween)
{
    // JUCE's loop on Linux runs every queued message in one go, those queued meanwhile included,
    // before it looks at the window's input: a build whose steps queued each other held the
    // window for the whole session. One turn of the loop must build one step and leave the next
    // to a later turn.
    const auto archive = temp.file ("pads");
    {
        MainComponent writer;
        for (int i = 0; i < 8; ++i)
            writer.samples.push_back (corvanta::test::loopedSineSample ("Pad " + juce::String (48 + i), 48 + i, 24000, 48000.0, 4000, 16000));
        ASSERT_TRUE (corvanta::test::saveSessionAndWait (writer, archive)) << writer.headerHintLabel.getText();
    }
    MainComponent mc;
    mc.setSize (1400, 900);
    // A step whose budget one card spends builds one card.
    mc.cardBuildSteps.budgetMs = 0.0;
    // The read lands in one message; the cards follow over later turns (runDispatchLoopUntil (0)
    // runs one pass).
    bool busyWhenInstalled = false;
    size_t cardsWhenInstalled = 99;
    mc.loadSessionFromFile (temp.file ("pads"), [&] (const juce::String& error) {
        EXPECT_EQ (error, "");
        busyWhenInstalled = mc.isBusy();
        cardsWhenInstalled = mc.cards.size();
    });
    for (int turn = 0; turn < 20000 && cardsWhenInstalled == 99; ++turn)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    ASSERT_NE (cardsWhenInstalled, 99u) << "the session read never landed";
    EXPECT_EQ (mc.cards.size(), 0u) << "a card was built in the pass the read landed in";
    EXPECT_TRUE (busyWhenInstalled);
    EXPECT_EQ (cardsWhenInstalled, 0u);

    juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    EXPECT_EQ (mc.cards.size(), 1u) << "one pass built more than its step";
    EXPECT_TRUE (mc.cardBuildSteps.isStepPending()) << "the next step waits for a later turn";
    EXPECT_TRUE (mc.isBusy());

    ASSERT_TRUE (pumpFilledEditorUntil ([&] { return windowIsIdle (mc); }));
    EXPECT_EQ (mc.cards.size(), 8u);
    EXPECT_FALSE (mc.cardBuildSteps.isStepPending());
    expectCardsShowTheirSamples (mc);
}

TEST_F (FilledEditorGui, ACardBuiltFarFromTheViewMeasuresItsSeamOnlyOnceItComesNear)
{
    // Measuring a loop as it plays reads tens of thousands of frames. The session's cards are
    // built a few per turn: a card far down the column measures nothing while it is built, and
    // shows its word once scrolled near, as a card that was there all along does.
    std::vector<SampleModel> pads;
    for (int i = 0; i < 12; ++i)
        pads.push_back (corvanta::test::loopedSineSample ("Pad " + juce::String (48 + i), 48 + i, 24000, 48000.0, 4000, 16000));
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.addToDesktop (0);
    mc.setVisible (true);
    mc.applyLoadedSession (std::vector<SampleModel> (pads), juce::var());
    ASSERT_TRUE (pumpFilledEditorUntil ([&] { return windowIsIdle (mc) && mc.cards.size() == pads.size(); }));
    corvanta::test::settleLoopPreviews (mc);
    expectCardsShowTheirSamples (mc);

    auto& near = *mc.cards.front();
    auto& far = *mc.cards.back();
    ASSERT_TRUE (near.seamQualityLabel.isVisible());
    EXPECT_NE (near.seamQualityLabel.getText(), "--");
    ASSERT_GT (far.getY(), mc.cardsViewport.getViewArea().getBottom() + mc.cardsViewport.getHeight()) << "the column is too short";
    EXPECT_EQ (far.seamQualityLabel.getText(), "--");

    mc.cardsViewport.setViewPosition (0, far.getY());
    ASSERT_TRUE (pumpFilledEditorUntil ([&] {
        corvanta::test::settleLoopPreviews (mc);
        return far.seamQualityLabel.getText() != "--";
    }));
    mc.removeFromDesktop();
}

TEST_F (FilledEditorGui, AnAutosampledHandOverIntoAFilledEditorRebuildsTheCardsInOrder)
{
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.autosampleImportWorkerCount = 2;
    importThroughDialog (mc, noteFolder ("A", "Keys", { 55, 62, 69 }), Choice::xray);
    ASSERT_EQ (mc.cards.size(), 3u);
    mc.selectSample (1); // Keys_D3

    mc.handleAutosamplerSamplesReady (corvanta::test::autosampledNotes ({ 48, 60, 67, 76 }), true, "xray");
    // The batch Find loop after the hand-over may already have run and replaced the import's
    // completion text by its own between two looks.
    ASSERT_TRUE (pumpFilledEditorUntil ([&] {
        const auto text = mc.headerHintLabel.getText();
        return text.startsWith ("Autosampling import complete") || (! mc.isBusy() && text.startsWith ("Find loop (Batch): complete"));
    })) << mc.headerHintLabel.getText();
    ASSERT_TRUE (pumpFilledEditorUntil ([&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        return windowIsIdle (mc);
    }));

    ASSERT_EQ (mc.samples.size(), 7u);
    EXPECT_EQ (mc.samples[mc.selectedSampleIndex >= 0 ? (size_t) mc.selectedSampleIndex : 0].fileName.isNotEmpty(), true);
    expectCardsShowTheirSamples (mc);
    for (size_t i = 1; i < mc.samples.size(); ++i)
        EXPECT_LE (mc.samples[i - 1].rootNote, mc.samples[i].rootNote) << "re-sorted by root";
}

TEST_F (FilledEditorGui, UndoAndRedoAroundAnImportRestoreListsTheirCardsCanShow)
{
    MainComponent mc;
    mc.setSize (1400, 900);
    importThroughDialog (mc, noteFolder ("A", "Keys", { 48, 60 }), Choice::xray);
    ASSERT_EQ (mc.cards.size(), 2u);

    // An edit before the import is undoable until the import starts a new history.
    mc.selectSample (1);
    const auto before = mc.samples[1].loopStart;
    mc.cards[1]->onNudgeLoop (*mc.cards[1], 100, 100);
    const auto nudged = mc.samples[1].loopStart;
    ASSERT_NE (nudged, before);
    ASSERT_TRUE (mc.undoHistory.canUndo());

    importThroughDialog (mc, noteFolder ("B", "Keys", { 43, 55, 67 }), Choice::xray);
    ASSERT_EQ (mc.samples.size(), 5u);
    // The import started a new history; what the batch Find loop after it changed is one step.
    // Undo as far as it goes never reaches back behind the import.
    for (int i = 0; i < 6 && mc.undoHistory.canUndo(); ++i)
    {
        mc.undo();
        ASSERT_EQ (mc.samples.size(), 5u);
        expectCardsShowTheirSamples (mc);
    }
    EXPECT_FALSE (mc.undoHistory.canUndo());
    ASSERT_EQ (mc.samples[3].fileName, "Keys_C3.wav");
    EXPECT_EQ (mc.samples[3].loopStart, nudged) << "the nudge before the import is not undone";

    // After the import: an edit, its undo and its redo, each ending with cards over the new list.
    const int target = 3; // Keys_C3
    ASSERT_EQ (mc.samples[target].fileName, "Keys_C3.wav");
    mc.selectSample (target);
    const auto loopBefore = std::make_pair (mc.samples[target].loopStart, mc.samples[target].loopEnd);
    mc.cards[target]->onNudgeLoop (*mc.cards[target], -200, -200);
    const auto loopAfter = std::make_pair (mc.samples[target].loopStart, mc.samples[target].loopEnd);
    ASSERT_NE (loopAfter, loopBefore);

    mc.undo();
    EXPECT_EQ (std::make_pair (mc.samples[target].loopStart, mc.samples[target].loopEnd), loopBefore);
    expectCardsShowTheirSamples (mc);
    mc.redo();
    EXPECT_EQ (std::make_pair (mc.samples[target].loopStart, mc.samples[target].loopEnd), loopAfter);
    expectCardsShowTheirSamples (mc);
    pumpFilledEditorUntil ([&] { return windowIsIdle (mc); });
    expectCardsShowTheirSamples (mc);

    auto image = corvanta::test::settledSnapshot (mc);
    corvanta::test::writeSnapshotImage (image, "filled_editor_after_import_undo_redo");
}

TEST_F (FilledEditorGui, CardsLetGoOfByANewSessionLeaveNothingThatReachesThem)
{
    // A filled editor whose cards have work under way when the session is cleared: loop previews
    // queued or rendering on the workers (release tails switched off, then on), a card whose
    // preview plays (its playhead timer), a crossfade move whose render waits for the next turn,
    // and a root note being typed. New Session lets every card go at once, with the column off
    // screen, and they are deleted over later turns: nothing of them may run or land after that
    // (a heap error under AddressSanitizer), with the column shown and with it covered (the
    // autosampler screen over it).
    const double rate = 48000.0;
    std::vector<SampleModel> notes;
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (int midi = 36; midi < 60; ++midi)
    {
        const int frames = (int) (2.0 * rate);
        juce::AudioBuffer<float> audio (2, frames);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            const double env = std::min (1.0, t / 0.02) * (i > frames * 0.65 ? std::exp (-6.0 * (i - frames * 0.65) / (frames * 0.35)) : 1.0);
            const float v = (float) (0.4 * env * std::sin (2.0 * juce::MathConstants<double>::pi * hzOf (midi) * t));
            audio.setSample (0, i, v);
            audio.setSample (1, i, 0.9f * v);
        }
        const auto name = juce::String ("Keys_") + names[midi % 12] + juce::String (midi / 12 - 2) + ".wav";
        notes.push_back (corvanta::test::heldStereoNote (name, midi, rate, std::move (audio)));
    }

    for (const bool covered : { false, true })
    {
        SCOPED_TRACE (covered ? "column covered" : "column shown");
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.addToDesktop (0);
        mc.setVisible (true);
        mc.applyLoadedSession (std::vector<SampleModel> (notes), juce::var());
        ASSERT_TRUE (pumpFilledEditorUntil ([&] { return windowIsIdle (mc) && mc.cards.size() == notes.size(); }));
        corvanta::test::settleLoopPreviews (mc);

        mc.releaseTailToggle.setToggleState (false, juce::dontSendNotification);
        mc.releaseTailToggle.onClick();
        mc.releaseTailToggle.setToggleState (true, juce::dontSendNotification);
        mc.releaseTailToggle.onClick();
        auto& playing = *mc.cards[1];
        playing.setPlaybackState (3, true);
        ASSERT_TRUE (playing.isTimerRunning());
        auto& fading = *mc.cards[2];
        fading.crossfadeSlider.setValue (fading.crossfadeSlider.getValue() + 10.0, juce::sendNotificationSync);
        ASSERT_TRUE (fading.previewRebuildPending);
        auto& typing = *mc.cards[0];
        typing.rootNoteEditor.grabKeyboardFocus();
        typing.rootNoteEditor.setText ("F#4");
        if (covered)
            mc.cardsViewport.setVisible (false);

        mc.startNewSession();
        EXPECT_TRUE (mc.cards.empty());
        EXPECT_FALSE (typing.rootNoteEditor.hasKeyboardFocus (true)) << "the focus left the old set";
        expectOnlyTheSetsCardsReachable (mc);
        EXPECT_TRUE (mc.cardsContainer.isVisible()) << "the column shows again, empty";
        EXPECT_TRUE (mc.samples.empty());

        // What the workers were rendering lands, the timers come due, the deletions run out.
        mc.previewRenderer.waitUntilIdle();
        ASSERT_TRUE (pumpFilledEditorUntil ([&] { return mc.retiredCards.empty() && ! mc.cardRetirementTimer.isTimerRunning(); }));
        corvanta::test::pumpMessages (100);
        EXPECT_EQ (mc.cardsContainer.getNumChildComponents(), 0) << "every released card was deleted";
        EXPECT_TRUE (mc.samples.empty()) << "nothing a released card did reached the new session";
        EXPECT_EQ (mc.headerHintLabel.getText(), "New session. Load WAV/AIFF/FLAC/SFZ or use drag and drop.");

        // The window goes on: the notes again, each card on its sample.
        mc.cardsViewport.setVisible (true);
        mc.applyLoadedSession (std::vector<SampleModel> (notes), juce::var());
        ASSERT_TRUE (pumpFilledEditorUntil ([&] { return windowIsIdle (mc) && mc.cards.size() == notes.size(); }));
        expectCardsShowTheirSamples (mc);
        EXPECT_EQ (mc.samples[0].rootNote, 36) << "the root note typed into a released card went nowhere";

        // A session opened over the editor while a card's root note is being typed: the new set's
        // cards are the only ones shown and reachable, at once and while they are built.
        auto& typingAgain = *mc.cards[3];
        typingAgain.rootNoteEditor.grabKeyboardFocus();
        typingAgain.rootNoteEditor.setText ("G#2");
        const auto released = mc.cards.size();
        mc.applyLoadedSession (std::vector<SampleModel> (notes.begin(), notes.begin() + 10), juce::var());
        EXPECT_GE (mc.retiredCards.size(), released) << "the old cards wait, out of reach, for their turns";
        expectOnlyTheSetsCardsReachable (mc);
        ASSERT_TRUE (pumpFilledEditorUntil ([&] {
            if (! ::testing::Test::HasFailure())
                expectOnlyTheSetsCardsReachable (mc, true);
            return windowIsIdle (mc) && mc.cards.size() == 10 && mc.retiredCards.empty();
        }));
        expectCardsShowTheirSamples (mc);
        EXPECT_EQ (mc.cardsContainer.getNumChildComponents(), 10) << "only the set's own cards are left in the column";
        EXPECT_EQ (mc.samples[3].rootNote, notes[3].rootNote) << "the root note typed into a released card went nowhere";
        mc.removeFromDesktop();
    }
}
