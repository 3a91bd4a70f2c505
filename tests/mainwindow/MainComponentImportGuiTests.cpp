// The main window's import: drops through filesDropped, the decode on the job slot (the window
// stays live), the import-mode dialog answered by a click, the finish, and job identity when a
// second import replaces a running one.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/ImportPasses.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "model/AudioFileLoading.h"
#include "tests/import/SfzTreeFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
bool pumpImportUntil (const std::function<bool()>& done, int maxTurns = 1500) { return corvanta::test::pumpUntilTrue (done, maxTurns); }

using corvanta::test::importDialogContent;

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
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    auto* dialog = importDialogContent<ImportModeDialogComponent> (mc);
    EXPECT_EQ (mc.importDialog->getName(), "Import Mode");
    dialog->oneShotButton.triggerClick();

    ASSERT_TRUE (pumpImportUntil ([&] { return mc.samples.size() == 2 && ! mc.importJobRunning; }));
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
    ASSERT_TRUE (pumpImportUntil ([&] { return ! mc.isBusy(); }));
    EXPECT_EQ (mc.headerHintLabel.getText(), "No supported files imported.");

    ASSERT_TRUE (corvanta::test::writeSineWav (temp.file ("a.wav"), 4410, 440.0));
    mc.importFiles ({ temp.file ("a.wav") });
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    importDialogContent<ImportModeDialogComponent> (mc)->cancelButton.triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] { return mc.importDialog == nullptr; }));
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
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] { return ! mc.samples.empty() && ! mc.importJobRunning; }));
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

    // A's analysis waits in its first sample until B's import has begun (at most 10 s, then it
    // lets go by itself), so B always starts while A's analysis runs.
    struct Gate
    {
        std::atomic<bool> entered { false }, open { false };
    };
    auto gate = std::make_shared<Gate>();
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.importAnalysisProbe = [gate] (const SampleModel&) {
        gate->entered = true;
        for (int i = 0; i < 1000 && ! gate->open; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    };
    mc.importFiles (collectImportFiles ({ a }));
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    auto* dialog = importDialogContent<ImportModeDialogComponent> (mc);
    dialog->findNewLoopButton.triggerClick();
    dialog->xrayButton.triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] { return gate->entered.load(); }));
    ASSERT_TRUE (mc.importJobRunning.load());
    mc.importAnalysisProbe = nullptr;
    mc.importFiles (collectImportFiles ({ b }));
    gate->open = true;
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] { return ! mc.samples.empty() && ! mc.isBusy(); }));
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
    ASSERT_TRUE (pumpImportUntil ([&] { return ! mc.isBusy(); }));
    EXPECT_EQ (mc.headerHintLabel.getText(),
               "Multiple articulations detected in SFZ. Please import one SFZ at a time to choose an articulation.");

    mc.importFiles ({ temp.file ("i.sfz") });
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<SfzArticulationDialogComponent> (mc) != nullptr; }));
    EXPECT_EQ (mc.importDialog->getName(), "SFZ import");
    auto* chooser = importDialogContent<SfzArticulationDialogComponent> (mc);
    ASSERT_EQ (chooser->entryButtons.size(), 2);
    chooser->entryButtons[1]->triggerClick(); // the second articulation
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] { return ! mc.samples.empty() && ! mc.isBusy(); }));
    ASSERT_EQ (mc.samples.size(), 1u);
    EXPECT_TRUE (mc.importChoices.pendingSfzFile == juce::File()) << "the answer was consumed";
}

//==================================================================================================
// Planning a large instrument on the job slot

namespace
{
/** A library-sized SFZ: 20,000 staccato regions over 200 included parts and 8 sustain regions,
    all over four small WAVs. Reading and sorting it is the planning of its drop. */
struct SfzTreeImportGui : ImportGui
{
    corvanta::test::SfzTree tree;

    void SetUp() override
    {
        corvanta::test::SfzTreeLayout layout;
        layout.includeFiles = 200;
        layout.regionsPerInclude = 100;
        tree = corvanta::test::writeSfzTree (temp.folder.getChildFile ("Tree"), layout);
    }

    /** The window's plan has not come back: the job still runs and nothing it asks is open. */
    static bool planPending (MainComponent& mc) { return mc.importJobRunning.load() && mc.importDialog == nullptr; }
};

/** The (file name, root note) of each sample, in list order. */
juce::StringArray sampleKeys (const std::vector<SampleModel>& samples)
{
    juce::StringArray keys;
    for (const auto& s : samples)
        keys.add (s.fileName + " @" + juce::String (s.rootNote));
    return keys;
}
} // namespace

TEST_F (SfzTreeImportGui, ALargeTreePlansOnTheSlotAsksTheSameQuestionAndEndsWithItsCards)
{
    MainComponent mc;
    mc.setSize (1400, 900);
    // Declared after the window's content, so it lets go of it first.
    juce::DocumentWindow window ("test", juce::Colours::black, 0);
    window.setContentNonOwned (&mc, true);
    window.setVisible (true);

    // Every text the overlay is given, also the ones the plan's worker replaces before a paint.
    std::mutex textsLock;
    juce::StringArray textsGiven;
    mc.onBusyMessageSet = [&] (const juce::String& text) {
        const std::lock_guard<std::mutex> guard (textsLock);
        textsGiven.addIfNotAlreadyThere (text);
    };
    // The drop shows "Planning import..." at once; the plan's worker may already have replaced
    // it by the time the drop returns, so the texts are checked in the order they were given.
    mc.filesDropped ({ tree.sfz.getFullPathName() }, 10, 10);
    EXPECT_TRUE (mc.isBusy());

    // Posted right after the drop, so it runs before whatever the plan posts when it is done:
    // the window handles it (and paints its overlay) while the tree is still being read.
    bool ranWhilePlanning = false;
    juce::Image duringPlanning;
    juce::MessageManager::callAsync ([&] {
        ranWhilePlanning = planPending (mc);
        duringPlanning = mc.createComponentSnapshot (mc.getLocalBounds());
    });
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<SfzArticulationDialogComponent> (mc) != nullptr; }));
    EXPECT_TRUE (ranWhilePlanning) << "the posted message waited for the plan";
    corvanta::test::writeSnapshotImage (duringPlanning, "import_planning_large_sfz_tree");
    {
        const std::lock_guard<std::mutex> guard (textsLock);
        EXPECT_EQ (textsGiven, juce::StringArray ({ "Planning import...", "SFZ: reading Tree.sfz..." }))
            << textsGiven.joinIntoString (" | ");
    }
    mc.onBusyMessageSet = nullptr; // the plan has ended: nothing sets a text meanwhile

    // The question the synchronous planning asked: same window, texts and counts.
    EXPECT_FALSE (mc.isBusy());
    EXPECT_EQ (mc.importDialog->getName(), "SFZ import");
    auto* chooser = importDialogContent<SfzArticulationDialogComponent> (mc);
    EXPECT_EQ (chooser->titleLabel.getText(), "Multiple articulations detected");
    const std::vector<std::pair<juce::String, int>> expectedEntries { { "staccato", tree.staccatoRegions },
                                                                      { "sustain", tree.sustainRegions } };
    EXPECT_EQ (chooser->entries, expectedEntries);
    corvanta::test::writeSnapshotImage (mc.importDialog->createComponentSnapshot (mc.importDialog->getLocalBounds()),
                                        "import_planning_large_sfz_tree_question");

    // The answer plans the tree again (on the slot), decodes and asks how to treat loops.
    chooser->entryButtons[1]->triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    EXPECT_TRUE (mc.importChoices.pendingSfzFile == juce::File()) << "the answer was consumed";
    EXPECT_EQ (mc.headerHintLabel.getText(), "Importing SFZ mapping...");
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] { return mc.cards.size() == (size_t) tree.sustainRegions && ! mc.isBusy(); }));

    // The cards are what the same plan and decode give when run straight through.
    ImportChoiceMemory memory;
    memory.pendingSfzFile = tree.sfz;
    memory.pendingSfzArticulation = "sustain";
    const auto plan = planImport ({ tree.sfz }, memory);
    auto manager = createSampleFormatManager();
    auto expected = decodeImportPlan (plan, *manager, nullptr, {}).samples;
    std::stable_sort (expected.begin(), expected.end(),
                      [] (const SampleModel& a, const SampleModel& b) { return a.rootNote < b.rootNote; });
    ASSERT_EQ (mc.samples.size(), expected.size());
    EXPECT_EQ (sampleKeys (mc.samples), sampleKeys (expected));
    for (size_t i = 0; i < mc.cards.size(); ++i)
    {
        EXPECT_EQ (mc.cards[i]->boundSampleIndex(), (int) i);
        EXPECT_EQ (&mc.cards[i]->sample(), &mc.samples[i]);
    }
}

TEST_F (SfzTreeImportGui, StoppingThePlanLeavesTheEditorAsItWas)
{
    const auto pads = wavFolder ("Pads", "pad", 2, 22050, 220.0);
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.filesDropped ({ pads.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] { return mc.cards.size() == 2 && ! mc.isBusy(); }));
    const auto before = sampleKeys (mc.samples);
    const auto focused = mc.selectedSampleIndex;
    const auto* firstCard = mc.cards[0].get();

    // The job slot's stop, as a session load or a new session ends a running import.
    mc.filesDropped ({ tree.sfz.getFullPathName() }, 10, 10);
    bool stoppedWhilePlanning = false;
    juce::MessageManager::callAsync ([&] {
        stoppedWhilePlanning = planPending (mc);
        mc.stopBatchFindLoop();
    });
    corvanta::test::pumpMessages (30);
    ASSERT_TRUE (stoppedWhilePlanning);

    EXPECT_FALSE (mc.isBusy());
    EXPECT_EQ (mc.importDialog, nullptr) << "the stopped plan asked nothing";
    EXPECT_EQ (sampleKeys (mc.samples), before);
    EXPECT_EQ (mc.selectedSampleIndex, focused);
    ASSERT_EQ (mc.cards.size(), 2u);
    EXPECT_EQ (mc.cards[0].get(), firstCard) << "the cards were left alone";
    EXPECT_TRUE (mc.importChoices == ImportChoiceMemory());

    // The window takes the next drop as usual.
    mc.filesDropped ({ tree.sfz.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpImportUntil ([&] { return importDialogContent<SfzArticulationDialogComponent> (mc) != nullptr; }));
    corvanta::test::cancelAllModals();
}

TEST_F (SfzTreeImportGui, ADropWhileAPlanRunsReplacesIt)
{
    const auto single = wavFolder ("Single", "b", 1, 22050, 330.0);
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.filesDropped ({ tree.sfz.getFullPathName() }, 10, 10);
    bool replacedWhilePlanning = false;
    juce::MessageManager::callAsync ([&] {
        replacedWhilePlanning = planPending (mc);
        mc.filesDropped ({ single.getFullPathName() }, 10, 10);
    });
    bool treeAsked = false;
    ASSERT_TRUE (pumpImportUntil ([&] {
        treeAsked = treeAsked || importDialogContent<SfzArticulationDialogComponent> (mc) != nullptr;
        return importDialogContent<ImportModeDialogComponent> (mc) != nullptr;
    }));
    ASSERT_TRUE (replacedWhilePlanning);
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpImportUntil ([&] {
        treeAsked = treeAsked || importDialogContent<SfzArticulationDialogComponent> (mc) != nullptr;
        return ! mc.samples.empty() && ! mc.isBusy();
    }));
    corvanta::test::pumpMessages (30);
    EXPECT_FALSE (treeAsked) << "the replaced plan's question never opened";
    EXPECT_EQ (mc.importDialog, nullptr);
    ASSERT_EQ (mc.samples.size(), 1u);
    EXPECT_EQ (mc.samples[0].fileName, "b.wav");
}

TEST_F (SfzTreeImportGui, ASessionOpenedOrStartedWhileAPlanRunsDropsThePlan)
{
    const auto archive = temp.file ("strings");
    {
        MainComponent writer;
        writer.samples = { corvanta::test::loopedSineSample ("Strings C2", 48, 24000, 48000.0, 4000, 16000),
                           corvanta::test::loopedSineSample ("Strings C3", 60, 24000, 48000.0, 4000, 16000) };
        ASSERT_TRUE (corvanta::test::saveSessionAndWait (writer, archive)) << writer.headerHintLabel.getText();
    }

    struct Case
    {
        const char* name;
        std::function<void (MainComponent&)> takeOver;
        juce::StringArray samplesAfter;
    };
    const Case cases[] = {
        { "session opened",
          [&] (MainComponent& mc) {
              mc.loadSessionFromFile (archive, [] (const juce::String& error) { EXPECT_EQ (error, ""); });
          },
          { "Strings C2.wav @48", "Strings C3.wav @60" } },
        { "new session", [] (MainComponent& mc) { mc.startNewSession(); }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.filesDropped ({ tree.sfz.getFullPathName() }, 10, 10);
        bool tookOverWhilePlanning = false;
        juce::MessageManager::callAsync ([&] {
            tookOverWhilePlanning = planPending (mc);
            c.takeOver (mc);
        });
        bool treeAsked = false;
        ASSERT_TRUE (pumpImportUntil ([&] {
            treeAsked = treeAsked || importDialogContent<SfzArticulationDialogComponent> (mc) != nullptr;
            return tookOverWhilePlanning && ! mc.isBusy();
        }));
        corvanta::test::pumpMessages (30);
        EXPECT_FALSE (treeAsked || mc.importDialog != nullptr) << "the dropped plan asked nothing";
        EXPECT_EQ (sampleKeys (mc.samples), c.samplesAfter);
        EXPECT_EQ (mc.cards.size(), mc.samples.size());
    }
}
