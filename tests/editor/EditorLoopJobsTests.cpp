// The loop jobs end to end with a stand-in editor and a pumped message loop: Find loop, the batch,
// Apply to all and Apply Helix on periodic notes (period 100, flat sustain), their refusals,
// prompts, retries and undo.

#include "LoopJobTestOwner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace corvanta;
using corvanta::test::LoopJobTestOwner;

namespace
{
using corvanta::test::flux;
using corvanta::test::helix;
using corvanta::test::xray;

class LoopJobs : public test::LoopJobTest
{
protected:
    LoopJobTestOwner owner;

    /** Notes of different lengths, each with a loop in its sustain (or none). */
    void addNotes (std::initializer_list<double> sustainSeconds, bool looped = true)
    {
        int n = (int) owner.samples.size();
        for (double seconds : sustainSeconds)
        {
            const juce::String name = juce::String::charToString ((juce::juce_wchar) ('A' + n++)) + ".wav";
            auto s = test::periodicSample (seconds, 0, 0, name);
            if (looped)
            {
                s.loopStart = (int64_t) (0.3 * (double) s.length);
                s.loopEnd = (int64_t) (0.6 * (double) s.length);
                s.hasExistingLoop = true;
            }
            owner.samples.push_back (s);
        }
    }

    std::vector<std::pair<int64_t, int64_t>> loops() const
    {
        std::vector<std::pair<int64_t, int64_t>> result;
        for (const auto& s : owner.samples)
            result.emplace_back (s.loopStart, s.loopEnd);
        return result;
    }
};
} // namespace

//==================================================================================================
// Find loop.

TEST_F (LoopJobs, FindLoopPlacesAWholePeriodLoopInTheSustainOfTheFocusedSample)
{
    for (int algorithm : { flux, xray, helix })
    {
        SCOPED_TRACE (algorithm);
        owner.samples = { test::periodicSample (1.0, 0, 0) };
        owner.focused = 0;
        owner.settings.algorithm = algorithm;
        owner.jobs.runFindLoopForSelected();

        ASSERT_TRUE (owner.jobs.isRunning());
        EXPECT_EQ (owner.jobs.getMessage(), "Find loop: Note.wav");
        EXPECT_LT (owner.jobs.getProgress(), 0.0) << "a spinner";
        EXPECT_TRUE (owner.samples[0].findLoopRunning);
        EXPECT_FALSE (owner.findLoopButtonEnabled);

        ASSERT_TRUE (test::pumpUntilIdle (owner));
        test::expectWholePeriodLoopInSustain (owner.samples[0]);
        EXPECT_EQ (owner.samples[0].fluxMode, algorithm == flux);
        EXPECT_EQ (owner.samples[0].helixMode, algorithm == helix);
        EXPECT_FALSE (owner.samples[0].findLoopRunning);
        EXPECT_TRUE (owner.findLoopButtonEnabled);
        EXPECT_EQ (owner.statusTexts.strings.getLast(), "Loop found for selected sample.");
        ASSERT_TRUE (owner.seamQuality.has_value());
        EXPECT_EQ (owner.seamLabel, "Seamless Match: " + seamQualityWord (*owner.seamQuality));
        EXPECT_TRUE (owner.jobs.getMessage().isEmpty());
        EXPECT_TRUE (owner.undoStack.empty()) << "a single Find loop takes no undo step";
    }
}

TEST_F (LoopJobs, FindLoopRefusesWhileAJobRunsOrWithoutAFocusedSample)
{
    addNotes ({ 0.5, 0.5 });
    owner.focused = -1;
    owner.jobs.runFindLoopForSelected();
    owner.focused = 2;
    owner.jobs.runFindLoopForSelected();
    EXPECT_FALSE (owner.jobs.isRunning());

    owner.focused = 0;
    owner.jobs.runFindLoopForSelected();
    const auto generation = owner.jobs.getGeneration();
    owner.focused = 1;
    owner.jobs.runFindLoopForSelected();
    EXPECT_EQ (owner.jobs.getGeneration(), generation) << "no second job";
    EXPECT_FALSE (owner.samples[1].findLoopRunning);
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    EXPECT_EQ (owner.statusTexts.size(), 1);
}

TEST_F (LoopJobs, FindLoopRefusesAnUnchangedPendingExpertHelixRange)
{
    addNotes ({ 0.5 });
    auto& s = owner.samples[0];
    s.helixManualPending = true;
    s.helixLastActionLoopStart = s.loopStart;
    s.helixLastActionLoopEnd = s.loopEnd;
    owner.settings.expertMode = true;
    owner.focused = 0;
    owner.jobs.runFindLoopForSelected();
    EXPECT_FALSE (owner.jobs.isRunning());
    EXPECT_EQ (owner.statusTexts.strings.getLast(), "Helix: move loop start or end before running Find loop again.");
}

TEST_F (LoopJobs, ResultIsRefusedWhenTheLoopMovedDuringTheSearch)
{
    addNotes ({ 0.5 });
    owner.focused = 0;
    owner.jobs.runFindLoopForSelected();
    owner.samples[0].loopEnd += 7; // a marker drag while the search runs
    const auto dragged = loops();
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    EXPECT_EQ (loops(), dragged);
    EXPECT_EQ (owner.statusTexts.strings.getLast(), "Find loop: result not applied - loop points changed while searching.");
    EXPECT_FALSE (owner.samples[0].findLoopRunning);
    EXPECT_TRUE (owner.findLoopButtonEnabled);
}

TEST_F (LoopJobs, SwitchingFluxToXrayDuringTheSearchGivesACrossfadeWhoseCurveFollowsTheSides)
{
    // The note had no loop before. The crossfade is chosen for the found loop all the same: Flux
    // found whole periods of this periodic note, so the crossfaded stretches are in phase and the
    // curve that keeps their level is the linear one.
    addNotes ({ 1.0 }, false);
    owner.focused = 0;
    owner.settings.algorithm = flux;
    owner.jobs.runFindLoopForSelected();
    owner.settings.algorithm = xray;
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    const auto& s = owner.samples[0];
    const int span = (int) (s.loopEnd - s.loopStart);
    EXPECT_FALSE (s.fluxMode);
    EXPECT_EQ (s.crossfadeCurve, "linear");
    EXPECT_GE (s.crossfadeSamples, (int) std::lround (0.8 * std::lround (0.2 * span)));
    EXPECT_LE (s.crossfadeSamples, span / 2);
}

//==================================================================================================
// Batch find.

TEST_F (LoopJobs, BatchWalksTheQueueCountsItAndReturnsTheFocus)
{
    addNotes ({ 0.4, 0.5, 0.4, 0.6 });
    owner.focused = 0;
    const auto before = loops();
    owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 3, 1, 3 }, 40);
    EXPECT_TRUE (owner.jobs.batchFindActive);
    ASSERT_TRUE (test::pumpUntil ([&] { return ! owner.jobs.batchFindActive && ! owner.jobs.isRunning(); }));

    juce::StringArray batchTexts;
    for (const auto& t : owner.statusTexts)
        if (t.startsWith ("Find loop (Batch)"))
            batchTexts.add (t);
    EXPECT_EQ (batchTexts, juce::StringArray ({ "Find loop (Batch): 1/3 - D.wav", "Find loop (Batch): 1/3 - loop found for D.wav.",
                                                "Find loop (Batch): 2/3 - B.wav", "Find loop (Batch): 2/3 - loop found for B.wav.",
                                                "Find loop (Batch): 3/3 - D.wav", "Find loop (Batch): 3/3 - loop found for D.wav.",
                                                "Find loop (Batch): complete - all samples updated." }))
        << batchTexts.joinIntoString (" / ");
    EXPECT_EQ (owner.focusHistory, (std::vector<int> { 3, 1, 3, 0 }));
    EXPECT_EQ (owner.focused, 0);
    // Each step after the first starts in a turn of its own (the window paints in between).
    EXPECT_EQ (owner.batchStepsScheduled, 2);
    test::expectWholePeriodLoopInSustain (owner.samples[1]);
    test::expectWholePeriodLoopInSustain (owner.samples[3]);

    // One undo step restores every loop as it was before the batch.
    ASSERT_EQ (owner.undoStack.size(), 1u);
    owner.undo();
    EXPECT_EQ (loops(), before);
}

TEST_F (LoopJobs, BatchWithoutUsableLoopsClearsThePendingProgressFlags)
{
    addNotes ({ 0.3, 0.3 }, false);
    owner.jobs.batchFindShowsProgress = owner.jobs.batchFindShowsProgressPending = true;
    owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 0, 1, 7, -1 }, 40);
    EXPECT_FALSE (owner.jobs.batchFindActive);
    EXPECT_FALSE (owner.jobs.isRunning());
    EXPECT_FALSE (owner.jobs.batchFindShowsProgress);
    EXPECT_FALSE (owner.jobs.batchFindShowsProgressPending);
    EXPECT_TRUE (owner.undoStack.empty());
}

TEST_F (LoopJobs, BatchRequestedDuringAJobRetriesAfter250MsThenStarts)
{
    addNotes ({ 0.4, 0.4 });
    owner.focused = 0;
    owner.jobs.runFindLoopForSelected();
    owner.jobs.batchFindShowsProgress = owner.jobs.batchFindShowsProgressPending = true;
    owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 1 }, 1);
    ASSERT_EQ (owner.delayedCalls.size(), 1u);
    EXPECT_EQ (owner.delayedCalls[0].first, 250);
    EXPECT_FALSE (owner.jobs.batchFindActive);

    // Still running when the retry comes: the last retry is used up and the flags cleared.
    owner.runDelayedCalls();
    EXPECT_TRUE (owner.delayedCalls.empty());
    EXPECT_FALSE (owner.jobs.batchFindShowsProgressPending);
    ASSERT_TRUE (test::pumpUntilIdle (owner));

    // With a retry left and the job over, the retry starts the batch.
    owner.jobs.runFindLoopForSelected();
    owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 1 }, 5);
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    ASSERT_EQ (owner.delayedCalls.size(), 1u);
    owner.runDelayedCalls();
    EXPECT_TRUE (owner.jobs.batchFindActive || owner.jobs.isRunning());
    ASSERT_TRUE (test::pumpUntil ([&] { return ! owner.jobs.batchFindActive && ! owner.jobs.isRunning(); }));
    EXPECT_EQ (owner.statusTexts.strings.getLast(), "Find loop (Batch): complete - all samples updated.");
}

TEST_F (LoopJobs, BatchWithProgressShowsItsPositionAndKeepsFindLoopEnabled)
{
    addNotes ({ 0.3, 0.3, 0.3 });
    owner.focused = 1;
    owner.jobs.batchFindShowsProgress = owner.jobs.batchFindShowsProgressPending = true;
    owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 0, 2 }, 40);
    EXPECT_FALSE (owner.jobs.batchFindShowsProgressPending) << "cleared when the batch starts";
    EXPECT_EQ (owner.jobs.getMessage(), "Find loop (Batch): 1/2 - A.wav");
    EXPECT_DOUBLE_EQ (owner.jobs.getProgress(), 0.5);
    EXPECT_TRUE (owner.findLoopButtonEnabled);
    EXPECT_FALSE (owner.samples[0].findLoopRunning);
    ASSERT_TRUE (test::pumpUntil ([&] { return ! owner.jobs.batchFindActive && ! owner.jobs.isRunning(); }));
    EXPECT_FALSE (owner.jobs.batchFindShowsProgress) << "cleared at the end";
    EXPECT_EQ (owner.focused, 1);
}

TEST_F (LoopJobs, FindLoopOnAnotherSampleCancelsTheBatch)
{
    addNotes ({ 0.3, 0.3, 0.3 });
    owner.jobs.batchFindActive = true;
    owner.jobs.batchFindQueue = { 0, 2 };
    owner.focused = 1;
    owner.jobs.runFindLoopForSelected();
    EXPECT_FALSE (owner.jobs.batchFindActive);
    EXPECT_TRUE (owner.jobs.batchFindQueue.empty());
    EXPECT_TRUE (owner.jobs.isRunning()) << "the search itself goes on";
    ASSERT_TRUE (test::pumpUntilIdle (owner));
}

//==================================================================================================
// Apply to all.

TEST_F (LoopJobs, ApplyToAllGivesEverySampleAWholePeriodLoopAndOneUndoRestoresAll)
{
    for (int algorithm : { flux, xray, helix })
    {
        SCOPED_TRACE (algorithm);
        owner.samples.clear();
        owner.undoStack.clear();
        addNotes ({ 1.0, 0.6, 0.8 });
        owner.samples[1].hasExistingLoop = false;
        owner.samples[1].loopStart = owner.samples[1].loopEnd = 0;
        owner.settings.algorithm = algorithm;
        owner.focused = 0;
        const auto before = loops();

        owner.jobs.applySelectedToAll (-1, ApplyToAllRegionPolicy::UseFocusedSample);
        ASSERT_TRUE (owner.jobs.isRunning());
        EXPECT_EQ (owner.jobs.getMessage(), "Apply to all...");
        EXPECT_FALSE (owner.findLoopButtonEnabled);
        ASSERT_TRUE (test::pumpUntilIdle (owner));

        for (const auto& s : owner.samples)
            test::expectWholePeriodLoopInSustain (s);
        EXPECT_EQ (owner.statusTexts.strings.getLast(),
                   "Apply To All: reference file fractions on all cards, then Find loop (same as button) per sample.");
        EXPECT_EQ (owner.refreshAllCount > 0, true);
        EXPECT_TRUE (owner.findLoopButtonEnabled);
        EXPECT_LT (owner.jobs.getProgress(), 0.0);

        ASSERT_EQ (owner.undoStack.size(), 1u);
        owner.undo();
        EXPECT_EQ (loops(), before);
    }
}

TEST_F (LoopJobs, ApplyToAllLeavesAHandSetReferenceAlone)
{
    addNotes ({ 0.8, 0.6 });
    auto& reference = owner.samples[0];
    reference.loopBoundsAuthority = 1;
    reference.loopStart = 20011;
    reference.loopEnd = 30017;
    owner.focused = 0;
    owner.jobs.applySelectedToAll (0, ApplyToAllRegionPolicy::UseFocusedSample);
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    EXPECT_EQ (owner.samples[0].loopStart, 20011);
    EXPECT_EQ (owner.samples[0].loopEnd, 30017);
    EXPECT_EQ (owner.samples[0].loopBoundsAuthority, 1);
    test::expectWholePeriodLoopInSustain (owner.samples[1]);
}

TEST_F (LoopJobs, ApplyToAllRefusesWithoutAReferenceLoopOrWhileAJobRuns)
{
    addNotes ({ 0.3, 0.3 }, false);
    owner.focused = 0;
    owner.jobs.applySelectedToAll (-1, ApplyToAllRegionPolicy::UseFocusedSample);
    owner.jobs.applySelectedToAll (5, ApplyToAllRegionPolicy::UseFocusedSample);
    EXPECT_FALSE (owner.jobs.isRunning());
    EXPECT_TRUE (owner.undoStack.empty());

    owner.samples[0].loopEnd = 9000; // a loop without its flag still counts
    owner.jobs.runFindLoopForSelected();
    owner.jobs.applySelectedToAll (0, ApplyToAllRegionPolicy::UseFocusedSample);
    EXPECT_TRUE (owner.undoStack.empty());
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    owner.jobs.applySelectedToAll (0, ApplyToAllRegionPolicy::UseFocusedSample);
    EXPECT_TRUE (owner.jobs.isRunning());
    ASSERT_TRUE (test::pumpUntilIdle (owner));
}

TEST_F (LoopJobs, RegionPromptsOfferTheirThreeChoices)
{
    addNotes ({ 0.3, 0.3 });
    owner.focused = 1;
    owner.jobs.promptApplyToAllRegionPolicyAndRun (1);
    ASSERT_TRUE (owner.lastPrompt.has_value());
    EXPECT_EQ (owner.lastPrompt->getTitle(), "Apply to all - Regions");
    EXPECT_EQ (owner.lastPrompt->getMessage(),
               "Choose how to handle region markers:\n\nKeep per-sample\n  Keep each sample's own region markers.\n\n"
               "Use focused sample\n  Replace others with the region markers from the focused card.");
    EXPECT_EQ (owner.lastPrompt->getIconType(), juce::MessageBoxIconType::NoIcon);
    ASSERT_EQ (owner.lastPrompt->getNumButtons(), 3);
    EXPECT_EQ (owner.lastPrompt->getButtonText (0), "Keep per-sample");
    EXPECT_EQ (owner.lastPrompt->getButtonText (1), "Use focused sample");
    EXPECT_EQ (owner.lastPrompt->getButtonText (2), "Cancel");

    owner.promptAnswer (0);
    EXPECT_FALSE (owner.jobs.isRunning()) << "Cancel runs nothing";
    owner.jobs.promptApplyToAllRegionPolicyAndRun (1);
    owner.promptAnswer (1);
    EXPECT_TRUE (owner.jobs.isRunning());
    ASSERT_TRUE (test::pumpUntilIdle (owner));

    owner.lastPrompt.reset();
    owner.jobs.promptApplyToAllRegionPolicyAndRun (-1);
    owner.jobs.promptApplyToAllRegionPolicyAndRun (2);
    EXPECT_FALSE (owner.lastPrompt.has_value()) << "no prompt for an index outside the list";

    owner.settings.algorithm = helix;
    owner.jobs.promptApplyHelixRegionPolicyAndRun (1);
    ASSERT_TRUE (owner.lastPrompt.has_value());
    EXPECT_EQ (owner.lastPrompt->getTitle(), "Apply Helix - Regions");
    EXPECT_TRUE (owner.lastPrompt->getMessage().endsWith ("Replace others with a scaled copy from the focused card."));
}

TEST_F (LoopJobs, LoopAlgorithmForAllShowsTheLinearCurveForXray)
{
    addNotes ({ 0.3 });
    owner.samples[0].loopStart = 1000;
    owner.samples[0].loopEnd = 2000;
    owner.settings.algorithm = xray;
    owner.jobs.applyLoopAlgorithmToAllSamples();
    EXPECT_EQ (owner.samples[0].crossfadeSamples, 200);
    EXPECT_EQ (owner.linearCurveShown, 1);
    owner.settings.algorithm = helix;
    owner.jobs.applyLoopAlgorithmToAllSamples();
    EXPECT_EQ (owner.linearCurveShown, 1);
    EXPECT_TRUE (owner.samples[0].helixMode);
}

//==================================================================================================
// Apply Helix.

TEST_F (LoopJobs, HelixApplyMapsFineTunesAndEndsOnTheReference)
{
    addNotes ({ 1.0, 0.5, 0.7 });
    owner.settings.algorithm = helix;
    owner.focused = 0;
    const auto before = loops();
    owner.jobs.runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample);
    ASSERT_TRUE (owner.jobs.isRunning());
    EXPECT_EQ (owner.jobs.getMessage(), "Helix: mapping loop range to all samples...");
    owner.focused = 2; // the focus moves meanwhile; the job gives it back
    ASSERT_TRUE (test::pumpUntilIdle (owner));

    for (const auto& s : owner.samples)
    {
        test::expectWholePeriodLoopInSustain (s);
        EXPECT_TRUE (s.helixMode);
        EXPECT_EQ (s.crossfadeSamples, 0);
        EXPECT_EQ (s.crossfadeCurve, "linear");
    }
    EXPECT_EQ (owner.focused, 0);
    EXPECT_EQ (owner.statusTexts.strings.getLast(),
               "Helix applied to all (proportional from selected sample; Find loop like button per note).");
    EXPECT_FALSE (owner.seamQuality.has_value());
    EXPECT_EQ (owner.seamLabel, "Seamless Match: --");
    EXPECT_TRUE (owner.findLoopButtonEnabled);

    ASSERT_EQ (owner.undoStack.size(), 1u);
    owner.undo();
    EXPECT_EQ (loops(), before);
}

TEST_F (LoopJobs, HelixApplyNeedsHelixAndAFocusedLoop)
{
    addNotes ({ 0.3 }, false);
    owner.focused = 0;
    owner.settings.algorithm = xray;
    owner.jobs.runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample);
    EXPECT_FALSE (owner.jobs.isRunning());
    EXPECT_TRUE (owner.statusTexts.isEmpty());

    owner.settings.algorithm = helix;
    owner.jobs.runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample);
    EXPECT_FALSE (owner.jobs.isRunning());
    EXPECT_EQ (owner.statusTexts.strings.getLast(), "Helix: set a loop range first, then click Apply Helix.");
    EXPECT_TRUE (owner.undoStack.empty());
}

TEST_F (LoopJobs, FirstHelixApplyAfterAnAutosampleImportAsksNothingTheNextOneAsks)
{
    addNotes ({ 0.4, 0.4 });
    owner.settings.algorithm = helix;
    owner.focused = 0;
    owner.jobs.awaitingFirstHelixApply = true;
    owner.jobs.promptApplyHelixRegionPolicyAndRun (0);
    EXPECT_FALSE (owner.lastPrompt.has_value());
    EXPECT_FALSE (owner.jobs.awaitingFirstHelixApply);
    EXPECT_TRUE (owner.jobs.isRunning());
    ASSERT_TRUE (test::pumpUntilIdle (owner));

    owner.jobs.promptApplyHelixRegionPolicyAndRun (0);
    EXPECT_TRUE (owner.lastPrompt.has_value());

    // A hand-set range anywhere: the first apply asks too.
    owner.lastPrompt.reset();
    owner.jobs.awaitingFirstHelixApply = true;
    owner.samples[1].loopBoundsAuthority = 1;
    owner.jobs.promptApplyHelixRegionPolicyAndRun (0);
    EXPECT_TRUE (owner.lastPrompt.has_value());
    EXPECT_FALSE (owner.jobs.awaitingFirstHelixApply);
}

TEST_F (LoopJobs, BatchSearchesAheadOnSeveralWorkersAndAppliesWhatOneWorkerFinds)
{
    // The same batch with its searches run ahead on four workers and with none: the loops, the
    // steps' texts, the focus walk and the one undo step come out the same. Sample 3 is queued
    // twice; its second step follows the first one's result and so searches on its own.
    struct Run
    {
        std::vector<std::pair<int64_t, int64_t>> loops;
        juce::StringArray texts;
        std::vector<int> focus;
        size_t undoSteps = 0;
    };
    auto runWith = [this] (int workers) {
        owner.samples.clear();
        owner.statusTexts.clear();
        owner.focusHistory.clear();
        owner.undoStack.clear();
        addNotes ({ 0.4, 0.5, 0.45, 0.6, 0.55, 0.5 });
        owner.focused = 0;
        owner.jobs.batchSearchWorkers = workers;
        owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 1, 3, 2, 5, 3, 4 }, 40);
        EXPECT_TRUE (test::pumpUntil ([&] { return ! owner.jobs.batchFindActive && ! owner.jobs.isRunning(); }));
        Run r;
        r.loops = loops();
        for (const auto& t : owner.statusTexts)
            if (t.startsWith ("Find loop (Batch)"))
                r.texts.add (t);
        r.focus = owner.focusHistory;
        r.undoSteps = owner.undoStack.size();
        return r;
    };
    const auto alone = runWith (1);
    const auto ahead = runWith (4);
    EXPECT_EQ (ahead.loops, alone.loops);
    EXPECT_EQ (ahead.texts, alone.texts);
    EXPECT_EQ (ahead.focus, alone.focus);
    EXPECT_EQ (ahead.undoSteps, 1u);
    EXPECT_EQ (alone.undoSteps, 1u);
    // A loop the batch replaced covers whole periods; the batch may also keep a sample's own loop
    // when the one it found would not play better (it never leaves a worse loop than it had).
    for (int i : { 1, 2, 3, 4, 5 })
    {
        const auto& s = owner.samples[(size_t) i];
        if (s.loopStart != (int64_t) (0.3 * (double) s.length) || s.loopEnd != (int64_t) (0.6 * (double) s.length))
            test::expectWholePeriodLoopInSustain (s);
    }
}

namespace
{
/** Holds every search until released: a gate the searches wait at, with a count of those inside.
    A watchdog opens it after a long bound, so a fault that would wait for a held search (a join
    on the message thread) fails the test instead of hanging it; `openedByWatchdog` tells. */
struct SearchGate
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;
    std::atomic<bool> openedByWatchdog { false };
    std::thread watchdog;

    SearchGate()
    {
        watchdog = std::thread ([this] {
            std::unique_lock<std::mutex> guard (lock);
            if (! changed.wait_for (guard, std::chrono::seconds (20), [this] { return open; }))
            {
                openedByWatchdog = true;
                open = true;
                changed.notify_all();
            }
        });
    }
    ~SearchGate()
    {
        release();
        watchdog.join();
    }
    FindLoopSearcher searcher()
    {
        return [this] (const FindLoopTask& task) {
            {
                std::unique_lock<std::mutex> guard (lock);
                ++inside;
                changed.notify_all();
                changed.wait (guard, [this] { return open; });
                --inside;
            }
            return runFindLoopSearch (task);
        };
    }
    /** Waits until `count` searches are held (the searches start on their own threads). */
    bool waitForInside (int count)
    {
        std::unique_lock<std::mutex> guard (lock);
        return changed.wait_for (guard, std::chrono::seconds (20), [&] { return inside >= count || open; }) && ! open;
    }
    int heldNow()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return inside;
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            open = true;
        }
        changed.notify_all();
    }
};
} // namespace

TEST_F (LoopJobs, BatchPlansEverySearchOnTheWorkersAndTheMessageThreadOnlyQueues)
{
    // Planning reads the audio (the active region, the Easy windows), and writing a result judges
    // the loop as played, which renders it: with four workers and with none, no search of the
    // batch is planned and no result written on the message thread, in the Easy and the Expert
    // editor, and every queued sample still gets its search.
    for (const bool expert : { false, true })
        for (const int workers : { 4, 1 })
        {
            SCOPED_TRACE (juce::String (expert ? "expert" : "easy") + ", workers " + juce::String (workers));
            owner.samples.clear();
            addNotes ({ 0.4, 0.5, 0.45, 0.6, 0.55 });
            owner.focused = 0;
            owner.settings.expertMode = expert;
            std::atomic<int> onMessageThread { 0 }, planned { 0 }, writtenOnMessageThread { 0 }, written { 0 };
            owner.jobs.planSearch = [&] (const SampleModel& s, int index, const LoopCreatorSettings& settings) {
                ++planned;
                if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                    ++onMessageThread;
                return planFindLoop (s, index, settings);
            };
            owner.jobs.finishSearch = [&] (SampleModel copy, const FindLoopTaskResult& result, const LoopCreatorSettings& settings) {
                ++written;
                if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                    ++writtenOnMessageThread;
                return finishFindLoopResult (std::move (copy), result, settings);
            };
            owner.jobs.batchSearchWorkers = workers;
            owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 0, 1, 2, 3, 4 }, 40);
            ASSERT_TRUE (test::pumpUntil ([&] { return ! owner.jobs.batchFindActive && ! owner.jobs.isRunning(); }));
            EXPECT_EQ (onMessageThread.load(), 0);
            EXPECT_GE (planned.load(), 5);
            EXPECT_EQ (writtenOnMessageThread.load(), 0);
            EXPECT_EQ (written.load(), 5);
            EXPECT_TRUE (owner.statusTexts.contains ("Find loop (Batch): complete - all samples updated."));
            owner.jobs.planSearch = planFindLoop;
            owner.jobs.finishSearch = finishFindLoopResult;
        }
}

TEST_F (LoopJobs, AResultIsWrittenAgainOnTheMessageThreadWhenTheSettingsChangedDuringItsSearch)
{
    // The loop creator switched from Flux to X-ray while the search ran: the worker wrote a Flux
    // loop, so the result is written again for X-ray, on the message thread, and the header's
    // score is the X-ray loop's.
    std::atomic<int> onMessageThread { 0 }, onWorkers { 0 };
    owner.jobs.finishSearch = [&] (SampleModel copy, const FindLoopTaskResult& result, const LoopCreatorSettings& settings) {
        ++(juce::MessageManager::getInstance()->isThisTheMessageThread() ? onMessageThread : onWorkers);
        return finishFindLoopResult (std::move (copy), result, settings);
    };
    addNotes ({ 0.5 }, false);
    SearchGate gate;
    owner.jobs.runSearch = gate.searcher();
    owner.focused = 0;
    owner.settings.algorithm = flux;
    owner.jobs.runFindLoopForSelected();
    ASSERT_TRUE (gate.waitForInside (1));
    owner.settings.algorithm = xray;
    gate.release();
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    owner.jobs.runSearch = runFindLoopSearch;
    owner.jobs.finishSearch = finishFindLoopResult;
    EXPECT_EQ (onWorkers.load(), 1);
    EXPECT_EQ (onMessageThread.load(), 1);
    const auto& s = owner.samples[0];
    EXPECT_FALSE (s.fluxMode);
    EXPECT_GT (s.crossfadeSamples, 0);
    ASSERT_TRUE (owner.seamQuality.has_value());
    EXPECT_FLOAT_EQ (*owner.seamQuality, focusedSeamQualityOf (s));
}

TEST_F (LoopJobs, ABatchWhoseSearchesAreReadyAppliesOneResultPerPassOfTheMessageLoop)
{
    // Searched ahead on four workers, the results wait for their steps. Each step still lands in
    // a pass of the loop of its own, so the window paints and takes input between two of them.
    addNotes ({ 0.4, 0.5, 0.45, 0.6, 0.55, 0.5, 0.4 });
    owner.focused = 0;
    owner.jobs.batchSearchWorkers = 4;
    owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 0, 1, 2, 3, 4, 5, 6 }, 40);
    int mostInOnePass = 0, passes = 0;
    // Each step says which note of the batch it found a loop for: the focus moves through the
    // batch, and no note is the user's selection.
    const auto applied = [this] {
        return (int) std::count_if (owner.statusTexts.begin(), owner.statusTexts.end(), [] (const juce::String& text) {
            return text.startsWith ("Find loop (Batch): ") && text.contains (" - loop found for ");
        });
    };
    while ((owner.jobs.batchFindActive || owner.jobs.isRunning()) && passes++ < 200000)
    {
        const int before = applied();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        mostInOnePass = std::max (mostInOnePass, applied() - before);
    }
    EXPECT_EQ (applied(), 7);
    EXPECT_FALSE (owner.statusTexts.contains ("Loop found for selected sample."));
    EXPECT_TRUE (owner.statusTexts.contains ("Find loop (Batch): 3/7 - loop found for " + owner.samples[2].fileName + "."))
        << owner.statusTexts.joinIntoString (" / ");
    EXPECT_EQ (mostInOnePass, 1);
    EXPECT_EQ (owner.statusTexts.strings.getLast(), "Find loop (Batch): complete - all samples updated.");
}

TEST_F (LoopJobs, LettingGoOfABatchMidSearchJoinsNoWorkerOnTheMessageThread)
{
    // Cancel, undo and a new Find loop while the batch's searches are held: each returns at once
    // with the searches still running (a join would wait for them), and once they end the pool
    // and the threads are released without the message thread waiting for them.
    for (const int way : { 0, 1 })
    {
        SCOPED_TRACE (way == 0 ? "cancel" : "undo");
        owner.samples.clear();
        owner.statusTexts.clear();
        owner.undoStack.clear();
        addNotes ({ 0.4, 0.5, 0.45, 0.6, 0.55, 0.5 });
        owner.focused = 0;
        SearchGate gate;
        owner.jobs.runSearch = gate.searcher();
        owner.jobs.batchSearchWorkers = 4;
        bool letGo = false;
        int heldAfter = -1;
        // The moment the batch has made its pool and no step holds it yet: the editor is its only
        // owner, as between two steps.
        owner.onStatus = [&] (const juce::String& text) {
            if (letGo || ! text.startsWith ("Find loop (Batch): 1/"))
                return;
            letGo = true;
            ASSERT_TRUE (gate.waitForInside (2));
            if (way == 0)
                owner.jobs.cancelBatchFindLoop (true);
            else
                owner.undo();
            heldAfter = gate.heldNow();
        };
        owner.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 0, 1, 2, 3, 4, 5 }, 40);
        EXPECT_TRUE (letGo);
        EXPECT_GE (heldAfter, 2) << "the searches must still be running when the call returns";
        EXPECT_EQ (owner.jobs.batchFindActive, way == 1) << "a cancel ends the batch; an undo ends it when its step lands";
        EXPECT_FALSE (gate.openedByWatchdog.load());

        // The Find loop the batch had begun for its first sample runs on, held like the rest.
        ASSERT_TRUE (gate.waitForInside (3));
        gate.release();
        ASSERT_TRUE (test::pumpUntilIdle (owner));
        EXPECT_FALSE (gate.openedByWatchdog.load());
        owner.onStatus = nullptr;
        owner.jobs.runSearch = runFindLoopSearch;
    }
}
