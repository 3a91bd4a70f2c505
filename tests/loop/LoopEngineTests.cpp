/*
 * Checks where loops may be placed, which options count as valid, what findBestLoop returns and
 * how candidates are gathered and delivered. The placement tests pass hand-made loops straight to
 * the clamp, force and fit functions, which change them in place. The search tests run
 * findBestLoop on generated notes and, where a rule is to be isolated, compare it with a direct
 * call of one search followed by the clamp. The asynchronous tests run the JUCE message loop
 * themselves, because results arrive through it, so they must run on the message thread.
 */
#include "loop/LoopEngine.h"
#include "loop/SearchPrimitives.h"

#include "LoopFixtures.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace corvanta;

namespace
{
// The scores keep their defaults, which is enough here because the placement tests read back only
// the two points and the crossfade.
LoopSearchResult loopOf (int start, int end, int crossfade = 0)
{
    LoopSearchResult r;
    r.loopStart = start;
    r.loopEnd = end;
    r.crossfadeSamples = crossfade;
    return r;
}
} // namespace

TEST (LoopPlacement, ClampLoopToRegionMovesPointsInsideAndHalvesCrossfade)
{
    struct Case
    {
        int start, end, crossfade, lo, hi;
        int wantStart, wantEnd, wantCrossfade;
    };
    // In the third row the loop is 60 samples long, so a crossfade of 100 drops to 30. In the
    // fourth the region ends at 1000, so two samples fit only if the start goes back to 998, and
    // the crossfade of 5 becomes 1.
    const Case cases[] = {
        { 10, 500, 40, 100, 1000, 100, 500, 40 },      // start before the region moves to its start
        { 200, 5000, 40, 100, 1000, 200, 1000, 40 },   // end beyond the region is cut
        { 200, 260, 100, 100, 1000, 200, 260, 30 },    // crossfade never exceeds half the loop
        { 999, 999, 5, 100, 1000, 998, 1000, 1 },      // at least two samples remain
        { 300, 400, -7, 100, 1000, 300, 400, 0 },      // a negative crossfade becomes 0
    };
    for (const auto& c : cases)
    {
        auto r = loopOf (c.start, c.end, c.crossfade);
        clampLoopToRegion (r, c.lo, c.hi);
        EXPECT_EQ (r.loopStart, c.wantStart) << c.start << ".." << c.end;
        EXPECT_EQ (r.loopEnd, c.wantEnd) << c.start << ".." << c.end;
        EXPECT_EQ (r.crossfadeSamples, c.wantCrossfade) << c.start << ".." << c.end;
    }
}

TEST (LoopPlacement, SustainRulesTableForATenThousandSampleRegion)
{
    // Region [0, 10000): minimum span 4500, end threshold 8800, start limit 5000 (4200 long),
    // stretch target 9000 (9600 long).
    struct Case
    {
        int start, end;
        bool preferLong;
        int forceStart, forceEnd, fitStart, fitEnd;
    };
    // Third row: the start limit gives 5000..9000, only 4000 long, so the start goes on to 4500 to
    // reach the minimum span. Fifth row: 5000..9900 is 4900 long, so the limit alone is enough.
    // Force and fit agree in all of these rows.
    const Case cases[] = {
        { 1000, 9000, false, 1000, 9000, 1000, 9000 }, // fits: unchanged
        { 1000, 9000, true, 1000, 9600, 1000, 9600 },  // fits: end stretched with preferLongLoop
        { 6000, 9000, false, 4500, 9000, 4500, 9000 }, // start limit, then the span rule
        { 100, 500, false, 100, 8800, 100, 8800 },     // end raised to the threshold
        { 7000, 9900, false, 5000, 9900, 5000, 9900 }, // start moves to the limit, end stays
        { -50, 20000, false, 0, 10000, 0, 10000 },     // outside the region: clamped into it
    };
    for (const auto& c : cases)
    {
        // Both functions change their argument, so each gets its own copy of the case instead of
        // the other's result.
        auto forced = loopOf (c.start, c.end, 100);
        forceLoopToSustainRegion (forced, 0, 10000, c.preferLong);
        EXPECT_EQ (forced.loopStart, c.forceStart) << c.start << ".." << c.end;
        EXPECT_EQ (forced.loopEnd, c.forceEnd) << c.start << ".." << c.end;

        auto fitted = loopOf (c.start, c.end, 100);
        fitLoopToSustainRegion (fitted, 0, 10000, c.preferLong);
        EXPECT_EQ (fitted.loopStart, c.fitStart) << c.start << ".." << c.end;
        EXPECT_EQ (fitted.loopEnd, c.fitEnd) << c.start << ".." << c.end;
    }
}

TEST (LoopPlacement, FitKeepsALateEndWhenItMovesTheStart)
{
    // A loop ending at 9990 whose start is too late: the start moves back, the late end stays.
    auto fitted = loopOf (9000, 9990);
    // With the start at its limit of 5000 the loop is 4990 long, already above the minimum span of
    // 4500, so nothing needs the end to move. The start is only bounded below, which leaves the
    // function free to choose an earlier one.
    fitLoopToSustainRegion (fitted, 0, 10000, false);
    EXPECT_EQ (fitted.loopEnd, 9990);
    EXPECT_LE (fitted.loopStart, 5000);
    EXPECT_GE (fitted.loopEnd - fitted.loopStart, 4500);
}

TEST (LoopPlacement, SustainRulesLeaveTinyRegionsAlone)
{
    // A region of 32 samples is still left alone, and the random test below begins at 33, where
    // the rules must apply. The loop 3..20 lies wholly before the region at 100, so any clamping
    // at all would show.
    for (const int length : { 0, 1, 32 })
    {
        auto r = loopOf (3, 20, 9);
        forceLoopToSustainRegion (r, 100, 100 + length, false);
        EXPECT_EQ (r.loopStart, 3);
        EXPECT_EQ (r.loopEnd, 20);
        fitLoopToSustainRegion (r, 100, 100 + length, true);
        EXPECT_EQ (r.loopStart, 3);
        EXPECT_EQ (r.loopEnd, 20);
        EXPECT_EQ (r.crossfadeSamples, 9);
    }
}

TEST (LoopPlacement, SustainRulesKeepEveryLoopInsideTheRegion)
{
    test::TestRandom random (3);
    for (int i = 0; i < 2000; ++i)
    {
        // next() lies in [-1, 1), so the region starts at 0 to 9999 and is 33 to 8032 samples
        // long. The shortest length is the first one that the sustain rules do not skip.
        const int a = static_cast<int> ((random.next() + 1.0f) * 5000.0f);
        const int length = 33 + static_cast<int> ((random.next() + 1.0f) * 4000.0f);
        const int b = a + length;
        // The start can fall up to 6000 samples on either side of the region's start, and the end
        // up to 6000 on either side of the loop's start. Reversed, empty and far outside loops are
        // therefore all fed in.
        const int s = a + static_cast<int> (random.next() * 6000.0f);
        const int e = s + static_cast<int> (random.next() * 6000.0f);
        const bool preferLong = random.next() > 0.0f;
        for (const bool fit : { false, true })
        {
            // No region here is longer than 8032 samples, so half a loop is at most 4016 and a
            // crossfade of 5000 must be cut every time.
            auto r = loopOf (s, e, 5000);
            if (fit)
                fitLoopToSustainRegion (r, a, b, preferLong);
            else
                forceLoopToSustainRegion (r, a, b, preferLong);
            // A failure stops the test at the first bad loop, and the fixed seed leads to the same
            // loop on the next run.
            ASSERT_GE (r.loopStart, a);
            ASSERT_LE (r.loopEnd, b);
            ASSERT_GE (r.loopEnd - r.loopStart, 2);
            ASSERT_LE (r.crossfadeSamples, (r.loopEnd - r.loopStart) / 2);
        }
    }
}

//==================================================================================================
TEST (LoopEngineOptions, DefaultsAndValidity)
{
    const FindLoopOptions o;
    EXPECT_FLOAT_EQ (o.correlationWeight, 0.7f);
    EXPECT_EQ (o.helixAssistPercent, 100);
    EXPECT_FLOAT_EQ (o.searchFraction, 0.1f);
    EXPECT_FALSE (o.refineNearHint);
    EXPECT_FALSE (o.preferLongLoop);
    EXPECT_TRUE (o.fitLoopToRegion);
    EXPECT_EQ (o.algorithm, FindLoopOptions::Algorithm::Helix);
    // The numbers themselves are fixed here, not just the names. The test of an unknown algorithm
    // casts 3, which is unknown only while these are 0 to 2.
    EXPECT_EQ (static_cast<int> (FindLoopOptions::Algorithm::Flux), 0);
    EXPECT_EQ (static_cast<int> (FindLoopOptions::Algorithm::Xray), 1);
    EXPECT_EQ (static_cast<int> (FindLoopOptions::Algorithm::Helix), 2);

    FindLoopOptions hinted;
    // A hint needs more than two samples between its points: 100..102 is refused and 100..103
    // accepted.
    hinted.loopStartHint = 100;
    hinted.loopEndHint = 102;
    EXPECT_FALSE (hasValidLoopHint (hinted));
    hinted.loopEndHint = 103;
    EXPECT_TRUE (hasValidLoopHint (hinted));

    FindLoopOptions region;
    region.regionStart = 10;
    EXPECT_FALSE (resolveUsableRegion (region, 1000)); // only one end set
    region.regionEnd = 12;
    EXPECT_FALSE (resolveUsableRegion (region, 1000)); // end not more than 2 after the start
    // An end past the buffer does not make the region unusable. It is cut to the last index, so
    // 5000 becomes 999 for 1000 samples, while a buffer of three samples has no usable region at
    // all.
    region.regionEnd = 5000;
    EXPECT_EQ (*resolveUsableRegion (region, 1000), std::make_pair (10, 999));
    EXPECT_FALSE (resolveUsableRegion (region, 3));
}

TEST (LoopEngineFind, ShortMaterialGetsTheDefaultLoop)
{
    juce::AudioBuffer<float> buffer (1, 2047);
    for (int i = 0; i < 2047; ++i)
        buffer.setSample (0, i, std::sin (i * 0.06f) * 0.5f);

    for (const auto algorithm : { FindLoopOptions::Algorithm::Xray, FindLoopOptions::Algorithm::Flux,
                                  FindLoopOptions::Algorithm::Helix })
    {
        FindLoopOptions options;
        options.algorithm = algorithm;
        const auto r = LoopEngine::findBestLoop (buffer, 44100.0, options);
        // The loop is the same for all three algorithms, at about 30 and 80 percent of the buffer:
        // 2047 * 0.3 is 614.1 and 2047 * 0.8 is 1637.6. Quality is a fixed 0.2 and the other
        // scores checked stay at 0. The crossfade is the one difference: none for Flux, and 176
        // samples, about 4 ms at 44100, for the others.
        EXPECT_EQ (r.loopStart, 614);
        EXPECT_EQ (r.loopEnd, 1638);
        EXPECT_FLOAT_EQ (r.quality, 0.2f);
        EXPECT_EQ (r.seamCorrelation, 0.0f);
        EXPECT_EQ (r.periodMatch, 0.0f);
        EXPECT_EQ (r.seamStep, 0.0f);
        EXPECT_EQ (r.crossfadeSamples, algorithm == FindLoopOptions::Algorithm::Flux ? 0 : 176);
    }

    FindLoopOptions longLoop;
    longLoop.algorithm = FindLoopOptions::Algorithm::Xray;
    longLoop.preferLongLoop = true;
    // Preferring a long loop moves the default end from 1638 to 1842, about 90 percent of the
    // buffer.
    EXPECT_EQ (LoopEngine::findBestLoop (buffer, 44100.0, longLoop).loopEnd, 1842);
}

TEST (LoopEngineFind, RegionClampsAndFitsTheResult)
{
    const auto note = test::makePeriodicNote();
    const int n = note.buffer.getNumSamples();

    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Xray;
    // The note has 98343 samples with its sustain at 1323..89523, so this region of 50000 lies
    // wholly in steady sound. The limits below come to a length of 22500, an end at or after 64000
    // and a start at or before 45000.
    options.regionStart = 20000;
    options.regionEnd = 70000;
    const auto r = LoopEngine::findBestLoop (note.buffer, note.sampleRate, options);
    EXPECT_GE (r.loopStart, 20000);
    EXPECT_LE (r.loopEnd, 70000);
    // Fitted to the sustain rules of the region: span, late end and early start.
    EXPECT_GE (r.loopEnd - r.loopStart, static_cast<int> (0.45 * 50000));
    EXPECT_GE (r.loopEnd, 20000 + static_cast<int> (std::ceil (0.88 * 50000)));
    EXPECT_LE (r.loopStart, 20000 + 25000);

    // An end beyond the buffer is cut to n - 1.
    options.regionEnd = n + 5000;
    const auto wide = LoopEngine::findBestLoop (note.buffer, note.sampleRate, options);
    EXPECT_LE (wide.loopEnd, n - 1);

    // With a valid hint the region fit does not apply, only the clamp.
    FindLoopOptions hinted = options;
    // The end has to be set back because options now holds the one past the buffer. The hint is
    // only 10000 samples long and ends at 50000, well short of the fitted length and end, so a
    // region fit applied by mistake would be likely to change the loop.
    hinted.regionEnd = 70000;
    hinted.loopStartHint = 40000;
    hinted.loopEndHint = 50000;
    auto expected = LoopEngine::findLoopXray (note.buffer, note.sampleRate, hinted);
    clampLoopToRegion (expected, 20000, 70000);
    const auto guided = LoopEngine::findBestLoop (note.buffer, note.sampleRate, hinted);
    EXPECT_EQ (guided.loopStart, expected.loopStart);
    EXPECT_EQ (guided.loopEnd, expected.loopEnd);
}

TEST (LoopEngineFind, UnknownAlgorithmRunsHelixWithoutTheRegionFit)
{
    const auto note = test::makePeriodicNote();
    FindLoopOptions options;
    options.regionStart = 20000;
    options.regionEnd = 70000;
    options.algorithm = static_cast<FindLoopOptions::Algorithm> (3);

    // The expected loop is built by hand from the Helix search and the clamp alone. Helix chosen
    // by its own value would also be fitted to the region, so this pins the difference between the
    // two paths.
    auto expected = LoopEngine::findLoopHelix (note.buffer, note.sampleRate, options);
    clampLoopToRegion (expected, 20000, 70000);
    const auto r = LoopEngine::findBestLoop (note.buffer, note.sampleRate, options);
    EXPECT_EQ (r.loopStart, expected.loopStart);
    EXPECT_EQ (r.loopEnd, expected.loopEnd);
    EXPECT_EQ (r.crossfadeSamples, expected.crossfadeSamples);
}

TEST (LoopEngineFind, RegionsThatAreNotUsableLeaveTheResultAsSearched)
{
    const auto note = test::makePeriodicNote();
    FindLoopOptions plain;
    plain.algorithm = FindLoopOptions::Algorithm::Xray;
    const auto unconstrained = LoopEngine::findBestLoop (note.buffer, note.sampleRate, plain);

    // One copy sets only the start and the other ends just two samples after it, and
    // resolveUsableRegion refuses both. The points must then equal those of a search with no
    // region, even though 50000 lies well inside the note.
    FindLoopOptions oneEnd = plain;
    oneEnd.regionStart = 50000;
    FindLoopOptions crossed = plain;
    crossed.regionStart = 50000;
    crossed.regionEnd = 50002;
    for (const auto& options : { oneEnd, crossed })
    {
        const auto r = LoopEngine::findBestLoop (note.buffer, note.sampleRate, options);
        EXPECT_EQ (r.loopStart, unconstrained.loopStart);
        EXPECT_EQ (r.loopEnd, unconstrained.loopEnd);
    }
}

TEST (LoopEngineCandidates, BestFirstWithoutRepeats)
{
    const auto buffer = test::makeRecordedNote (44100.0, 2.0, 2);
    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Xray;
    options.searchFraction = 0.5f;
    const auto candidates = LoopEngine::findLoopCandidates (buffer, 44100.0, options);
    ASSERT_GE (candidates.size(), 1u);
    // The first search and its four re-runs give at most five entries, and fewer when re-runs land
    // on the same loop.
    ASSERT_LE (candidates.size(), 5u);
    for (size_t i = 1; i < candidates.size(); ++i)
    {
        EXPECT_GE (candidates[i - 1].score, candidates[i].score);
        EXPECT_FALSE (candidates[i - 1].loopStart == candidates[i].loopStart
                      && candidates[i - 1].loopEnd == candidates[i].loopEnd);
    }
    const auto best = LoopEngine::findBestLoop (buffer, 44100.0, options);
    bool containsBase = false;
    // The score is compared exactly, without a tolerance, so this also relies on the same search
    // giving the same result twice.
    for (const auto& c : candidates)
        containsBase |= (c.loopStart == best.loopStart && c.loopEnd == best.loopEnd && c.score == best.quality);
    EXPECT_TRUE (containsBase);

    // The four re-runs are guided by the first loop with fractions 0.48, 0.49, 0.5 and 0.5.
    for (const float fraction : { 0.48f, 0.49f, 0.5f })
    {
        // Each pass starts from the original options, so the hint is always the first loop and
        // never the result of an earlier re-run. The fraction 0.5 stands once in the list because
        // its two re-runs have identical settings.
        auto guided = options;
        guided.searchFraction = fraction;
        guided.loopStartHint = best.loopStart;
        guided.loopEndHint = best.loopEnd;
        const auto r = LoopEngine::findBestLoop (buffer, 44100.0, guided);
        bool found = false;
        for (const auto& c : candidates)
            found |= (c.loopStart == r.loopStart && c.loopEnd == r.loopEnd);
        EXPECT_TRUE (found) << "fraction " << fraction;
    }
}

TEST (LoopEngineCandidates, AsyncSearchDeliversOnTheMessageThread)
{
    const auto buffer = test::makeRecordedNote (44100.0, 1.0, 1);
    LoopEngine engine (2);
    std::atomic<bool> delivered { false };
    bool onMessageThread = false;
    size_t count = 0;
    FindLoopOptions options;
    options.algorithm = FindLoopOptions::Algorithm::Xray;
    engine.findLoopPointsAsync (buffer, 44100.0, options, [&] (std::vector<LoopCandidate> candidates)
                                {
                                    onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
                                    // The flag is set last, and the loop below reads it before
                                    // anything else is looked at. Setting the atomic first would
                                    // let a waiting thread see it before the other two values were
                                    // written.
                                    count = candidates.size();
                                    delivered = true;
                                });
    // Waits up to 600 times 50 ms, about 30 seconds, and stops as soon as the result is in. The
    // wait has to run the message loop, since a plain sleep on this thread would keep the callback
    // from being delivered.
    for (int i = 0; i < 600 && ! delivered; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_TRUE (delivered);
    EXPECT_TRUE (onMessageThread);
    EXPECT_GE (count, 1u);
}

TEST (LoopEngineCandidates, DestroyingTheEngineDropsQueuedAndRunningJobs)
{
    const auto buffer = test::makeRecordedNote (44100.0, 2.0, 2);
    // Each callback holds a share of the counter, so one that still runs after the engine is gone
    // counts into live memory.
    auto delivered = std::make_shared<std::atomic<int>> (0);
    {
        // A single worker keeps the four jobs in a queue, so at most one is running when the
        // engine is destroyed at the end of this block.
        LoopEngine engine (1);
        FindLoopOptions options;
        options.algorithm = FindLoopOptions::Algorithm::Xray;
        for (int i = 0; i < 4; ++i)
            engine.findLoopPointsAsync (buffer, 44100.0, options, [delivered] (std::vector<LoopCandidate>) { ++*delivered; });
    } // the running job stops after its current search, the queued ones never start
    // Gives a callback that was already posted the chance to run before counting. One delivery is
    // allowed because the first job may have finished in time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_LE (delivered->load(), 1);
}

TEST (LoopEngineCandidates, EnginesThatOnlySearchInPlaceStartNoThread)
{
    // Imports and batch searches make an engine per job and use it synchronously. A pool started
    // for nothing must be stopped again when the engine goes, and a pool thread that the machine
    // does not schedule within JUCE's half second is killed by force, which aborts the program.
    auto threadCount = [] { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };
    const auto buffer = test::makeRecordedNote (44100.0, 0.5, 1);
    // Taken right before the engines are made, so threads left by earlier tests or by JUCE are in
    // both counts and cancel out.
    const int before = threadCount();
    {
        std::vector<std::unique_ptr<LoopEngine>> engines;
        for (int i = 0; i < 8; ++i)
            engines.push_back (std::make_unique<LoopEngine> (2));
        FindLoopOptions options;
        options.algorithm = FindLoopOptions::Algorithm::Xray;
        (void) engines.front()->findBestLoop (buffer, 44100.0, options);
        // Checked while all eight engines are still alive and one has searched, since a pool
        // started and stopped again would go unnoticed by the count after the block.
        EXPECT_EQ (threadCount(), before);
    }
    EXPECT_EQ (threadCount(), before);
}
