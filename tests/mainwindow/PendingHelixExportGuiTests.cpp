// Export ZIP after an Expert-Helix autosample hand-over, before Apply Helix: the window says how
// many ranges are still pending and that Apply Helix makes them loop cleanly before anything is
// written. Cancel writes nothing and says so in the status line; "Export anyway" goes on to the
// save dialog and the export; once Helix is applied the export asks nothing. Driven as the user
// does it: the hand-over, the header's Export ZIP button, the answers, Apply Helix on a card.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "export/ExportSettings.h"
#include "import/AutosampleTestNotes.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

// Outside an anonymous namespace: the folder's test files share one translation unit.
struct PendingHelixExportGui : ContentWindowTest<MainComponent>
{
    void SetUp() override
    {
        showForExpertHandOver();
        // The hand-over's follow-up Find loop is left out: the pending ranges are what is exported.
        mc->autosampleSeam.startBatchFindLoop = [] (std::vector<int>, int) {};
    }

    juce::AlertWindow* waitForQuestion()
    {
        juce::AlertWindow* question = nullptr;
        pumpUntilTrue ([&] { return (question = findVisibleAlert (pendingHelixExportTitle)) != nullptr; }, 300);
        return question;
    }

    void clickExportZip()
    {
        mc->exportZipButton.triggerClick();
        pumpMessages (20);
    }

    int zipsIn (const juce::File& folder) const
    {
        return folder.getNumberOfChildFiles (juce::File::findFiles, "*.zip");
    }
};

TEST_F (PendingHelixExportGui, ExportSaysHowManyRangesArePendingAndWritesOnlyWhenAskedTo)
{
    mc->expertMode = true;
    mc->handleAutosamplerSamplesReady (autosampledNotes ({ 48, 52, 55 }), true, "helix");
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->isBusy() && mc->headerHintLabel.getText().startsWith ("Autosampling import complete"); }, 3000));
    ASSERT_EQ (mc->samples.size(), 3u);
    ASSERT_EQ (pendingHelixRangeCount (mc->samples, mc->loopModeEnabled), 3) << "the cards wait for Apply Helix";
    const auto exportFolder = temp.folder.getChildFile ("exports");
    exportFolder.createDirectory();

    // Asked before anything is written, and nothing is when the answer is Cancel.
    clickExportZip();
    auto* question = waitForQuestion();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (mc->activeFileChooser, nullptr) << "no save dialog before the answer";
    writeSnapshotImage (question->createComponentSnapshot (question->getLocalBounds()), "pending-helix-export-question");
    question->triggerButtonClick ("Cancel");
    pumpMessages (30);
    EXPECT_EQ (findVisibleAlert (pendingHelixExportTitle), nullptr);
    EXPECT_EQ (mc->activeFileChooser, nullptr);
    EXPECT_EQ (mc->headerHintLabel.getText(), pendingHelixExportSkippedText (3));
    EXPECT_EQ (pendingHelixRangeCount (mc->samples, mc->loopModeEnabled), 3) << "the answer changes no sample";
    writeComponentSnapshot (*mc, "pending-helix-export-cancelled");

    // "Export anyway" goes on to the save dialog; the file it names is written as it stands.
    clickExportZip();
    question = waitForQuestion();
    ASSERT_NE (question, nullptr);
    question->triggerButtonClick (pendingHelixExportAnyway);
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->activeFileChooser != nullptr; }));
    cancelAllModals();
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->activeFileChooser == nullptr; }));
    EXPECT_EQ (zipsIn (exportFolder), 0);
    ASSERT_TRUE (exportZipAndWait (*mc, exportFolder.getChildFile ("Pending"))); // what the dialog's answer runs
    EXPECT_TRUE (mc->headerHintLabel.getText().startsWith ("Export done: 3 files")) << mc->headerHintLabel.getText();
    EXPECT_EQ (zipsIn (exportFolder), 1);

    // Applied, the ranges loop cleanly and the export asks nothing.
    auto& card = *mc->cards.front();
    card.onApplyHelixToAll (card);
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->headerHintLabel.getText().startsWith ("Helix applied to all"); }, 6000))
        << mc->headerHintLabel.getText();
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->editorJobRunning.load(); }, 6000));
    EXPECT_EQ (pendingHelixRangeCount (mc->samples, mc->loopModeEnabled), 0);
    clickExportZip();
    EXPECT_EQ (findVisibleAlert (pendingHelixExportTitle), nullptr);
    EXPECT_NE (mc->activeFileChooser, nullptr);
}
