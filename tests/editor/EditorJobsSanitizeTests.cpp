// Lifetime of the loop jobs under ASan and UBSan with a pumped message loop: the sample list
// replaced while a job runs, the owner destroyed while each job runs, stale results.

#include "FineTuneHold.h"
#include "LoopJobTestOwner.h"

#include <gtest/gtest.h>

#include <memory>

using namespace corvanta;
using corvanta::test::LoopJobTestOwner;

namespace
{
using corvanta::test::helix;

class EditorJobsLifetime : public test::LoopJobTest
{
protected:
    static void addNotes (LoopJobTestOwner& owner, int count, double sustainSeconds)
    {
        for (int i = 0; i < count; ++i)
        {
            auto s = test::periodicSample (sustainSeconds + 0.1 * i, 0, 0, "N" + juce::String (i) + ".wav");
            s.loopStart = (int64_t) (0.3 * (double) s.length);
            s.loopEnd = (int64_t) (0.6 * (double) s.length);
            s.hasExistingLoop = true;
            owner.samples.push_back (s);
        }
    }

    static std::vector<std::pair<int64_t, int64_t>> loopsOf (const std::vector<SampleModel>& samples)
    {
        std::vector<std::pair<int64_t, int64_t>> result;
        for (const auto& s : samples)
            result.emplace_back (s.loopStart, s.loopEnd);
        return result;
    }

    /** Lets every message still queued run (they must find their owner gone and do nothing). */
    static void drainMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }
};
} // namespace

TEST_F (EditorJobsLifetime, UndoDuringApplyToAllKeepsTheRestoredListAndEndsTheJob)
{
    // Undo right after the start (planning) and once the windows were written (searching).
    for (bool afterWindows : { false, true })
    {
        SCOPED_TRACE (afterWindows ? "while searching" : "while planning");
        LoopJobTestOwner owner;
        addNotes (owner, 4, 0.8);
        owner.focused = 0;
        const auto before = loopsOf (owner.samples);
        owner.jobs.applySelectedToAll (0, ApplyToAllRegionPolicy::UseFocusedSample);
        if (afterWindows)
        {
            ASSERT_TRUE (test::pumpUntil ([&] { return owner.jobs.getProgress() > 0.5; }));
        }
        owner.undo();
        ASSERT_TRUE (test::pumpUntilIdle (owner));

        EXPECT_EQ (loopsOf (owner.samples), before);
        EXPECT_TRUE (owner.statusTexts.isEmpty()) << "a cancelled job ends without its status text";
        EXPECT_TRUE (owner.findLoopButtonEnabled);
        EXPECT_TRUE (owner.jobs.getMessage().isEmpty());
    }
}

TEST_F (EditorJobsLifetime, UndoDuringTheHelixFineTuneKeepsTheRestoredListAndEndsTheJob)
{
    LoopJobTestOwner owner;
    addNotes (owner, 4, 0.8);
    owner.settings.algorithm = helix;
    owner.focused = 0;
    const auto before = loopsOf (owner.samples);
    const auto hold = test::holdHelixFineTuneAt (owner.jobs, 2);
    owner.jobs.runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample);
    ASSERT_TRUE (test::pumpUntil ([&] { return hold->reached.load(); }));
    ASSERT_TRUE (owner.jobs.getMessage().startsWith ("Helix: per-note fine tune"));
    owner.undo();
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    EXPECT_EQ (loopsOf (owner.samples), before);
    EXPECT_TRUE (owner.statusTexts.isEmpty());
    EXPECT_TRUE (owner.findLoopButtonEnabled);
}

TEST_F (EditorJobsLifetime, FindLoopResultForAReplacedListIsDroppedEvenWithTheSameRecordAndLoop)
{
    // An unlooped 0/0 sample: the replacing list holds a record with the same audio, index and
    // loop points, so only the generation tells that a result does not belong to it. The result
    // is handed over directly, as the search's message would, so the test does not depend on
    // whether the worker saw the cancel before or after its search.
    enum Replacement { none, toldTheJobs, onlyTheListGenerationMoved };
    for (auto how : { none, toldTheJobs, onlyTheListGenerationMoved })
    {
        const bool replaced = how != none;
        SCOPED_TRACE (how);
        LoopJobTestOwner owner;
        owner.samples = { test::periodicSample (0.8, 0, 0) };
        owner.focused = 0;
        owner.jobs.batchFindActive = true;
        owner.jobs.batchFindQueue = { 0 };
        owner.jobs.runFindLoopForSelected();

        FindLoopTaskResult late { planFindLoop (owner.samples[0], 0, owner.settings), {} };
        late.task.generation = owner.jobs.getGeneration();
        late.search.loopStart = 20000;
        late.search.loopEnd = 30000;
        if (replaced)
        {
            auto replacement = owner.samples;
            owner.samples = replacement;
            if (how == toldTheJobs)
                owner.jobs.sampleListReplaced();
            else
                ++owner.listGeneration;
        }
        owner.jobs.applyFindLoopResult (late);
        EXPECT_FALSE (owner.jobs.isRunning()) << "either way the job ends";
        EXPECT_FALSE (owner.samples[0].findLoopRunning);
        EXPECT_EQ (owner.samples[0].hasExistingLoop, ! replaced);
        EXPECT_EQ (owner.samples[0].loopEnd > 0, ! replaced);
        EXPECT_EQ (owner.jobs.batchFindActive, false) << (replaced ? "a batch over the old list stops" : "the batch finished");
        EXPECT_EQ (owner.statusTexts.contains ("Find loop (Batch): 1/1 - loop found for " + owner.samples[0].fileName + "."), ! replaced)
            << owner.statusTexts.joinIntoString (" / ");

        // The search's own message comes later and finds its job over.
        const auto after = owner.samples[0].loopEnd;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (owner.samples[0].loopEnd, after);
    }
}

TEST_F (EditorJobsLifetime, SearchRunningWhenTheListIsReplacedEndsTheJobWithoutWriting)
{
    LoopJobTestOwner owner;
    owner.samples = { test::periodicSample (0.8, 0, 0) };
    owner.focused = 0;
    owner.jobs.runFindLoopForSelected();
    auto replacement = owner.samples;
    owner.samples = replacement;
    owner.jobs.sampleListReplaced();
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    EXPECT_EQ (owner.samples[0].loopEnd, 0);
    EXPECT_FALSE (owner.samples[0].findLoopRunning);
    EXPECT_TRUE (owner.findLoopButtonEnabled);
    EXPECT_TRUE (owner.statusTexts.isEmpty());
}

TEST_F (EditorJobsLifetime, GenerationChangeDuringTheMappingEndsTheJobWithoutWriting)
{
    LoopJobTestOwner owner;
    addNotes (owner, 3, 0.4);
    owner.settings.algorithm = helix;
    owner.focused = 1;
    const auto before = loopsOf (owner.samples);
    owner.jobs.runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample);
    owner.jobs.sampleListReplaced();
    ASSERT_TRUE (test::pumpUntilIdle (owner));
    EXPECT_FALSE (owner.jobs.isRunning());
    EXPECT_EQ (loopsOf (owner.samples), before);
    for (const auto& s : owner.samples)
        EXPECT_FALSE (s.helixMode);
    EXPECT_TRUE (owner.findLoopButtonEnabled);
    EXPECT_TRUE (owner.statusTexts.isEmpty());
}

TEST_F (EditorJobsLifetime, OwnerDestroyedWhileEachJobRuns)
{
    struct Case
    {
        const char* name;
        std::function<void (LoopJobTestOwner&)> start;
        std::function<bool (LoopJobTestOwner&)> reached; // pumped until true before destroying
    };
    std::shared_ptr<test::FineTuneHold> fineTune; // the fine tune waits there until the owner goes
    const Case cases[] = {
        { "find loop", [] (LoopJobTestOwner& o) { o.jobs.runFindLoopForSelected(); }, nullptr },
        { "batch",
          [] (LoopJobTestOwner& o) { o.jobs.startSequentialPostBatchFindLoopForSampleIndices ({ 0, 1, 2 }, 40); },
          [] (LoopJobTestOwner& o) { return o.jobs.batchFindPosition >= 1; } },
        { "apply to all, planning",
          [] (LoopJobTestOwner& o) { o.jobs.applySelectedToAll (0, ApplyToAllRegionPolicy::UseFocusedSample); }, nullptr },
        { "apply to all, searching",
          [] (LoopJobTestOwner& o) { o.jobs.applySelectedToAll (0, ApplyToAllRegionPolicy::UseFocusedSample); },
          [] (LoopJobTestOwner& o) { return o.jobs.getProgress() > 0.5; } },
        { "helix mapping",
          [] (LoopJobTestOwner& o) { o.jobs.runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample); },
          nullptr },
        { "helix fine tune",
          [&fineTune] (LoopJobTestOwner& o) {
              fineTune = test::holdHelixFineTuneAt (o.jobs, 2);
              o.jobs.runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample);
          },
          [&fineTune] (LoopJobTestOwner&) { return fineTune->reached.load(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto owner = std::make_unique<LoopJobTestOwner>();
        addNotes (*owner, 3, 0.6);
        owner->settings.algorithm = helix;
        owner->focused = 0;
        c.start (*owner);
        ASSERT_TRUE (owner->jobs.isRunning());
        if (c.reached)
        {
            // A busy machine can let the workers run ahead and the message loop then finish the
            // whole job in one turn: a job that ended is destroyed as it is (the held fine tune
            // cannot end on its own).
            ASSERT_TRUE (test::pumpUntil ([&] { return c.reached (*owner) || ! owner->jobs.isRunning(); }));
        }
        owner.reset(); // cancels, joins the worker and the ticker
        drainMessages();
    }
}
