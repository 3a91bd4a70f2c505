// What the editor tells the user while they play and edit: a preview with no audio output says
// why and lights nothing; an undo never brings back a search that is no longer running; MIDI fill
// marks the slot the next chord fills; the panel's "RR" follows the header's rule; the global
// crossfade shows its value while it moves.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "model/SmplChunk.h"

#include <map>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace
{
using namespace corvanta::test;

// Drives the editor in a test window through the calls and clicks a user's actions lead to, then
// reads back the status line, button colours, notices and sample data. The shared fixture opens
// the window, brings in notes as a session and can make the audio start fail. Much of the editor's
// work finishes on the message loop or on worker threads, so the tests alternate an action with
// pumping messages until a condition holds. The colours here are how a test recognises a lit
// button or a marked slot. Several tests go full circle, through undo and redo, a saved profile or
// an exported package.
const juce::Colour litCardButton (0xff4a95e5);
// The header's preview buttons light in a different colour from the cards'. Both constants have to
// stay in step with the editor: with an outdated value anyPreviewLit would find nothing lit.
const juce::Colour headerPlaying (0xff991b1b);
// Outline colour of the chord slot that MIDI fill will write to next.
const juce::Colour fillTarget (0xFF4EC0E8);

// The window and the pointer mc to its content come from the base fixture; this struct adds the
// ways to load notes, fail the audio device and read the feedback.
struct EditorFeedback : ContentWindowTest<MainComponent>
{
    void SetUp() override
    {
        // The size is set before the content is shown, and the message loop then gets a turn, so a
        // test body starts with an editor already opened at this size.
        window.setSize (1400, 900);
        showContent();
        pumpMessages (50);
    }

    /** Notes with a loop, as a session brings them in, their cards built (until then the
        window asks the user to wait). */
    void load (std::vector<SampleModel> list)
    {
        // The empty var means the session carries no interface settings of its own, just the
        // notes.
        mc->applyLoadedSession (std::move (list), juce::var());
        // Both conditions are needed: the import job has to be over and the window idle before
        // cards may be indexed. A failed ASSERT leaves this helper, not the calling test, and is
        // possible only because the helper returns void.
        ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->importJobRunning && windowIsIdle (*mc); }));
        pumpMessages (30);
    }

    /** The engine's start attempt ends as it does on a machine with no sound card. */
    void deviceFails (const juce::String& text)
    {
        auto& engine = mc->playbackEngine;
        // Waits for the engine's own attempt to finish first. Otherwise its real result could
        // arrive after the staged failure and replace it.
        ASSERT_TRUE (pumpUntilTrue ([&] { return engine.getInitState() != AudioInitState::Initialising; }, 600));
        // The staged result carries the engine's current generation number, so it is reported for
        // the present attempt, with the given text as the reason.
        engine.handleInitCompletion (engine.getInitGeneration(), false, text);
    }

    // Looks at three buttons on each card and three in the header, each group against its own
    // colour, and stops at the first match. With no cards the header is still checked.
    bool anyPreviewLit() const
    {
        for (auto& card : mc->cards)
            for (auto* b : { &card->playButton, &card->startButton, &card->loopButton })
                if (b->findColour (juce::TextButton::buttonColourId) == litCardButton)
                    return true;
        for (auto* b : { &mc->playFullButton, &mc->playFromStartButton, &mc->loopPreviewButton })
            if (b->findColour (juce::TextButton::buttonColourId) == headerPlaying)
                return true;
        return false;
    }

    // The label keeps its text while hidden, so this also works when the header is collapsed.
    juce::String status() const { return mc->headerHintLabel.getText(); }
};
} // namespace

//==================================================================================================

TEST_F (EditorFeedback, PreviewWithoutAnAudioOutputSaysWhyAndLightsNothing)
{
    // Two notes, because the ways below press buttons on the first and on the second card.
    load ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000),
            loopedSineSample ("Pad C4", 60, 48000, 48000.0, 6000, 30000) });
    // The same sentence must come back word for word in the status line and at the start of the
    // notice.
    deviceFails ("No audio output device could be opened.");

    // Every way in: a card's three buttons, the header's three, and Space on the focused card.
    struct Way { const char* name; std::function<void()> press; };
    // The cards' buttons are clicked, which JUCE delivers later through the message loop; the
    // header and keyboard entries call the window directly.
    const Way ways[] = {
        { "card Full", [&] { mc->cards[0]->playButton.triggerClick(); } },
        { "card From Start", [&] { mc->cards[0]->startButton.triggerClick(); } },
        { "card Loop", [&] { mc->cards[1]->loopButton.triggerClick(); } },
        { "header Play Full", [&] { mc->togglePreview (1); } },
        { "header From Start", [&] { mc->togglePreview (2); } },
        { "header Loop Preview", [&] { mc->togglePreview (4); } },
        { "Space", [&] { mc->toggleLoopPreviewFromKeyboard(); } },
    };
    for (const auto& way : ways)
    {
        // Clears the line so that a message found after the press was written by this press and
        // not by the one before.
        mc->setStatusLine ({});
        way.press();
        // Without this turn of the message loop a card's triggerClick would not have been handled
        // yet, and the checks for silence would pass for the wrong reason.
        pumpMessages (30);
        EXPECT_FALSE (mc->playbackEngine.isPlaying()) << way.name;
        EXPECT_FALSE (anyPreviewLit()) << way.name;
        EXPECT_EQ (status(), "Preview cannot play: No audio output device could be opened. Use Reconnect in Settings > "
                             "Preferences > Audio & MIDI.")
            << way.name;
        // Also with the header collapsed, where the status line is hidden: the notice says it.
        EXPECT_TRUE (mc->exportHintOverlay.isVisible()) << way.name;
        EXPECT_EQ (mc->exportHintOverlay.title, "Preview cannot play") << way.name;
        // Only the beginning is compared, as the notice may go on with advice after the engine's
        // reason.
        EXPECT_TRUE (mc->exportHintOverlay.body.startsWith ("No audio output device could be opened.")) << way.name;
        // Runs the window's closing handler after each way, so that the visibility check of the
        // next round speaks for the next press.
        mc->onExportHintOverlayClosed();
    }
    // Writes a picture for a person to look at; nothing in this test compares it.
    writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds(), true, 1.0f), "editor-preview-without-output");
}

// Calls the text function directly, without staging the engine states. Ready gives no text; an
// engine still opening gets a message without the Reconnect advice; a failure or timeout puts the
// reason between the prefix and the advice.
TEST_F (EditorFeedback, PreviewBlockedTextsFollowTheEngineState)
{
    struct Row { AudioInitState state; const char* error; const char* text; };
    // The reason is joined with a single space and gets no full stop of its own, hence "device
    // busy Use Reconnect". The last row has a reason of blanks only, which counts as no reason and
    // is replaced by a general one.
    const Row rows[] = {
        { AudioInitState::Ready, "", "" },
        { AudioInitState::Initialising, "", "Preview cannot play: the audio output is still opening." },
        { AudioInitState::Failed, "ALSA: device busy", "Preview cannot play: ALSA: device busy Use Reconnect in Settings > Preferences > Audio & MIDI." },
        { AudioInitState::TimedOut, "Audio initialisation timed out (device open stalled).",
          "Preview cannot play: Audio initialisation timed out (device open stalled). Use Reconnect in Settings > Preferences > Audio & MIDI." },
        { AudioInitState::Failed, "  ", "Preview cannot play: no audio output is open. Use Reconnect in Settings > Preferences > Audio & MIDI." },
    };
    for (const auto& row : rows)
        EXPECT_EQ (previewBlockedText (row.state, row.error), juce::String (row.text)) << (int) row.state;
}

TEST_F (EditorFeedback, UndoToAStateTakenDuringASearchLeavesNoCardFinding)
{
    load ({ loopedSineSample ("Pad C3", 48, 96000, 48000.0, 6000, 60000),
            loopedSineSample ("Pad C4", 60, 96000, 48000.0, 6000, 60000) });
    // The search runs on the first card and the later nudge on the second, so the undo step
    // belongs to one card while the other is still marked as searching.
    mc->selectSample (0);
    mc->runFindLoopForSelected();
    // Confirms that the search is still running; otherwise the undo step would not be taken during
    // one and the test would prove nothing.
    ASSERT_EQ (mc->cards[0]->findLoopButton.getButtonText(), "Finding...");

    // While the first card searches, the user nudges the second card's loop: an undo step.
    mc->onCardNudgeLoop (*mc->cards[1], 0, 5);
    // The search must be over before the undo, because the case at hand is a stored state that
    // says "running" when no job is left to clear it.
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->editorJobRunning.load(); }, 3000));
    ASSERT_EQ (mc->cards[0]->findLoopButton.getButtonText(), "Find loop");

    mc->undo();
    pumpMessages (30);
    // The nudge moved the loop end by 5, from 60000 to 60005; undo takes it back to 60000 and redo
    // below returns it to 60005.
    EXPECT_EQ (mc->samples[1].loopEnd, 60000) << "the nudge is undone";
    // Model and view are checked separately: the flag in the sample, then the card's caption and
    // whether the button can be pressed again.
    EXPECT_FALSE (mc->samples[0].findLoopRunning);
    EXPECT_EQ (mc->cards[0]->findLoopButton.getButtonText(), "Find loop");
    EXPECT_TRUE (mc->cards[0]->findLoopButton.isEnabled());

    // And back: redo brings the nudge, not a search.
    mc->redo();
    pumpMessages (30);
    EXPECT_EQ (mc->samples[1].loopEnd, 60005);
    EXPECT_EQ (mc->cards[0]->findLoopButton.getButtonText(), "Find loop");
}

TEST_F (EditorFeedback, MidiFillMarksTheSlotTheNextChordFills)
{
    load ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000) });
    // Opens the on-screen keyboard for the first card; the chord slots and the MIDI fill button
    // are in its panel.
    mc->showEditorScreenKeyboardForCard (*mc->cards[0], std::nullopt, editorKeyboardNoPlayHint);
    auto* box = mc->screenKeyboardCallOut.getComponent();
    ASSERT_NE (box, nullptr);
    // The call-out is a frame, and its first child is the panel itself. Both pointers are asserted
    // because the rest of the test works through them.
    auto* panel = dynamic_cast<Flyout*> (box->getChildComponent (0));
    ASSERT_NE (panel, nullptr);
    // Gives the index of the first slot outlined as the target, 0 to 3, or -1 when none is marked.
    const auto highlighted = [panel] {
        for (int i = 0; i < 4; ++i)
            if (panel->chordCombos[(size_t) i].findColour (juce::ComboBox::outlineColourId) == fillTarget)
                return i;
        return -1;
    };
    // Sends the notes from another thread, as MIDI input arrives outside the message thread. All
    // notes go down before the first is released, so they are held together as a chord. The thread
    // is joined and the message loop run before anything is checked.
    const auto play = [this] (std::initializer_list<int> notes) {
        std::thread input ([this, list = std::vector<int> (notes)] {
            for (int n : list)
                mc->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, n, (juce::uint8) 100));
            for (int n : list)
                mc->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, n));
        });
        input.join();
        pumpMessages (40);
    };

    // Switching MIDI fill on marks the first slot before any note has arrived.
    click (panel->midiFillButton);
    EXPECT_EQ (highlighted(), 0);

    play ({ 60, 64, 67 }); // C major
    // Id 2 is the entry for this chord; id 1 is the empty choice, as the next step shows.
    EXPECT_EQ (panel->chordCombos[0].getSelectedId(), 2);
    EXPECT_EQ (highlighted(), 1) << "the next chord goes to slot 2";

    play ({ 60, 66 }); // two pitch classes, no chord of the table: the slot is emptied and stays
    EXPECT_EQ (panel->chordCombos[1].getSelectedId(), 1);
    EXPECT_EQ (highlighted(), 1);

    play ({ 62 }); // one key fills nothing
    EXPECT_EQ (highlighted(), 1);

    // Fills slots 2, 3 and 4 in turn. The thread is written out again because play takes an
    // initializer_list, which a vector does not convert to.
    for (auto chord : { std::vector<int> { 65, 69, 72 }, std::vector<int> { 67, 71, 74 }, std::vector<int> { 69, 72, 76 } })
    {
        std::thread input ([this, chord] {
            for (int n : chord)
                mc->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOn (1, n, (juce::uint8) 100));
            for (int n : chord)
                mc->handleIncomingMidiMessage (nullptr, juce::MidiMessage::noteOff (1, n));
        });
        input.join();
        pumpMessages (40);
    }
    // Any id above 1 is a chord, so this shows that the third of these chords reached the last
    // slot.
    EXPECT_GT (panel->chordCombos[3].getSelectedId(), 1);
    EXPECT_EQ (highlighted(), 0) << "after slot 4 the highlight returns to slot 1";
}

// A number alone does not make a round robin. The button is enabled once an import or autosample
// index reaches 2, meaning a second variant exists; an index of 1, or the values of a plain note,
// -1 and 0, leave it disabled.
TEST_F (EditorFeedback, PanelRoundRobinIsOnlyForRealRoundRobins)
{
    struct Row { const char* what; int importIndex; int autosampleIndex; bool enabled; };
    const Row rows[] = {
        { "plain imported notes", -1, 0, false },
        { "one layer numbered 1", 1, 0, false },
        { "one autosampled take numbered 1", -1, 1, false },
        { "a second imported layer", 2, 0, true },
        { "a second autosampled take", -1, 2, true },
    };
    for (const auto& row : rows)
    {
        // Notes are loaded afresh for each row, so the numbers set in one round do not reach the
        // next.
        load ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000), loopedSineSample ("Pad C4", 60, 48000, 48000.0, 6000, 30000) });
        // The numbers as an import or an autosample run leaves them on the second note.
        mc->samples[1].importRoundRobinIndex = row.importIndex;
        mc->samples[1].autosampleRoundRobinIndex = row.autosampleIndex;
        // The indices were written straight into the model, so the window is laid out again before
        // the panel is opened and read.
        mc->resized();
        mc->showEditorScreenKeyboardForCard (*mc->cards[0], std::nullopt, editorKeyboardNoPlayHint);
        auto* box = mc->screenKeyboardCallOut.getComponent();
        ASSERT_NE (box, nullptr);
        auto* panel = dynamic_cast<Flyout*> (box->getChildComponent (0));
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->roundRobinButton.isEnabled(), row.enabled) << row.what;
        // Removes the panel before the next round replaces the cards, so that the next lookup
        // finds a panel opened for its own notes.
        mc->destroyScreenKeyboardPanelsNow();
    }
}

TEST_F (EditorFeedback, GlobalCrossfadeShowsItsValueWhileDraggedAndTheSummaryAtTheEnd)
{
    load ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000) });
    // Algorithm 1 is X-ray, the one for which the global crossfade is in use.
    mc->selectLoopCreatorAlgorithm (1);
    auto& slider = mc->globalCrossfadeSlider;
    // A synchronous notification runs the slider's handler before setValue returns, so the status
    // can be read without pumping messages.
    slider.setValue (12.0, juce::sendNotificationSync);
    EXPECT_EQ (status(), "Global Crossfade: 12%");
    slider.setValue (24.0, juce::sendNotificationSync);
    EXPECT_EQ (status(), "Global Crossfade: 24%");
    // The loop runs from 6000 to 30000, which is 24000 samples, and 24% of it is 5760.
    EXPECT_EQ (mc->samples[0].crossfadeSamples, 24000 * 24 / 100) << "lengths follow every step";
    // Setting the value does not end a drag, so the handler is called by hand, after a check that
    // one is attached. The text then changes from the running value to the summary.
    ASSERT_TRUE (slider.onDragEnd != nullptr);
    slider.onDragEnd();
    EXPECT_EQ (status(), "Global crossfade updated: 24%");
}

TEST_F (EditorFeedback, ImportSummaryStaysOnTheStatusLine)
{
    auto folder = temp.folder.getChildFile ("in");
    folder.createDirectory();
    // Writes Keys_C3, Keys_C4 and Keys_C5, doubling the frequency each time: 130.8, 261.6 and
    // 523.2.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (writeSineWav (folder.getChildFile ("Keys_C" + juce::String (3 + i) + ".wav"), 22050, 130.8 * (1 << i)));
    mc->filesDropped ({ folder.getFullPathName() }, 10, 10);
    // The dialog opens some time after the drop. Its pointer is null until then, and the cast
    // makes sure it is the import choice and not another dialog.
    ASSERT_TRUE (pumpUntilTrue ([&] {
        auto* w = mc->importDialog.getComponent();
        return w != nullptr && dynamic_cast<ImportModeDialogComponent*> (w->getContentComponent()) != nullptr;
    }, 1500));
    dynamic_cast<ImportModeDialogComponent*> (mc->importDialog->getContentComponent())->oneShotButton.triggerClick();
    // The count alone is not enough, as the job can still be running when the third sample is in
    // the list.
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->samples.size() == 3 && ! mc->importJobRunning; }, 1500));
    pumpMessages (30);
    EXPECT_EQ (status(), "Imported 3 file(s) as One-Shot.") << "not replaced by live play's MIDI route";
    // Live play did start, so its own message had the chance to replace the summary and did not.
    EXPECT_TRUE (mc->livePlayActive.load());
}

TEST_F (EditorFeedback, AnXraySessionWithoutAStoredCrossfadePlaysTheSlidersFiftyPercent)
{
    auto* ui = new juce::DynamicObject();
    // Names the algorithm but no crossfade value, which is the situation under test. The object is
    // handed to a juce::var below, and that holds the reference to it.
    ui->setProperty ("selectedLoopAlgorithm", "xray");
    // Fills the editor first, so the session that follows replaces notes already loaded.
    load ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000), loopedSineSample ("Pad C4", 60, 48000, 48000.0, 8000, 20000) });
    mc->applyLoadedSession ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000),
                              loopedSineSample ("Pad C4", 60, 48000, 48000.0, 8000, 20000) },
                            juce::var (ui));
    // The session's cards are built a few per message-loop turn; the crossfade comes with the last.
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->importJobRunning; }));
    // Previews are rendered after the crossfade is known; the buffer check at the end needs them
    // finished.
    corvanta::test::settleLoopPreviews (*mc);
    EXPECT_EQ (mc->loopCreatorAlgorithm, 1);
    EXPECT_EQ (mc->globalCrossfadeSlider.getValue(), 50.0);
    EXPECT_EQ (mc->samples[0].crossfadeSamples, 12000) << "half of the 24000-sample loop";
    // The same 50% of a shorter loop: 8000 to 20000 is 12000 samples, so 6000.
    EXPECT_EQ (mc->samples[1].crossfadeSamples, 6000);
    for (auto& card : mc->cards)
        EXPECT_GT (card->sample().renderedLoopBuffer.get().getNumSamples(), 0) << "the preview is rebuilt with it";
}

TEST_F (EditorFeedback, ALoadedProfileSetsTheVolumeHeardNotOnlyTheSlider)
{
    // Saves the profile at 0.5 and then moves the volume to 1.0. Reading the profile back thus has
    // to change both the slider and the engine to pass.
    mc->previewGainSlider.setValue (0.5, juce::sendNotificationSync);
    juce::String error;
    const auto profile = temp.file ("quiet.profile");
    ASSERT_TRUE (mc->writeProfileFile (profile, error)) << error;
    mc->previewGainSlider.setValue (1.0, juce::sendNotificationSync);
    // Proves that the slider reaches the engine and that the engine stands at 1.0 before the
    // profile is read.
    ASSERT_FLOAT_EQ (mc->playbackEngine.outputGain.load(), 1.0f);

    ASSERT_TRUE (mc->readProfileFile (profile, error)) << error;
    EXPECT_DOUBLE_EQ (mc->previewGainSlider.getValue(), 0.5);
    EXPECT_FLOAT_EQ (mc->playbackEngine.outputGain.load(), 0.5f) << "the engine plays at the slider's volume";
}

TEST_F (EditorFeedback, OurTonverkExportDroppedBackKeepsItsLoopsWithKeep)
{
    // Three notes with loops of their own, exported as Tonverk, unzipped and dropped back.
    load ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000), loopedSineSample ("Pad E3", 52, 48000, 48000.0, 5000, 28000),
            loopedSineSample ("Pad C4", 60, 48000, 48000.0, 7000, 31000) });
    // The test picks no target and relies on Tonverk being the selected one; another default would
    // make the rest meaningless, so it stops here.
    ASSERT_EQ (mc->exportTargetCombo.getText(), "Tonverk");
    const auto zip = temp.file ("pads.zip");
    ASSERT_TRUE (exportZipAndWait (*mc, zip));
    ASSERT_TRUE (zip.existsAsFile()) << status();
    const auto folder = temp.folder.getChildFile ("unpacked");
    folder.createDirectory();
    juce::ChildProcess unzip;
    // Runs the system's unzip tool, which therefore has to be on the path: -q keeps it quiet, -o
    // overwrites without asking and -d names the destination.
    ASSERT_TRUE (unzip.start (juce::StringArray { "unzip", "-qo", zip.getFullPathName(), "-d", folder.getFullPathName() }));
    unzip.waitForProcessToFinish (60000);
    ASSERT_EQ (unzip.getExitCode(), 0u);

    // What the export wrote: each WAV's smpl loop, by the WAV's root note.
    std::map<int, std::pair<int64_t, int64_t>> exported;
    for (const auto& wav : folder.findChildFiles (juce::File::findFiles, true, "*.wav"))
    {
        // Reads the loop and the root note back from the file itself, so the later comparison does
        // not depend on the importer.
        const auto loop = readWavSmplLoop (wav);
        const auto root = readWavSmplUnityNote (wav);
        ASSERT_TRUE (loop.has_value() && root.has_value()) << wav.getFileName();
        exported[*root] = { loop->loopStart, loop->loopEnd };
    }
    // The map is keyed by root note and the notes 48, 52 and 60 differ, so fewer than three
    // entries would mean a missing file or a repeated root.
    ASSERT_EQ (exported.size(), 3u);

    mc->filesDropped ({ folder.getFullPathName() }, 10, 10);
    TonverkImportModeDialogComponent* dialog = nullptr;
    ASSERT_TRUE (pumpUntilTrue ([&] {
        auto* w = mc->importDialog.getComponent();
        dialog = w != nullptr ? dynamic_cast<TonverkImportModeDialogComponent*> (w->getContentComponent()) : nullptr;
        return dialog != nullptr;
    }, 1500));
    ASSERT_TRUE (dialog->keepExistingButton.isShowing()) << "the export's WAVs and mapping carry loops";
    EXPECT_FALSE (dialog->descriptionLabel.getText().contains ("no embedded loops"));
    writeSnapshotImage (dialog->createComponentSnapshot (dialog->getLocalBounds()), "elmulti-with-loops-keep");
    dialog->keepExistingButton.triggerClick();
    // Waits for the summary as well as for the window to be free, because the window may not count
    // as busy yet right after the click.
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->isBusy() && status().startsWith ("Imported 3 file(s)"); }, 3000)) << status();
    ASSERT_EQ (mc->cards.size(), mc->samples.size());

    // The editor keeps the three notes it had; the three dropped ones come from the unzipped files.
    int imported = 0;
    for (const auto& s : mc->samples)
    {
        // Notes from before the drop have the same roots, so the source folder is what tells the
        // imported ones apart.
        if (! s.sourceFile.isAChildOf (folder))
            continue;
        ++imported;
        SCOPED_TRACE (s.fileName.toStdString());
        ASSERT_EQ (exported.count (s.rootNote), 1u);
        EXPECT_TRUE (s.hasExistingLoop);
        EXPECT_EQ (std::make_pair ((int64_t) s.loopStart, (int64_t) s.loopEnd), exported[s.rootNote]) << "the loop kept as exported";
        // The index is the distance from the start of the vector, which is valid only because s is
        // a reference to the element and not a copy.
        auto* card = mc->cardForSampleIndex ((int) (&s - mc->samples.data()));
        ASSERT_NE (card, nullptr);
        EXPECT_EQ (card->sample().loopStart, exported[s.rootNote].first) << "the card shows it";
    }
    // Guards against an empty pass: if no sample came from the folder, the loop above would have
    // checked nothing.
    EXPECT_EQ (imported, 3);
    // The loops the user had before the export come back: the export kept them where they were.
    std::map<int, std::pair<int64_t, int64_t>> original { { 48, { 6000, 30000 } }, { 52, { 5000, 28000 } }, { 60, { 7000, 31000 } } };
    // Closes the circle by comparing with the numbers loaded at the start, so that an export and
    // import shifted by the same amount would still be noticed.
    EXPECT_EQ (exported, original);
}

TEST_F (EditorFeedback, ATonverkImportShowsItsOwnBusyText)
{
    // Our own Tonverk export, unpacked, is what the user drops.
    load ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000), loopedSineSample ("Pad C4", 60, 48000, 48000.0, 6000, 30000) });
    ASSERT_EQ (mc->exportTargetCombo.getText(), "Tonverk");
    const auto zip = temp.file ("pads.zip");
    ASSERT_TRUE (exportZipAndWait (*mc, zip));
    ASSERT_TRUE (zip.existsAsFile()) << status();
    const auto folder = temp.folder.getChildFile ("unpacked");
    ASSERT_TRUE (juce::ZipFile (zip).uncompressTo (folder).wasOk());
    // The mapping file is what makes the drop a Tonverk import; without it the text expected below
    // would not be reached.
    ASSERT_GT (folder.findChildFiles (juce::File::findFiles, true, "*.elmulti").size(), 0);

    // Set before the recorder is attached, so this old text is not in the list and the first entry
    // comes from the drop.
    mc->setBusyMessage ("Find loop (Batch): 3/8 - earlier.wav"); // what the previous job left
    // Every text the overlay is given, in order (the plan's worker may replace one before the
    // test looks at it).
    std::mutex textsLock;
    juce::StringArray textsGiven;
    // The text may be set from a worker thread, so the list is filled under the lock.
    mc->onBusyMessageSet = [&] (const juce::String& text) {
        const std::lock_guard<std::mutex> guard (textsLock);
        textsGiven.add (text);
    };
    // Returns a copy made under the lock, so callers can go through it while more texts arrive.
    const auto given = [&] {
        const std::lock_guard<std::mutex> guard (textsLock);
        return textsGiven;
    };
    mc->filesDropped ({ folder.getFullPathName() }, 10, 10);
    // The drop plans first, then reads the mapping: each step shows its own text from its start.
    const auto mappingShown = [&] {
        for (const auto& text : given())
            if (text.startsWith ("Importing Tonverk mapping"))
                return true;
        return false;
    };
    // Searches the recorded texts instead of the one on screen, so a message shown only briefly
    // between two polls still counts.
    EXPECT_TRUE (pumpUntilTrue (mappingShown, 1500)) << given().joinIntoString (" | ");
    // The job has to end before the callback is removed, since the callback refers to the lock and
    // the list on this test's stack.
    pumpUntilTrue ([&] { return ! mc->importJobRunning.load(); }, 1500);
    mc->onBusyMessageSet = nullptr;
    ASSERT_FALSE (given().isEmpty());
    // The first text must be the drop's own, so the previous job's "Find loop" message is replaced
    // from the start.
    EXPECT_EQ (given()[0], "Planning import...") << given().joinIntoString (" | ");
    // The test answers no import dialog, so whatever is still open is dismissed before the window
    // goes away.
    cancelAllModals();
}
