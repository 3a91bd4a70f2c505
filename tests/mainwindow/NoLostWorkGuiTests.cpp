// Nothing the user made goes without a question, and an import ends with its result or its reason.
// Driven through the window's own entries: a folder dropped and imported, the menu commands, the
// header buttons, Ctrl+Q, the Autosampler's hand-over and the session chooser's answer.
//  - Replacing the samples (New Session, Open Session, New Autosample) and quitting ask with Save /
//    Discard / Cancel while work is unsaved; Save writes the session first and goes on only when
//    that worked. A drop or a hand-over adds to the list and keeps what is there.
//  - Notes still being handed over count too: the action waits for them, then asks; files dropped
//    meanwhile come in after them.
//  - An export keeps only what it wrote: snapshot slots, left-out samples and header settings
//    still ask.
//  - An analysis that throws ends with "Import failed: <reason>" over the editor as it was.
//  - A drop while the previous import's cards are being built finishes that import first.
//  - "Session loaded: ..." stays once the session's cards are built.

#include "base/MainMenuCommand.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/AutosampleTestNotes.h"
#include "import/ImportEntry.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "session/SessionArchive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace
{
using namespace corvanta::test;

bool pumpLong (const std::function<bool()>& done) { return pumpUntilTrue (done, 3000); }

struct NoLostWorkGui : ::testing::Test
{
    TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> owned = std::make_unique<MainComponent>();
    MainComponent& mc = *owned;
    int quits = 0;

    void SetUp() override
    {
        mc.setSize (1400, 900);
        mc.quitApplication = [this] { ++quits; };
        mc.importAnalysisWorkerCount = 3;
    }

    void TearDown() override
    {
        cancelAllModals();
        owned.reset();
        pumpMessages (10);
    }

    /** A folder `name` of pad notes C3 upwards, one second each at 44.1 kHz. */
    juce::File padFolder (const juce::String& name, int count, int firstRoot = 48)
    {
        auto folder = temp.folder.getChildFile (name);
        folder.createDirectory();
        static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
        for (int i = 0; i < count; ++i)
        {
            const int root = firstRoot + i;
            const auto file = folder.getChildFile (name + "_" + names[root % 12] + juce::String (root / 12 - 1) + ".wav");
            EXPECT_TRUE (writeSineWav (file, 44100, 440.0 * std::pow (2.0, (root - 69) / 12.0)));
        }
        return folder;
    }

    ImportModeDialogComponent* importModeDialog() { return corvanta::test::importDialogContent<ImportModeDialogComponent> (mc); }

    enum class Mode { oneShot, xray };

    /** Drops `folder` on the window and answers the import-mode dialog. */
    void drop (const juce::File& folder, Mode mode)
    {
        mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
        ASSERT_TRUE (pumpLong ([&] { return importModeDialog() != nullptr; }));
        auto* dialog = importModeDialog();
        if (mode == Mode::oneShot)
        {
            dialog->oneShotButton.triggerClick();
        }
        else
        {
            dialog->findNewLoopButton.triggerClick();
            dialog->xrayButton.triggerClick();
        }
    }

    /** Drops `folder`, imports it as one-shots and waits for the finish. */
    void importOneShots (const juce::File& folder)
    {
        const auto before = mc.samples.size();
        drop (folder, Mode::oneShot);
        ASSERT_TRUE (pumpLong ([&] { return mc.samples.size() > before && ! mc.isBusy(); }));
        pumpMessages (30);
    }

    /** Imported pads saved to `name`: the work on screen is kept. */
    juce::File importAndSave (const juce::String& name)
    {
        importOneShots (padFolder ("Pads", 3));
        const auto file = temp.file (name);
        EXPECT_TRUE (corvanta::test::saveSessionAndWait (mc, file)) << mc.headerHintLabel.getText();
        EXPECT_FALSE (mc.hasUnsavedWork());
        return file;
    }

    /** The name the user types into NAME. */
    void typeName (const juce::String& name)
    {
        mc.nameEditor.setText (name, true);
        pumpMessages (20);
    }

    static juce::String storedName (const juce::File& session)
    {
        juce::String error;
        const auto loaded = readSessionArchive (session, error);
        EXPECT_TRUE (loaded.has_value()) << error;
        if (! loaded.has_value() || loaded->ui.getDynamicObject() == nullptr)
            return {};
        return loaded->ui.getDynamicObject()->getProperty ("namePrefix").toString();
    }

    static juce::AlertWindow* question (const juce::String& title) { return findVisibleAlert (title); }

    void answer (const juce::String& title, const juce::String& button)
    {
        auto* alert = question (title);
        ASSERT_NE (alert, nullptr) << title;
        alert->triggerButtonClick (button);
        pumpMessages (40);
        // A save the answer started runs on its worker: what follows it waits for it to land.
        EXPECT_TRUE (pumpUntilTrue ([this] { return ! mc.sessionSaveRunning.load(); }, 3000));
    }
};

/** One action that replaces the editor's samples or quits, as the user starts it. */
struct ReplacingAction
{
    const char* name;
    const char* title;
    std::function<void (MainComponent&)> start;
    /** Whether the action went through, given the quits since it started. */
    std::function<bool (MainComponent&, int quits)> happened;
};

std::vector<ReplacingAction> replacingActions()
{
    return {
        { "File > New Session", "New Session?", [] (MainComponent& mc) { mc.handleMenuCommand (NewSession); },
          [] (MainComponent& mc, int) { return mc.samples.empty() && mc.headerHintLabel.getText() == "New session created."; } },
        { "File > Open Session", "Open Session?", [] (MainComponent& mc) { mc.handleMenuCommand (OpenSession); },
          [] (MainComponent& mc, int) { return mc.activeFileChooser != nullptr; } },
        { "New Autosample", "Start a new autosample?", [] (MainComponent& mc) { mc.newAutosampleButton.triggerClick(); },
          [] (MainComponent& mc, int) { return mc.samples.empty() && mc.autosamplerShown; } },
        { "Quit", "Quit Corvanta?", [] (MainComponent& mc) { mc.quitAfterAsking(); },
          [] (MainComponent&, int quits) { return quits == 1; } },
    };
}
} // namespace

//==================================================================================================
// Unsaved work.

TEST_F (NoLostWorkGui, EveryReplacingActionAsksAndEachAnswerDoesWhatItSays)
{
    for (const auto& action : replacingActions())
    {
        SCOPED_TRACE (action.name);
        const auto stem = juce::String (action.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzNSOAQ");
        const auto session = importAndSave (stem + ".corvanta");
        // Only the NAME changes after the save: it names every exported file, so it is work.
        typeName ("Strings Warm");
        ASSERT_EQ (mc.unsavedWorkParts(), juce::StringArray ({ "NAME" }));
        auto start = [&] {
            action.start (mc);
            pumpMessages (40);
            auto* asked = question (action.title);
            EXPECT_NE (asked, nullptr) << "unsaved work must not go without a question";
            if (asked != nullptr)
                EXPECT_EQ (asked->getNumButtons(), 3);
        };
        auto untouched = [&] (int quitsBefore) {
            EXPECT_EQ (mc.samples.size(), 3u);
            EXPECT_EQ (mc.nameEditor.getText(), "Strings Warm");
            EXPECT_EQ (quits, quitsBefore);
            EXPECT_EQ (mc.activeFileChooser, nullptr);
            EXPECT_FALSE (mc.autosamplerShown);
        };

        // Cancel: nothing changes.
        int quitsBefore = quits;
        start();
        answer (action.title, "Cancel");
        untouched (quitsBefore);

        // Save into a session file that cannot be written: the action waits, the work stays.
        const auto kept = mc.currentSessionFile;
        auto blocker = temp.file ("blocker");
        blocker.replaceWithText ("a file, not a folder");
        mc.currentSessionFile = blocker.getChildFile ("x.corvanta");
        start();
        answer (action.title, "Save");
        EXPECT_TRUE (mc.headerHintLabel.getText().startsWith ("Session save failed")) << mc.headerHintLabel.getText();
        untouched (quitsBefore);

        // Save into the session file: the file holds the new NAME, then the action runs.
        mc.currentSessionFile = kept;
        start();
        answer (action.title, "Save");
        EXPECT_EQ (storedName (session), "Strings Warm");
        EXPECT_TRUE (action.happened (mc, quits - quitsBefore)) << mc.headerHintLabel.getText();
        cancelAllModals();
        if (mc.autosamplerShown)
            mc.closeAutosampler();
        mc.startNewSession();

        // Discard: the action runs and the file keeps what was saved before.
        const auto second = importAndSave (stem + "2.corvanta");
        const auto savedName = storedName (second);
        typeName ("Brass Dark");
        quitsBefore = quits;
        start();
        answer (action.title, "Discard");
        EXPECT_TRUE (action.happened (mc, quits - quitsBefore)) << mc.headerHintLabel.getText();
        EXPECT_EQ (storedName (second), savedName);
        EXPECT_NE (savedName, "Brass Dark");
        cancelAllModals();
        if (mc.autosamplerShown)
            mc.closeAutosampler();
        mc.startNewSession();
    }
}

TEST_F (NoLostWorkGui, SaveWithoutASessionFileAsksForOneAndCancellingItKeepsEverything)
{
    importOneShots (padFolder ("Pads", 2));
    ASSERT_EQ (mc.currentSessionFile, juce::File());
    mc.handleMenuCommand (NewSession);
    pumpMessages (40);
    auto* asked = question ("New Session?");
    ASSERT_NE (asked, nullptr);
    // The imported notes and the NAME the import derived lead what the question lists.
    EXPECT_TRUE (mc.unsavedWorkParts().joinIntoString (", ").startsWith ("sample edits, NAME"))
        << mc.unsavedWorkParts().joinIntoString (", ");
    writeSnapshotImage (asked->createComponentSnapshot (asked->getLocalBounds()), "unsaved-work-question");

    answer ("New Session?", "Save");
    EXPECT_NE (mc.activeFileChooser, nullptr) << "Save asks where the session goes";
    EXPECT_EQ (mc.samples.size(), 2u) << "nothing is cleared before the session is written";
    cancelAllModals();
    pumpUntilTrue ([&] { return mc.activeFileChooser == nullptr; });
    EXPECT_EQ (mc.samples.size(), 2u) << "a cancelled save chooser cancels the new session too";
    EXPECT_TRUE (mc.hasUnsavedWork());
}

TEST_F (NoLostWorkGui, HeaderSettingsAndSnapshotsAreWorkButTheViewIsNot)
{
    importAndSave ("kit.corvanta");

    // Where the user looks is not work.
    mc.selectSample (2);
    mc.zoomSlider.setValue (4.0, juce::sendNotificationSync);
    EXPECT_FALSE (mc.hasUnsavedWork()) << mc.unsavedWorkParts().joinIntoString (", ");
    mc.quitAfterAsking();
    EXPECT_EQ (quits, 1);

    // A header setting a session stores is.
    mc.loopOnlyToggle.setToggleState (! mc.loopOnlyToggle.getToggleState(), juce::sendNotificationSync);
    EXPECT_EQ (mc.unsavedWorkParts(), juce::StringArray ({ "header settings" }));
    mc.loopOnlyToggle.setToggleState (! mc.loopOnlyToggle.getToggleState(), juce::sendNotificationSync);
    EXPECT_FALSE (mc.hasUnsavedWork()) << "back as saved";

    // A filled snapshot slot is.
    mc.onBatchSnapshotClicked (0);
    EXPECT_TRUE (mc.unsavedWorkParts().contains ("snapshot slots")) << mc.unsavedWorkParts().joinIntoString (", ");
}

TEST_F (NoLostWorkGui, ADropAndAHandOverAddToTheListAndKeepUnsavedEdits)
{
    importOneShots (padFolder ("Pads", 2));
    auto* card = mc.cardForSampleIndex (0);
    ASSERT_NE (card, nullptr);
    mc.applyCardTrim (*card, 2000, false, false);
    ASSERT_EQ (mc.samples[0].length, 44100 - 2000);

    // A drop adds without asking: the trimmed note is still there, trimmed.
    importOneShots (padFolder ("More", 2, 60));
    EXPECT_EQ (question ("New Session?"), nullptr);
    ASSERT_EQ (mc.samples.size(), 4u);
    EXPECT_EQ (mc.samples[0].length, 44100 - 2000);

    // So does the Autosampler's hand-over.
    mc.autosampleImportWorkerCount = 2;
    mc.handleAutosamplerSamplesReady (autosampledNotes ({ 72, 74 }), false, "helix");
    ASSERT_TRUE (pumpLong ([&] { return ! mc.isBusy() && mc.samples.size() == 6; }));
    EXPECT_EQ (mc.samples[0].length, 44100 - 2000);
    EXPECT_TRUE (mc.hasUnsavedWork());
}

//==================================================================================================
// Notes on their way.

namespace
{
/** Holds the autosample hand-over's analysis until it is opened (at most 10 s, then it lets go by
    itself), so a test can act while the notes are still on their way. */
struct HandOverGate
{
    std::atomic<bool> entered { false }, open { false };

    std::function<void (const SampleModel&)> probe()
    {
        return [this] (const SampleModel&) {
            entered = true;
            for (int i = 0; i < 1000 && ! open; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
        };
    }
};
} // namespace

TEST_F (NoLostWorkGui, ReplacingOrQuittingDuringAHandOverWaitsForItsNotesThenAsks)
{
    // Ten-second notes of a long run still being analysed: the editor is empty meanwhile, and
    // every action that replaces or quits must neither end their import nor go without asking.
    mc.autosampleImportWorkerCount = 2;
    for (const auto& action : replacingActions())
        for (const char* reply : { "Cancel", "Discard" })
        {
            SCOPED_TRACE (juce::String (action.name) + ", answered " + reply);
            HandOverGate gate;
            mc.importAnalysisProbe = gate.probe();
            mc.handleAutosamplerSamplesReady (autosampledNotes ({ 60, 64, 67 }, 2.0), false, "helix");
            ASSERT_TRUE (pumpLong ([&] { return gate.entered.load(); }));
            ASSERT_TRUE (mc.samples.empty());

            const int quitsBefore = quits;
            action.start (mc);
            pumpMessages (60);
            EXPECT_EQ (question (action.title), nullptr) << "asked before the notes were in the editor";
            EXPECT_EQ (quits, quitsBefore) << "quit with the notes still on their way";
            EXPECT_TRUE (mc.autosampleImportHoldsEditor) << "the action ended the hand-over";

            gate.open = true;
            ASSERT_TRUE (pumpLong ([&] { return question (action.title) != nullptr; })) << mc.headerHintLabel.getText();
            EXPECT_EQ (mc.samples.size(), 3u) << "the handed-over notes are in the editor when the question comes";
            EXPECT_TRUE (mc.unsavedWorkParts().contains ("sample edits")) << mc.unsavedWorkParts().joinIntoString (", ");
            answer (action.title, reply);
            ASSERT_TRUE (pumpLong ([&] { return question (action.title) == nullptr; }));
            if (juce::String (reply) == "Cancel")
            {
                pumpMessages (20);
                EXPECT_EQ (mc.samples.size(), 3u);
                EXPECT_EQ (quits, quitsBefore);
                EXPECT_FALSE (mc.autosamplerShown);
            }
            else
            {
                EXPECT_TRUE (pumpLong ([&] { return action.happened (mc, quits - quitsBefore); })) << mc.headerHintLabel.getText();
            }
            mc.importAnalysisProbe = nullptr;
            cancelAllModals();
            if (mc.autosamplerShown)
                mc.closeAutosampler();
            mc.startNewSession();
            ASSERT_TRUE (pumpLong ([&] { return windowIsIdle (mc); }));
        }
}

TEST_F (NoLostWorkGui, FilesDroppedDuringAHandOverComeInAfterItsNotes)
{
    mc.autosampleImportWorkerCount = 2;
    HandOverGate gate;
    mc.importAnalysisProbe = gate.probe();
    mc.handleAutosamplerSamplesReady (autosampledNotes ({ 72, 74 }, 2.0), false, "helix");
    ASSERT_TRUE (pumpLong ([&] { return gate.entered.load(); }));

    const auto folder = padFolder ("Dropped", 2);
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    pumpMessages (60);
    EXPECT_EQ (importModeDialog(), nullptr) << "the drop started its import over the hand-over";
    gate.open = true;
    mc.importAnalysisProbe = nullptr;

    ASSERT_TRUE (pumpLong ([&] { return importModeDialog() != nullptr; })) << mc.headerHintLabel.getText();
    EXPECT_EQ (mc.samples.size(), 2u) << "the autosampled notes are in before the dropped files";
    importModeDialog()->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpLong ([&] { return mc.samples.size() == 4 && ! mc.isBusy(); }));
    const auto names = sampleFileNames (mc);
    EXPECT_TRUE (names.contains ("Synth_72.wav") && names.contains ("Synth_74.wav")) << names.joinIntoString (", ");
}

TEST_F (NoLostWorkGui, NewAutosampleFromTheMenuDuringAHandOverOpensOnceItsNotesAreIn)
{
    // File > New Autosample adds to the editor. While notes are on their way it waits for them:
    // a run started there hands its notes over after theirs, never over them.
    mc.autosampleImportWorkerCount = 2;
    for (const bool secondRun : { false, true })
    {
        SCOPED_TRACE (secondRun ? "a second run's notes arrive meanwhile" : "the menu alone");
        std::vector<int> landed; // the count of each hand-over, in the order they finish
        mc.autosampleSeam.schedulePostHandoffTour = [&landed] (bool, int newCount) { landed.push_back (newCount); };
        HandOverGate gate;
        mc.importAnalysisProbe = gate.probe();
        mc.handleAutosamplerSamplesReady (autosampledNotes ({ 60, 64, 67 }, 2.0), false, "helix");
        ASSERT_TRUE (pumpLong ([&] { return gate.entered.load(); }));

        mc.handleMenuCommand (NewAutosample);
        pumpMessages (30);
        EXPECT_FALSE (mc.autosamplerShown) << "the Autosampler opened over notes still on their way";
        EXPECT_TRUE (mc.autosampleImportHoldsEditor) << "the menu ended the hand-over";
        if (secondRun)
        {
            // As the Autosampler hands a finished job's notes over.
            mc.handleAutosamplerSamplesReady (autosampledNotes ({ 72, 76 }, 2.0), false, "helix");
            pumpMessages (30);
            EXPECT_TRUE (mc.autosampleImportHoldsEditor) << "the second hand-over ended the first";
            EXPECT_TRUE (mc.samples.empty());
        }

        gate.open = true;
        mc.importAnalysisProbe = nullptr;
        const size_t all = secondRun ? 5 : 3;
        ASSERT_TRUE (pumpLong ([&] { return mc.samples.size() == all && ! mc.isBusy() && ! mc.autosampleImportHoldsEditor; }))
            << mc.headerHintLabel.getText();
        pumpMessages (30);
        EXPECT_EQ (landed, (secondRun ? std::vector<int> { 3, 2 } : std::vector<int> { 3 })) << "the first run's notes land first";
        const auto names = sampleFileNames (mc);
        for (const int root : { 60, 64, 67 })
            EXPECT_TRUE (names.contains ("Synth_" + juce::String (root) + ".wav")) << names.joinIntoString (", ");
        // Alone, the menu's Autosampler opens over the notes once they are in; after a second
        // run the editor shows that run's notes too.
        EXPECT_EQ (mc.autosamplerShown, ! secondRun);

        if (mc.autosamplerShown)
            mc.closeAutosampler();
        mc.startNewSession();
        ASSERT_TRUE (pumpLong ([&] { return windowIsIdle (mc); }));
    }
}

//==================================================================================================
// Exports.

TEST_F (NoLostWorkGui, AnExportKeepsOnlyWhatItWrote)
{
    // Pads with loops, saved: then one change each, an export, and New Session as the user meets it.
    drop (padFolder ("Pads", 3), Mode::xray);
    ASSERT_TRUE (pumpLong ([&] { return mc.samples.size() == 3 && windowIsIdle (mc) && mc.cards.size() == 3; }));
    const auto session = temp.file ("Pads.corvanta");
    ASSERT_TRUE (corvanta::test::saveSessionAndWait (mc, session)) << mc.headerHintLabel.getText();
    ASSERT_TRUE (mc.samples[0].hasExistingLoop);

    struct Case
    {
        const char* change;
        std::function<void()> make;
        juce::StringArray unsavedAfterExport;
    };
    const Case cases[] = {
        { "a loop stored in a card's snapshot slot", [&] { click (mc.cardForSampleIndex (0)->snapshotButtons[0]); }, { "sample edits" } },
        { "a batch snapshot slot", [&] { mc.onBatchSnapshotClicked (1); }, { "snapshot slots" } },
        { "a live-play setting", [&] { mc.attackSlider.setValue (mc.attackSlider.getValue() + 20.0, juce::sendNotificationSync); },
          { "header settings" } },
        { "a sample left out of the export", [&] { click (mc.cardForSampleIndex (2)->exportToggle); }, { "sample edits" } },
        { "NAME and a trim on an exported sample",
          [&] {
              typeName ("Pads Warm");
              mc.applyCardTrim (*mc.cardForSampleIndex (1), 1500, false, false);
          },
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        c.make();
        ASSERT_TRUE (mc.hasUnsavedWork());
        const auto zip = temp.file ("Pads.zip");
        ASSERT_TRUE (exportZipAndWait (mc, zip));
        ASSERT_TRUE (zip.existsAsFile()) << mc.headerHintLabel.getText();
        EXPECT_EQ (mc.unsavedWorkParts(), c.unsavedAfterExport) << mc.unsavedWorkParts().joinIntoString (", ");

        mc.handleMenuCommand (NewSession);
        pumpMessages (40);
        if (c.unsavedAfterExport.isEmpty())
        {
            EXPECT_EQ (question ("New Session?"), nullptr);
            EXPECT_TRUE (mc.samples.empty()) << "what the export wrote is kept: nothing to ask";
            break;
        }
        ASSERT_NE (question ("New Session?"), nullptr) << "what the export did not write went without a question";
        answer ("New Session?", "Cancel");
        EXPECT_EQ (mc.samples.size(), 3u);
        ASSERT_TRUE (corvanta::test::saveSessionAndWait (mc, session)); // kept again before the next change
        zip.deleteFile();
    }
}

//==================================================================================================
// Import failures.

TEST_F (NoLostWorkGui, AnAnalysisThatThrowsEndsWithItsReasonOverTheEditorAsItWas)
{
    importOneShots (padFolder ("Pads", 2));
    const auto before = mc.samples.size();

    struct Case
    {
        const char* name;
        int throwAt; // the n-th analysed sample: 1 on the job's own thread, later ones on workers
        std::function<void()> thrower;
        juce::String expected;
    };
    const Case cases[] = {
        { "std::runtime_error while the workers run", 4, [] { throw std::runtime_error ("loop window out of range"); },
          "Import failed: loop window out of range." },
        { "a non-standard exception on the job's thread", 1, [] { throw 42; },
          "Import failed: an unknown error stopped it." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::atomic<int> seen { 0 };
        mc.importAnalysisProbe = [&seen, &c] (const SampleModel&) {
            if (++seen == c.throwAt)
                c.thrower();
        };
        drop (padFolder (juce::String ("Fails") + juce::String (c.throwAt), 6, 60), Mode::xray);
        ASSERT_TRUE (pumpLong ([&] { return mc.headerHintLabel.getText() == c.expected; })) << mc.headerHintLabel.getText();
        pumpMessages (30);
        EXPECT_FALSE (mc.isBusy());
        EXPECT_EQ (mc.headerHintLabel.getText(), c.expected);
        EXPECT_EQ (mc.samples.size(), before) << "the editor keeps what it had";
        EXPECT_EQ (mc.cards.size(), before);
        EXPECT_TRUE (mc.cardsViewport.isEnabled());
        EXPECT_TRUE (mc.sampleList.isEnabled());
        EXPECT_TRUE (mc.livePlayActive.load()) << "live play is back over the samples it had";
        mc.importAnalysisProbe = nullptr;
    }
}

TEST_F (NoLostWorkGui, ANewSessionDuringAnImportSearchWaitsForNoWorker)
{
    // The analysis of the dropped notes is held mid-search. A new session cancels that import and
    // must come back at once: the window never waits for a search to end.
    struct Gate
    {
        std::atomic<bool> entered { false }, open { false }, left { false };
    };
    auto gate = std::make_shared<Gate>();
    mc.importAnalysisProbe = [gate] (const SampleModel&) {
        gate->entered = true;
        for (int i = 0; i < 1000 && ! gate->open; ++i) // at most 10 s, then it lets go by itself
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        gate->left = true;
    };
    drop (padFolder ("Held", 4, 60), Mode::xray);
    ASSERT_TRUE (pumpLong ([&] { return gate->entered.load(); }));

    mc.startNewSession();
    EXPECT_FALSE (gate->left.load()) << "the new session waited for the held search to end";
    EXPECT_FALSE (mc.isBusy());
    EXPECT_TRUE (mc.samples.empty());
    gate->open = true; // the let-go worker ends; the destructor would wait for it too
    mc.importAnalysisProbe = nullptr;

    importOneShots (padFolder ("After", 2)); // the slot takes the next import as usual
    EXPECT_EQ (mc.samples.size(), 2u);
}

TEST_F (NoLostWorkGui, AnAutosampleImportThatThrowsKeepsTheRenderedNotesAndSaysSo)
{
    importOneShots (padFolder ("Pads", 2));
    struct Case
    {
        const char* name;
        std::function<void (const SampleModel&)> probe;
        juce::String reason;
        std::vector<int> roots;
    };
    const Case cases[] = {
        { "out of memory on every note", [] (const SampleModel&) { throw std::bad_alloc(); },
          "Import failed: not enough memory for these files.", { 72, 74, 76 } },
        { "one note's analysis throws, the others are prepared",
          [] (const SampleModel& s) {
              if (s.rootNote == 79)
                  throw std::runtime_error ("loop window out of range");
          },
          "Import failed: loop window out of range.", { 77, 79, 81 } },
    };
    int before = 2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        mc.importAnalysisProbe = c.probe;
        mc.autosampleImportWorkerCount = 2;
        std::vector<SampleModel> handed;
        for (const int root : c.roots)
            handed.push_back (autosampledNotes ({ root })[0]);
        mc.handleAutosamplerSamplesReady (std::move (handed), true, "xray");
        ASSERT_TRUE (pumpLong ([&] { return mc.headerHintLabel.getText().startsWith ("Import failed") && ! mc.isBusy(); }))
            << mc.headerHintLabel.getText();
        ASSERT_TRUE (pumpLong ([&] { return mc.cards.size() == mc.samples.size() && windowIsIdle (mc); }));
        // The reason, and what became of the notes: all three rendered notes are in the editor
        // beside what was there, with their audio, and the editor is usable.
        EXPECT_EQ (mc.headerHintLabel.getText(),
                   c.reason + " The 3 rendered notes are in the editor as far as the import got; Find loop searches any without a loop.");
        ASSERT_EQ ((int) mc.samples.size(), before + 3);
        for (const int root : c.roots)
        {
            const auto found = std::find_if (mc.samples.begin(), mc.samples.end(), [&] (const SampleModel& s) {
                return s.fileName == "Synth_" + juce::String (root) + ".wav";
            });
            ASSERT_NE (found, mc.samples.end()) << "note " << root;
            EXPECT_GT (found->audio.get().getNumSamples(), 0) << "note " << root;
        }
        EXPECT_TRUE (mc.cardsViewport.isEnabled()) << "the cards are usable again";
        EXPECT_TRUE (mc.sampleList.isEnabled());
        EXPECT_TRUE (mc.livePlayActive.load());
        EXPECT_TRUE (mc.hasUnsavedWork()) << "the kept notes count as work to save";
        before = (int) mc.samples.size();
        mc.importAnalysisProbe = nullptr;
    }
}

//==================================================================================================
// A drop while the previous import finishes.

TEST_F (NoLostWorkGui, ADropWhileTheCardsAreBuiltFinishesTheEarlierImportFirst)
{
    const auto first = padFolder ("First", 12);
    // One card a step, and the loop run one pass at a time below: however fast the machine, the
    // drop comes while the cards are still being built (a pump of a few ms runs many passes).
    mc.cardBuildSteps.budgetMs = 0.0;
    drop (first, Mode::xray);
    // The analysis is back and the cards are being built a few at a time; the finish waits for
    // the last one.
    for (int pass = 0; pass < 100000 && mc.pendingImportFinish == nullptr; ++pass)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    ASSERT_NE (mc.pendingImportFinish, nullptr);
    const auto builtBefore = mc.cards.size();
    EXPECT_LT (builtBefore, mc.samples.size());

    mc.filesDropped ({ padFolder ("Second", 1, 72).getFullPathName() }, 10, 10);
    // The earlier import is finished before the new one goes on: its summary, and its Find loop
    // work kept for after the new import (which stops live play while it runs). Its cards are
    // not all built in that one turn: the rest come a few per turn, as the import built the
    // others, while the new import reads its file.
    EXPECT_LE (mc.cards.size(), builtBefore + 2);
    EXPECT_EQ (mc.samples.size(), 12u);
    EXPECT_TRUE (mc.headerHintLabel.getText().startsWith ("Imported 12 file(s), 0 with existing loop metadata, 12 auto-looped."))
        << mc.headerHintLabel.getText();
    EXPECT_TRUE (mc.headerHintLabel.getText().endsWith ("Find loop on these samples follows the next import."));
    EXPECT_EQ (mc.interruptedBatchKeys.size(), 12);

    // Every sample keeps its card, bound to it, in the column, before the new import's question.
    ASSERT_TRUE (pumpLong ([&] { return mc.cards.size() == 12u && ! mc.cardBuildSteps.isStepPending(); }));
    ASSERT_EQ (mc.samples.size(), 12u);
    for (size_t i = 0; i < mc.cards.size(); ++i)
    {
        EXPECT_EQ (&mc.cards[i]->sample(), &mc.samples[i]);
        EXPECT_EQ (mc.cards[i]->getParentComponent(), &mc.cardsContainer);
        EXPECT_FALSE (mc.cards[i]->getBounds().isEmpty()) << "card " << i << " is laid out";
        EXPECT_TRUE (mc.samples[i].fileName.startsWith ("First_")) << mc.samples[i].fileName;
    }

    ASSERT_TRUE (pumpLong ([&] { return importModeDialog() != nullptr; }));
    importModeDialog()->findNewLoopButton.triggerClick();
    importModeDialog()->xrayButton.triggerClick();
    ASSERT_TRUE (pumpLong ([&] { return mc.samples.size() == 13 && ! mc.isBusy(); }));
    EXPECT_TRUE (mc.livePlayActive.load());
    // The new import's batch, then the earlier import's over its twelve samples.
    ASSERT_TRUE (pumpLong ([&] {
        return mc.interruptedBatchKeys.isEmpty() && windowIsIdle (mc)
               && mc.headerHintLabel.getText() == "Find loop (Batch): complete - all samples updated.";
    })) << mc.headerHintLabel.getText();
    EXPECT_EQ (mc.undoHistory.undoCount(), 2) << "one undo step per batch: the new import's and the earlier one's";
    EXPECT_EQ (mc.cards.size(), 13u);
}

//==================================================================================================
// Confirmation texts.

TEST_F (NoLostWorkGui, SessionLoadedStaysOnceTheCardsAreBuilt)
{
    importOneShots (padFolder ("Pads", 12));
    const auto session = temp.file ("Strings.corvanta");
    ASSERT_TRUE (corvanta::test::saveSessionAndWait (mc, session));
    mc.startNewSession();

    mc.onSessionFileChosen (session);
    // The read runs on a worker; its landing says so.
    ASSERT_TRUE (pumpLong ([&] { return ! mc.sessionReadRunning.load(); }));
    EXPECT_EQ (mc.headerHintLabel.getText(), "Session loaded: Strings.corvanta");
    ASSERT_TRUE (pumpLong ([&] { return ! mc.isBusy() && mc.cards.size() == 12; }));
    pumpMessages (200);
    EXPECT_TRUE (mc.livePlayActive.load());
    EXPECT_EQ (mc.headerHintLabel.getText(), "Session loaded: Strings.corvanta");
}
