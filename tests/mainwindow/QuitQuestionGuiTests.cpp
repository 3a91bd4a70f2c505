// Quitting as the user meets it: work that no session save or export has kept is not thrown away
// without a question; with nothing to lose the program quits at once. Driven through the same
// calls as the window: a folder dropped and imported, a card trimmed, Ctrl+Q, save and export.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/ImportEntry.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
using namespace corvanta::test;

struct QuitGui : ::testing::Test
{
    TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    MainComponent mc;
    int quits = 0;

    void SetUp() override
    {
        mc.setSize (1400, 900);
        mc.quitApplication = [this] { ++quits; };
    }

    void TearDown() override { cancelAllModals(); }

    /** Two pad notes dropped on the window and imported as one-shots. */
    void importTwoNotes()
    {
        auto folder = temp.folder.getChildFile ("in");
        folder.createDirectory();
        ASSERT_TRUE (writeSineWav (folder.getChildFile ("Pad_C3.wav"), 44100, 261.6));
        ASSERT_TRUE (writeSineWav (folder.getChildFile ("Pad_C4.wav"), 44100, 523.2));
        mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
        ASSERT_TRUE (pumpUntilTrue ([&] {
            auto* w = mc.importDialog.getComponent();
            return w != nullptr && dynamic_cast<ImportModeDialogComponent*> (w->getContentComponent()) != nullptr;
        }, 1500));
        dynamic_cast<ImportModeDialogComponent*> (mc.importDialog->getContentComponent())->oneShotButton.triggerClick();
        ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 2 && ! mc.importJobRunning; }, 1500));
        pumpMessages (30);
    }

    void pressCtrlQ()
    {
        EXPECT_TRUE (mc.keyPressed (juce::KeyPress ('q', juce::ModifierKeys::commandModifier, 0)));
        pumpMessages (20);
    }

    static juce::AlertWindow* quitQuestion() { return findVisibleAlert ("Quit Corvanta?"); }
};

juce::FileChooserDialogBox* visibleSaveDialog() { return visibleTopLevel<juce::FileChooserDialogBox>(); }
} // namespace

TEST_F (QuitGui, NothingLoadedQuitsAtOnce)
{
    pressCtrlQ();
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (quitQuestion(), nullptr);
}

TEST_F (QuitGui, ImportedWorkAsksAndCancelKeepsTheWindow)
{
    importTwoNotes();
    pressCtrlQ();
    auto* question = quitQuestion();
    ASSERT_NE (question, nullptr) << "imported samples that were never saved are work to lose";
    EXPECT_EQ (quits, 0);

    // A second Ctrl+Q while the question is up does not stack a second question.
    pressCtrlQ();
    int open = 0;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* a = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            open += a->isVisible() && a->getName() == "Quit Corvanta?" ? 1 : 0;
    EXPECT_EQ (open, 1);

    question->triggerButtonClick ("Cancel");
    pumpMessages (30);
    EXPECT_EQ (quits, 0);
    EXPECT_EQ (mc.samples.size(), 2u) << "Cancel leaves the work as it was";

    // Asked again, "Discard" ends the program without saving.
    mc.quitAfterAsking();
    ASSERT_NE (quitQuestion(), nullptr);
    quitQuestion()->triggerButtonClick ("Discard");
    pumpMessages (30);
    EXPECT_EQ (quits, 1);
}

TEST_F (QuitGui, SavedOrExportedWorkQuitsWithoutAskingUntilTheNextEdit)
{
    importTwoNotes();

    ASSERT_TRUE (corvanta::test::saveSessionAndWait (mc, temp.file ("work.corvanta")));
    ASSERT_TRUE (mc.headerHintLabel.getText().startsWith ("Session saved")) << mc.headerHintLabel.getText();
    pressCtrlQ();
    EXPECT_EQ (quitQuestion(), nullptr) << "nothing changed since the save";
    EXPECT_EQ (quits, 1);

    // A trim on the first card is an edit: the question comes back.
    auto* card = mc.cardForSampleIndex (0);
    ASSERT_NE (card, nullptr);
    mc.applyCardTrim (*card, 2000, false, false);
    ASSERT_EQ (mc.samples[0].length, 44100 - 2000) << mc.headerHintLabel.getText();
    mc.quitAfterAsking();
    ASSERT_NE (quitQuestion(), nullptr);
    quitQuestion()->triggerButtonClick ("Cancel");
    pumpMessages (30);

    // Undo back to the saved state: nothing to lose again.
    ASSERT_TRUE (mc.undoHistory.canUndo());
    mc.undo();
    mc.quitAfterAsking();
    EXPECT_EQ (quitQuestion(), nullptr);
    EXPECT_EQ (quits, 2);

    // An export keeps the work as a save does.
    mc.redo();
    mc.quitAfterAsking();
    ASSERT_NE (quitQuestion(), nullptr);
    quitQuestion()->triggerButtonClick ("Cancel");
    pumpMessages (30);
    ASSERT_TRUE (exportZipAndWait (mc, temp.file ("out.zip")));
    ASSERT_TRUE (temp.file ("out.zip").existsAsFile()) << mc.headerHintLabel.getText();
    mc.quitAfterAsking();
    EXPECT_EQ (quitQuestion(), nullptr);
    EXPECT_EQ (quits, 3);
}

TEST_F (QuitGui, AnOpenedSessionIsKeptWorkAndANewSessionHasNothingToLose)
{
    importTwoNotes();
    ASSERT_TRUE (corvanta::test::saveSessionAndWait (mc, temp.file ("work.corvanta")));
    mc.startNewSession();
    mc.quitAfterAsking();
    EXPECT_EQ (quits, 1);

    ASSERT_EQ (loadSessionAndWait (mc, temp.file ("work.corvanta")), "");
    pumpMessages (30);
    ASSERT_EQ (mc.samples.size(), 2u);
    mc.quitAfterAsking();
    EXPECT_EQ (quitQuestion(), nullptr) << "a session just opened holds nothing unsaved";
    EXPECT_EQ (quits, 2);
}

TEST_F (QuitGui, SaveFromTheQuitQuestionOffersTheSessionsNameWhereTheLastSessionWent)
{
    // A fresh home folder has no Documents folder: Save must offer a folder that exists.
    const auto home = temp.folder.getChildFile ("fresh-home");
    ASSERT_TRUE (home.createDirectory());
    const ScopedHome scopedHome (home);
    ASSERT_FALSE (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).exists());
    const auto sessions = temp.folder.getChildFile ("Sessions");
    ASSERT_TRUE (sessions.createDirectory());

    struct Case
    {
        const char* name;
        juce::File lastSessionFolder;
        juce::String typedName;
        juce::File offered;
    };
    // Without a folder of its own, Save offers Documents, made for it.
    const auto documents = home.getChildFile ("Documents");
    const Case cases[] = {
        { "no session saved yet", juce::File(), "Strings Warm", documents.getChildFile ("Strings Warm.corvanta") },
        { "the last session folder is gone", temp.folder.getChildFile ("gone"), "Brass: Dark/Low",
          documents.getChildFile ("Brass_ Dark_Low.corvanta") },
        { "the last session folder exists", sessions, "Keys", sessions.getChildFile ("Keys.corvanta") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        importTwoNotes();
        mc.currentSessionFile = juce::File();
        mc.lastSessionFolder = c.lastSessionFolder;
        mc.nameEditor.setText (c.typedName, true);
        const int quitsBefore = quits;

        mc.quitAfterAsking();
        ASSERT_NE (quitQuestion(), nullptr);
        quitQuestion()->triggerButtonClick ("Save");
        ASSERT_TRUE (pumpUntilTrue ([] { return visibleSaveDialog() != nullptr; }, 500)) << "Save asked for no file";
        auto* dialog = visibleSaveDialog();
        auto* browser = fileBrowserIn (*dialog);
        ASSERT_NE (browser, nullptr);
        EXPECT_EQ (browser->getRoot(), c.offered.getParentDirectory());
        EXPECT_EQ (browser->getSelectedFile (0), c.offered);
        writeSnapshotImage (dialog->createComponentSnapshot (dialog->getLocalBounds()), "quit-question-save-chooser");

        // Taken as offered, the session is written there and the program quits.
        dialog->exitModalState (1);
        ASSERT_TRUE (pumpUntilTrue ([&] { return quits > quitsBefore; }, 500)) << mc.headerHintLabel.getText();
        EXPECT_TRUE (c.offered.existsAsFile()) << mc.headerHintLabel.getText();
        EXPECT_EQ (mc.currentSessionFile, c.offered);
        mc.startNewSession();
    }
}
