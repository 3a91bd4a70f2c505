// The main window's import: drops through filesDropped, the decode on the job slot (the window
// stays live), the import-mode dialog answered by a click, the finish, and job identity when a
// second import replaces a running one.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
bool pumpUntil (const std::function<bool()>& done, int maxTurns = 1500)
{
    for (int i = 0; i < maxTurns && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

template <typename Content>
Content* openDialogContent (MainComponent& mc)
{
    if (auto* window = mc.importDialog.getComponent())
        return dynamic_cast<Content*> (window->getContentComponent());
    return nullptr;
}

struct ImportGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    /** A folder of `count` WAVs of `frames` frames each, named prefix + index. */
    juce::File wavFolder (const juce::String& name, const juce::String& prefix, int count, int frames, double hz)
    {
        auto folder = temp.folder.getChildFile (name);
        folder.createDirectory();
        for (int i = 0; i < count; ++i)
            EXPECT_TRUE (corvanta::test::writeSineWav (folder.getChildFile (prefix + (count > 1 ? juce::String (i) : juce::String()) + ".wav"), frames, hz));
        return folder;
    }
};
} // namespace

TEST_F (ImportGui, DropDecodesOnTheSlotThenOneShotFinishes)
{
    auto folder = temp.folder.getChildFile ("in");
    folder.createDirectory();
    ASSERT_TRUE (corvanta::test::writeSineWav (folder.getChildFile ("Pad_C3.wav"), 44100, 261.6));
    ASSERT_TRUE (corvanta::test::writeSineWav (folder.getChildFile ("Pad_C4.wav"), 44100, 523.2));

    MainComponent mc;
    mc.setSize (1400, 900);
    EXPECT_TRUE (mc.isInterestedInFileDrag ({ folder.getFullPathName() }));
    EXPECT_FALSE (mc.isInterestedInFileDrag ({ temp.file ("x.txt").getFullPathName() }));

    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    // importFiles returned at once: the decode runs on the job slot.
    EXPECT_TRUE (mc.isBusy());
    ASSERT_TRUE (pumpUntil ([&] { return openDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    auto* dialog = openDialogContent<ImportModeDialogComponent> (mc);
    EXPECT_EQ (mc.importDialog->getName(), "Import Mode");
    dialog->oneShotButton.triggerClick();

    ASSERT_TRUE (pumpUntil ([&] { return mc.samples.size() == 2 && ! mc.importJobRunning; }));
    EXPECT_FALSE (mc.loopModeEnabled);
    EXPECT_EQ (mc.importLoopModeCombo.getSelectedId(), 2);
    EXPECT_EQ (mc.samples[0].fileName, "Pad_C3.wav");
    EXPECT_EQ (mc.selectedSampleIndex, 0);
    EXPECT_TRUE (mc.lastImportedPositions.empty()) << "no batch Find loop after a one-shot import";
}

TEST_F (ImportGui, CancelledAndEmptyRunsEndWithTheirTexts)
{
    MainComponent mc;
    mc.importFiles ({});
    ASSERT_TRUE (pumpUntil ([&] { return ! mc.isBusy(); }));
    EXPECT_EQ (mc.headerHintLabel.getText(), "No supported files imported.");

    ASSERT_TRUE (corvanta::test::writeSineWav (temp.file ("a.wav"), 4410, 440.0));
    mc.importFiles ({ temp.file ("a.wav") });
    ASSERT_TRUE (pumpUntil ([&] { return openDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    openDialogContent<ImportModeDialogComponent> (mc)->cancelButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return mc.importDialog == nullptr; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_TRUE (mc.samples.empty());
    EXPECT_FALSE (mc.isBusy());
}

TEST_F (ImportGui, ASecondImportReplacesTheFirst)
{
    const auto a = wavFolder ("A", "a", 6, 88200, 220.0);
    const auto b = wavFolder ("B", "b", 1, 22050, 330.0);

    MainComponent mc;
    mc.setSize (1400, 900);
    // A's decode is replaced while it runs: its result is dropped, B's dialog opens.
    mc.importFiles (collectImportFiles ({ a }));
    mc.importFiles (collectImportFiles ({ b }));
    ASSERT_TRUE (pumpUntil ([&] { return openDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    openDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! mc.samples.empty() && ! mc.importJobRunning; }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (mc.samples.size(), 1u);
    EXPECT_EQ (mc.samples[0].fileName, "b.wav");
    EXPECT_FALSE (mc.isBusy());
    EXPECT_EQ (mc.importDialog, nullptr) << "A's dialog never opened";
}

TEST_F (ImportGui, AnImportDuringAnotherAnalysisKeepsOnlyTheNewSamples)
{
    const auto a = wavFolder ("A", "a", 8, 132300, 220.0);
    const auto b = wavFolder ("B", "b", 1, 22050, 330.0);

    MainComponent mc;
    mc.setSize (1400, 900);
    mc.importFiles (collectImportFiles ({ a }));
    ASSERT_TRUE (pumpUntil ([&] { return openDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    // X-ray searches on A: B's import starts while A's analysis runs or its result is queued.
    auto* dialog = openDialogContent<ImportModeDialogComponent> (mc);
    dialog->findNewLoopButton.triggerClick();
    dialog->xrayButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return mc.importJobRunning.load(); }));
    mc.importFiles (collectImportFiles ({ b }));
    ASSERT_TRUE (pumpUntil ([&] { return openDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    openDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! mc.samples.empty() && ! mc.isBusy(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_EQ (mc.samples.size(), 1u);
    EXPECT_EQ (mc.samples[0].fileName, "b.wav");
    EXPECT_FALSE (mc.isBusy());
}

TEST_F (ImportGui, SfzQuestionsAreAskedOneAtATime)
{
    ASSERT_TRUE (corvanta::test::writeSineWav (temp.file ("a.wav"), 4410, 440.0));
    ASSERT_TRUE (corvanta::test::writeSineWav (temp.file ("b.wav"), 4410, 550.0));
    ASSERT_TRUE (temp.file ("i.sfz").replaceWithText (
        "<region> sample=a.wav group_label=Sustain\n<region> sample=b.wav group_label=Staccato\n"));
    ASSERT_TRUE (temp.file ("j.sfz").replaceWithText (
        "<region> sample=a.wav group_label=Sustain\n<region> sample=b.wav group_label=Staccato\n"));

    MainComponent mc;
    mc.setSize (1400, 900);
    mc.importFiles ({ temp.file ("i.sfz"), temp.file ("j.sfz") });
    EXPECT_EQ (mc.headerHintLabel.getText(),
               "Multiple articulations detected in SFZ. Please import one SFZ at a time to choose an articulation.");

    mc.importFiles ({ temp.file ("i.sfz") });
    ASSERT_TRUE (pumpUntil ([&] { return openDialogContent<SfzArticulationDialogComponent> (mc) != nullptr; }));
    EXPECT_EQ (mc.importDialog->getName(), "SFZ import");
    auto* chooser = openDialogContent<SfzArticulationDialogComponent> (mc);
    ASSERT_EQ (chooser->entryButtons.size(), 2);
    chooser->entryButtons[1]->triggerClick(); // the second articulation
    ASSERT_TRUE (pumpUntil ([&] { return openDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    openDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! mc.samples.empty() && ! mc.isBusy(); }));
    ASSERT_EQ (mc.samples.size(), 1u);
    EXPECT_TRUE (mc.importChoices.pendingSfzFile == juce::File()) << "the answer was consumed";
}
