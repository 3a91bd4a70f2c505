// Saving a session from the window: the write runs on a worker under the busy overlay, with its
// progress, while the window turns its message loop. What is written is the session as it was when
// Save was chosen; once written it opens again with every field and every sample's audio as they
// were. Quitting, starting over, opening a session or saving again while it runs waits for it;
// Home is not taken meanwhile; an export made meanwhile hands the overlay back to the save; a
// window that closes meanwhile leaves the previous file as it was. A save that fails says why on
// the status line and keeps the work unsaved, and a quit waiting on it does not happen.

#include "base/MainMenuCommand.h"
#include "common/FileSizeLimit.h"
#include "common/SnapshotSupport.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

// The gate and the fixture have linkage (not in the anonymous namespace): a test class derives
// from the fixture.
/** Holds the window's session writes until opened (the write then runs as the window's would) and
    says where they ran and what they were given. */
struct SessionWriteGate
{
    std::atomic<bool> open { true };
    std::atomic<int> entered { 0 };
    std::atomic<int> returned { 0 };
    std::atomic<bool> ranOnMessageThread { false };
    std::atomic<bool> sawCancel { false };
};

namespace
{
using namespace corvanta::test;

void installGatedWriter (MainComponent& mc, std::shared_ptr<SessionWriteGate> gate)
{
    mc.sessionWriter = [gate] (const juce::File& target, const std::vector<SampleModel>& samples, const juce::var& ui,
                               juce::String& error, const std::atomic<bool>& cancel, const SessionProgress& progress) {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            gate->ranOnMessageThread = true;
        ++gate->entered;
        progress (0.5); // held half way, as a long write is while the window shows it
        while (! gate->open.load() && ! cancel.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        gate->sawCancel = cancel.load();
        const bool written = writeSessionArchive (target, samples, ui, error, sessionReadLimits(), &cancel, progress);
        ++gate->returned;
        return written;
    };
}

/** An instrument as a user keeps it: 22 notes in two velocity layers of two takes (88 samples),
    mono and stereo, loops, crossfades, trims and snapshots, the audio on the grid a 24-bit
    recording decodes to (a value of k / 2^23, never -0). */
std::vector<SampleModel> celloLayersAndTakes()
{
    std::vector<SampleModel> out;
    for (int note = 0; note < 22; ++note)
        for (int layer = 0; layer < 2; ++layer)
            for (int take = 0; take < 2; ++take)
            {
                const int index = (int) out.size();
                const int frames = 1200 + 29 * index;
                auto s = loopedSineSample ("Cello " + juce::String (36 + note) + (layer == 0 ? " pp" : " ff") + " rr" + juce::String (take + 1),
                                           36 + note, frames, note % 3 == 0 ? 44100.0 : 48000.0, 100 + index, frames - 50);
                if (note % 5 == 0) // a mono take
                {
                    juce::AudioBuffer<float> mono (1, frames);
                    mono.copyFrom (0, 0, s.audio.get(), 0, 0, frames);
                    s.audio = std::move (mono);
                    s.numberOfChannels = 1;
                }
                auto& audio = s.audio.edit();
                for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                    for (int i = 0; i < frames; ++i)
                        audio.setSample (ch, i, (float) (std::round (audio.getSample (ch, i) * 8388608.0) / 8388608.0) + 0.0f);
                s.autosampleVelocity = layer == 0 ? 40 : 110;
                s.autosampleUsedVelocityLayers = true;
                s.autosampleRoundRobinIndex = take + 1;
                s.importDynamicsLayer = layer == 0 ? "pp" : "ff";
                s.crossfadeSamples = 20 + index;
                s.crossfadeCurve = index % 2 == 0 ? "equal" : "late";
                s.trimStartPreview = index;
                s.trimEndPreview = 10 + index;
                s.trimEndUseFade = index % 2 == 1;
                s.exportName = "Cello " + juce::String (index);
                s.loopSnapshots[(size_t) (index % 4)].valid = true;
                s.loopSnapshots[(size_t) (index % 4)].loopStart = 100;
                s.loopSnapshots[(size_t) (index % 4)].loopEnd = 900 + index;
                out.push_back (std::move (s));
            }
    return out;
}

/** Every stored field and every bit of audio of `read` as `saved` had them (mono comes back as
    two equal channels). */
void expectSameSession (const std::vector<SampleModel>& saved, const std::vector<SampleModel>& read)
{
    ASSERT_EQ (read.size(), saved.size());
    for (size_t i = 0; i < saved.size(); ++i)
    {
        SCOPED_TRACE (saved[i].fileName);
        auto expected = saved[i];
        expected.numberOfChannels = 2;
        EXPECT_EQ (juce::JSON::toString (sampleToSessionVar (expected, "a")), juce::JSON::toString (sampleToSessionVar (read[i], "a")));
        const auto& a = saved[i].audio.get();
        const auto& b = read[i].audio.get();
        ASSERT_EQ (b.getNumChannels(), 2);
        ASSERT_EQ (b.getNumSamples(), a.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (a.getReadPointer (std::min (ch, a.getNumChannels() - 1)), b.getReadPointer (ch),
                                    sizeof (float) * (size_t) a.getNumSamples()),
                       0)
                << "channel " << ch;
    }
}

} // namespace

struct SessionSaveGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::shared_ptr<SessionWriteGate> gate = std::make_shared<SessionWriteGate>();
    std::unique_ptr<MainComponent> mc;
    int quits = 0;

    void SetUp() override
    {
        ASSERT_TRUE (temp.file ("Sessions").createDirectory());
        mc = std::make_unique<MainComponent>();
        mc->setSize (1400, 900);
        mc->quitApplication = [this] { ++quits; };
        installGatedWriter (*mc, gate);
        // In the editor as an opened session is: grouped, with its cards.
        mc->applyLoadedSession (celloLayersAndTakes(), juce::var());
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([this] { return corvanta::test::windowIsIdle (*mc); }, 3000));
        mc->nameEditor.setText ("Cello", false);
    }

    void TearDown() override
    {
        corvanta::test::cancelAllModals();
        mc.reset();
        corvanta::test::pumpMessages (20);
    }

    juce::File session (const char* name) const { return temp.file ("Sessions").getChildFile (name); }

    bool saveLanded() { return corvanta::test::pumpUntilTrue ([this] { return ! mc->sessionSaveRunning.load(); }, 3000); }
};

TEST_F (SessionSaveGui, SaveRunsOnAWorkerUnderTheOverlayAndWritesTheSessionAsItWasWhenChosen)
{
    // Save Session writes to the open session's file without asking.
    mc->currentSessionFile = session ("Cello.corvanta");
    const auto saved = mc->samples;
    gate->open = false;
    mc->handleMenuCommand (MainMenuCommand::SaveSession);
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));
    EXPECT_FALSE (gate->ranOnMessageThread.load());

    // Held half way: the window turns its message loop and shows the overlay with the share done.
    bool turned = false;
    juce::MessageManager::callAsync ([&] { turned = true; });
    ASSERT_TRUE (pumpUntilTrue ([&] { return turned; }));
    EXPECT_TRUE (mc->isBusy());
    EXPECT_EQ (mc->getBusyMessage(), "Saving session...");
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->busyProgress.load() == 0.5; }));
    writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds()), "session_save_saving_1400x900");

    // Work done meanwhile is not what the file holds: it stays unsaved once the save lands.
    mc->nameEditor.setText ("Cello edited", false);
    mc->samples[3].trimStartPreview = 7;
    gate->open = true;
    ASSERT_TRUE (saveLanded());
    EXPECT_FALSE (mc->isBusy());
    EXPECT_EQ (mc->headerHintLabel.getText(), "Session saved: Cello.corvanta");
    EXPECT_EQ (mc->currentSessionFile, session ("Cello.corvanta"));
    EXPECT_EQ (mc->lastSessionFolder, temp.file ("Sessions"));
    EXPECT_EQ (mc->unsavedWorkParts().joinIntoString (", "), "sample edits, NAME");
    writeSnapshotImage (settledSnapshot (*mc), "session_save_saved_1400x900");

    // Opened again as the user opens it: every field and every bit of audio as they were when Save
    // was chosen.
    MainComponent reader;
    reader.setSize (1400, 900);
    ASSERT_EQ (loadSessionAndWait (reader, session ("Cello.corvanta")), "");
    ASSERT_TRUE (pumpUntilTrue ([&] { return windowIsIdle (reader); }, 3000));
    expectSameSession (saved, reader.samples);
    EXPECT_EQ (reader.nameEditor.getText(), "Cello");
    EXPECT_TRUE (reader.unsavedWorkParts().isEmpty());
}

TEST_F (SessionSaveGui, QuittingOrStartingOverDuringASaveWaitsForItAndThenAsksOnlyAboutWhatItDidNotKeep)
{
    gate->open = false;
    mc->saveSessionToFile (session ("Cello"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));

    // The work is being saved: the quit waits for the save, then finds nothing to lose.
    mc->quitAfterAsking();
    pumpMessages (30);
    EXPECT_EQ (findVisibleAlert ("Quit Corvanta?"), nullptr);
    EXPECT_EQ (quits, 0);
    gate->open = true;
    ASSERT_TRUE (saveLanded());
    ASSERT_TRUE (pumpUntilTrue ([&] { return quits == 1; }));
    EXPECT_EQ (findVisibleAlert ("Quit Corvanta?"), nullptr);
    EXPECT_EQ (gate->returned.load(), 1);
    EXPECT_TRUE (session ("Cello.corvanta").existsAsFile());

    // An edit made while the next save runs is asked about once it has landed.
    gate->open = false;
    mc->saveSessionToFile (session ("Cello"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 2; }));
    mc->samples[0].loopStart += 10;
    mc->handleMenuCommand (MainMenuCommand::NewSession);
    pumpMessages (30);
    EXPECT_EQ (findVisibleAlert ("New Session?"), nullptr) << "no question while the save runs";
    gate->open = true;
    ASSERT_TRUE (saveLanded());
    ASSERT_TRUE (pumpUntilTrue ([&] { return findVisibleAlert ("New Session?") != nullptr; }));
    EXPECT_EQ (mc->samples.size(), 88u);
}

TEST_F (SessionSaveGui, ASaveAskedForDuringASaveFollowsItAndASessionClearedMeanwhileKeepsNoFile)
{
    gate->open = false;
    mc->saveSessionToFile (session ("First"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));
    bool secondSaved = false;
    mc->saveSessionToFile (session ("Second"), [&] { secondSaved = true; });
    pumpMessages (30);
    EXPECT_EQ (gate->entered.load(), 1) << "one save at a time";
    gate->open = true;
    ASSERT_TRUE (pumpUntilTrue ([&] { return secondSaved; }));
    EXPECT_TRUE (session ("First.corvanta").existsAsFile());
    EXPECT_TRUE (session ("Second.corvanta").existsAsFile());
    EXPECT_EQ (mc->currentSessionFile, session ("Second.corvanta"));

    // A road that clears the session without asking (the guided tours take it): the save still
    // lands on the disk, but its file is not the new, empty session's.
    gate->open = false;
    bool thirdSaved = false;
    mc->saveSessionToFile (session ("Third"), [&] { thirdSaved = true; });
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 3; }));
    mc->startNewSession();
    gate->open = true;
    ASSERT_TRUE (saveLanded());
    EXPECT_TRUE (session ("Third.corvanta").existsAsFile());
    EXPECT_EQ (mc->headerHintLabel.getText(), "Session saved: Third.corvanta");
    EXPECT_EQ (mc->currentSessionFile, juce::File()) << "Save must still ask for the new session's file";
    EXPECT_FALSE (thirdSaved);
}

TEST_F (SessionSaveGui, AWindowClosedDuringASaveLeavesThePreviousFileAndNothingBesideIt)
{
    const auto target = session ("Cello.corvanta");
    ASSERT_TRUE (target.replaceWithText ("previous session"));
    gate->open = false;
    mc->saveSessionToFile (target);
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));
    mc.reset();
    pumpMessages (30);
    EXPECT_TRUE (gate->sawCancel.load());
    EXPECT_EQ (gate->returned.load(), 1);
    EXPECT_EQ (target.loadFileAsString(), "previous session");
    EXPECT_EQ (temp.file ("Sessions").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (SessionSaveGui, OpeningASessionOrGoingHomeDuringASaveNeitherCutsItShortNorLosesWhatItDidNotKeep)
{
    // Open Session waits for the save, then opens its chooser: everything on screen was kept.
    gate->open = false;
    mc->saveSessionToFile (session ("Cello"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));
    mc->handleMenuCommand (MainMenuCommand::OpenSession);
    pumpMessages (30);
    EXPECT_EQ (mc->activeFileChooser, nullptr) << "no chooser while the save runs";
    EXPECT_EQ (findVisibleAlert ("Open Session?"), nullptr);
    gate->open = true;
    ASSERT_TRUE (saveLanded());
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->activeFileChooser != nullptr; }));
    EXPECT_EQ (findVisibleAlert ("Open Session?"), nullptr) << "the save kept everything";
    EXPECT_EQ (gate->returned.load(), 1);
    EXPECT_FALSE (gate->sawCancel.load());
    cancelAllModals();
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->activeFileChooser == nullptr; }));

    // An edit made during the next save is asked about before the chooser comes.
    gate->open = false;
    mc->saveSessionToFile (session ("Cello"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 2; }));
    mc->samples[5].crossfadeSamples += 100;
    mc->handleMenuCommand (MainMenuCommand::OpenSession);
    pumpMessages (30);
    EXPECT_EQ (findVisibleAlert ("Open Session?"), nullptr);
    gate->open = true;
    ASSERT_TRUE (saveLanded());
    ASSERT_TRUE (pumpUntilTrue ([&] { return findVisibleAlert ("Open Session?") != nullptr; }));
    EXPECT_EQ (mc->activeFileChooser, nullptr);
    cancelAllModals();

    // Home is not taken while the window is busy: the click clears nothing and the save lands
    // whole, as the session's file.
    gate->open = false;
    mc->saveSessionToFile (session ("Home"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 3; }));
    mc->homeButton.triggerClick();
    pumpMessages (30);
    EXPECT_EQ (findVisibleAlert ("Return to start screen?"), nullptr);
    EXPECT_EQ (mc->samples.size(), 88u);
    gate->open = true;
    ASSERT_TRUE (saveLanded());
    pumpMessages (30);
    EXPECT_EQ (mc->samples.size(), 88u);
    EXPECT_EQ (mc->currentSessionFile, session ("Home.corvanta"));
    MainComponent reader;
    reader.setSize (1400, 900);
    ASSERT_EQ (loadSessionAndWait (reader, session ("Home.corvanta")), "");
    EXPECT_EQ (reader.samples.size(), 88u);
}

TEST_F (SessionSaveGui, AFailedSaveSaysWhyKeepsTheWorkUnsavedAndKeepsTheProgramOpen)
{
    // Saved once, then the NAME changes: that is the work at stake.
    ASSERT_TRUE (saveSessionAndWait (*mc, session ("Cello")));
    const auto kept = session ("Cello.corvanta").loadFileAsString();
    mc->nameEditor.setText ("Cello warm", false);
    ASSERT_EQ (mc->unsavedWorkParts().joinIntoString (", "), "NAME");
    const auto blocker = temp.file ("blocker");
    ASSERT_TRUE (blocker.replaceWithText ("a file, not a folder"));

    struct Row
    {
        const char* name;
        rlim_t fileSizeLimit; // 0: none
        juce::File target;
        const char* reason;
    };
    for (const auto& row : { Row { "the disk takes no more (file-size limit)", 100000, session ("Other.corvanta"), "File too large" },
                             Row { "the folder is a file", 0, blocker.getChildFile ("Other.corvanta"), "Not a directory" } })
    {
        SCOPED_TRACE (row.name);
        bool saved = true;
        {
            std::optional<FileSizeLimit> limit;
            if (row.fileSizeLimit != 0)
                limit.emplace (row.fileSizeLimit);
            saved = saveSessionAndWait (*mc, row.target);
        }
        EXPECT_FALSE (saved);
        const auto status = mc->headerHintLabel.getText();
        EXPECT_TRUE (status.startsWith ("Session save failed: Could not ")) << status;
        EXPECT_TRUE (status.contains (row.reason)) << status;
        EXPECT_FALSE (mc->isBusy());
        EXPECT_EQ (mc->currentSessionFile, session ("Cello.corvanta"));
        EXPECT_EQ (mc->lastSessionFolder, temp.file ("Sessions"));
        EXPECT_EQ (mc->unsavedWorkParts().joinIntoString (", "), "NAME");
        EXPECT_FALSE (row.target.exists());
        EXPECT_EQ (session ("Cello.corvanta").loadFileAsString(), kept);
    }

    // Quitting with Save as the answer: the save fails on a full disk, so the program stays open
    // with the reason shown, and the session file is as it was.
    {
        FileSizeLimit limit (100000);
        mc->quitAfterAsking();
        ASSERT_TRUE (pumpUntilTrue ([&] { return findVisibleAlert ("Quit Corvanta?") != nullptr; }));
        const int savesBefore = gate->returned.load();
        findVisibleAlert ("Quit Corvanta?")->triggerButtonClick ("Save");
        ASSERT_TRUE (pumpUntilTrue ([&] { return gate->returned.load() == savesBefore + 1; }, 3000));
        ASSERT_TRUE (saveLanded());
    }
    pumpMessages (30);
    EXPECT_EQ (quits, 0);
    EXPECT_TRUE (mc->headerHintLabel.getText().contains ("File too large")) << mc->headerHintLabel.getText();
    EXPECT_EQ (session ("Cello.corvanta").loadFileAsString(), kept);
    EXPECT_EQ (mc->unsavedWorkParts().joinIntoString (", "), "NAME");
    EXPECT_EQ (temp.file ("Sessions").getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1) << "nothing left beside it";

    // With room again, the same answer saves and quits.
    mc->quitAfterAsking();
    ASSERT_TRUE (pumpUntilTrue ([&] { return findVisibleAlert ("Quit Corvanta?") != nullptr; }));
    findVisibleAlert ("Quit Corvanta?")->triggerButtonClick ("Save");
    ASSERT_TRUE (pumpUntilTrue ([&] { return quits == 1; }, 3000));
    EXPECT_EQ (mc->headerHintLabel.getText(), "Session saved: Cello.corvanta");
    EXPECT_TRUE (mc->unsavedWorkParts().isEmpty());
}

TEST_F (SessionSaveGui, AnExportMadeDuringASaveHandsTheOverlayBackToTheSave)
{
    // The export shows its own text and progress over the save's; once it is written the overlay
    // shows the save again, still following its progress, until the save lands.
    gate->open = false;
    mc->saveSessionToFile (session ("Cello"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return gate->entered.load() == 1; }));
    const auto zip = temp.file ("Exports").getChildFile ("Cello.zip");
    ASSERT_TRUE (zip.getParentDirectory().createDirectory());
    bool exportShown = false;
    mc->onExportProgressShown = [&] (double) { exportShown = mc->getBusyMessage() != MainComponent::sessionSavingText; };
    ASSERT_TRUE (exportZipAndWait (*mc, zip));
    EXPECT_TRUE (exportShown) << "the export shows its own progress";
    EXPECT_TRUE (zip.existsAsFile()) << mc->headerHintLabel.getText();

    EXPECT_TRUE (mc->isBusy());
    EXPECT_EQ (mc->getBusyMessage(), "Saving session...");
    EXPECT_TRUE (mc->isTimerRunning()) << "the overlay follows the save's progress";
    mc->busyProgress = 0.0;
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc->busyProgress.load() == 0.5; }));
    writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds()), "session_save_after_export_1400x900");

    gate->open = true;
    ASSERT_TRUE (saveLanded());
    EXPECT_FALSE (mc->isBusy());
    EXPECT_EQ (mc->headerHintLabel.getText(), "Session saved: Cello.corvanta");
    EXPECT_TRUE (session ("Cello.corvanta").existsAsFile());
}
