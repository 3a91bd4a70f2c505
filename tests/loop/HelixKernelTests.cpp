// The fast measures of the Helix and Flux searches must give exactly the plain measures' results.

#include "loop/HelixKernels.h"
#include "loop/FluxSearch.h"
#include "loop/HelixSearch.h"
#include "loop/SearchPrimitives.h"

#include "HelixFluxNotes.h"
#include "LoopFixtures.h"

#include <gtest/gtest.h>

using namespace corvanta;

namespace
{
std::vector<float> noiseOf (int n, uint32_t seed, float level)
{
    test::TestRandom random (seed);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = level * random.next();
    return x;
}

/** The mono material the seam scans are compared on: two seconds of a harmonic note, a recorded
    note, and a strictly periodic note at a quiet -46 dBFS. */
struct ScanMaterial
{
    // The strictly periodic note matters for ties: where the material repeats exactly, different
    // pairs can cost the same, and the fast scans must then keep the same pair as the plain ones.
    std::vector<float> harmonic, recorded, periodic;

    ScanMaterial()
    {
        test::HarmonicNoteSpec spec;
        spec.seconds = 2.0;
        harmonic = mixToMono (test::makeHarmonicNote (spec));
        recorded = mixToMono (test::makeRecordedNote (44100.0, 2.0, 1));
        test::PeriodicNoteSpec quiet;
        quiet.levelDbfs = -46.0f;
        periodic = mixToMono (test::makePeriodicNote (quiet).buffer);
    }
};
} // namespace

namespace
{
/** Runs a test body with the vector forms and again with the portable forms. */
struct BothKernelForms : public testing::TestWithParam<bool>
{
    // The switch is set outside the fixture object and so outlives a test. TearDown therefore puts
    // the vector forms back, or later tests that don't use this fixture would run on whichever
    // form came last.
    void SetUp() override { forcePortableHelixKernels (GetParam()); }
    void TearDown() override { forcePortableHelixKernels (false); }
};
} // namespace

// The parameter is the value given to forcePortableHelixKernels, so false runs first and is
// reported as Vector.
INSTANTIATE_TEST_SUITE_P (VectorAndPortable, BothKernelForms, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& info) { return info.param ? "Portable" : "Vector"; });

TEST_P (BothKernelForms, FastPitchEstimateEqualsThePlainOne)
{
    struct Signal { const char* name; std::vector<float> x; double rate; };
    std::vector<Signal> signals;
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        test::HarmonicNoteSpec spec;
        spec.sampleRate = rate;
        spec.seconds = 1.0;
        signals.push_back ({ "harmonic", mixToMono (test::makeHarmonicNote (spec)), rate });
    }
    signals.push_back ({ "sine", mixToMono (test::makeSine (44100.0, 1.0, 440.0, 0.5f)), 44100.0 });
    signals.push_back ({ "periodic", mixToMono (test::makePeriodicNote().buffer), 44100.0 });
    signals.push_back ({ "noise", noiseOf (60000, 3, 0.3f), 44100.0 });
    signals.push_back ({ "silence", std::vector<float> (30000, 0.0f), 44100.0 });
    signals.push_back ({ "short", noiseOf (1023, 5, 0.3f), 44100.0 });
    signals.push_back ({ "just long enough", noiseOf (4500, 5, 0.3f), 44100.0 });

    // One scratch vector serves all signals and ranges. What a longer range leaves in it must not
    // change the estimate of a shorter one that follows.
    std::vector<double> scratch;
    for (const auto& s : signals)
    {
        const int n = (int) s.x.size();
        // The last two ranges leave the signal: one begins 50 frames before it, the other lies
        // wholly behind its end. Both estimators have to treat such ranges alike, whatever they
        // return.
        for (const auto& range : { std::pair<int, int> { 0, n / 3 }, { n / 4, n / 2 }, { n / 2, n - 1 }, { -50, 10 }, { n + 5, n + 90 } })
            for (const double rate : { s.rate, 999.0 })
            {
                SCOPED_TRACE (testing::Message() << s.name << " " << range.first << ".." << range.second << " @" << rate);
                // Compared without a tolerance: the fast estimate has to be the same value, not a
                // close one.
                EXPECT_EQ (estimatePitchPeriodFast (s.x, range.first, range.second, rate, scratch),
                           estimatePitchPeriod (s.x, range.first, range.second, rate));
            }
    }
}

namespace
{
/** The assist end search evaluated plainly: every end measured in full. */
std::pair<int, float> plainAssistEnd (const AssistEndSearch& q, int radius)
{
    // The weights add up to 1: 0.52 for the largest blend difference, 0.3 for the mean one and
    // 0.18 for the hard seam at the loop points.
    const auto cost = [&] (const HelixBlendMismatch& m, int v)
    { return 0.52f * m.maxDifference + 0.3f * m.meanDifference + 0.18f * seamCost (q.x, q.loopStart, v, q.period); };
    // Rejects NaN and infinity only. The kLargestFloat that stands for "no blend" is finite, so
    // with assist 0 the ends still pass and get a huge cost.
    const auto measurable = [] (const HelixBlendMismatch& m)
    { return std::isfinite (m.maxDifference) && std::isfinite (m.meanDifference); };
    // If the centre itself can't be measured there is no cost to compare with, so the search ends
    // at once and keeps the centre.
    const auto centre = helixBlendMismatch (q.x, q.loopStart, q.centre, q.assistPercent);
    if (! measurable (centre))
        return { q.centre, kLargestFloat };
    int bestEnd = q.centre;
    float best = cost (centre, q.centre);
    const auto consider = [&] (int v)
    {
        const auto m = helixBlendMismatch (q.x, q.loopStart, v, q.assistPercent);
        if (! measurable (m))
            return;
        const float c = cost (m, v);
        // Costs within 1e-7 count as equal, and then the end nearer to the centre wins. At equal
        // distance the one found first stays. Taking a tie also stores its cost, so best may rise
        // by up to 1e-7, and a fast version has to follow that to return the same cost.
        if (c < best - 1.0e-7f || (std::abs (c - best) <= 1.0e-7f && std::abs (v - q.centre) < std::abs (bestEnd - q.centre)))
        {
            best = c;
            bestEnd = v;
        }
    };
    // The radius is at least 64 and no wider than the allowed span, unless that span is below 64.
    // The step follows from it: 300 gives step 1, 3500 gives step 4 and 9000 gives step 8, so the
    // test's three radii reach all three steps where the span allows them.
    const int R = std::min (std::max (64, q.hi - q.lowEnd), std::max (64, radius));
    const int h = R >= 8001 ? 8 : (R <= 3000 ? 1 : 4);
    // Ends outside the limits are moved onto the limit rather than skipped, so the limit itself is
    // tried even if no step lands on it.
    for (int i = -R; i <= R; i += h)
        consider (std::max (q.lowEnd, std::min (q.hi, q.centre + i)));
    if (h > 1)
    {
        // The coarse winner is copied first because consider() moves bestEnd while the fine pass
        // runs. With step 4 and a winner at 50000, the ends 49996 to 50004 are tried one by one.
        const int fine = bestEnd;
        for (int v = std::max (q.lowEnd, fine - h); v <= std::min (q.hi, fine + h); ++v)
            consider (v);
    }
    return { bestEnd, best };
}
} // namespace

TEST (HelixKernels, AssistEndSearchWithEarlyStopsEqualsThePlainSearch)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 3.0;
    const auto harmonic = mixToMono (test::makeHarmonicNote (spec));
    const auto periodic = mixToMono (test::makePeriodicNote().buffer);
    const auto recorded = mixToMono (test::makeRecordedNote (44100.0, 3.0, 2));
    for (const auto* x : { &harmonic, &periodic, &recorded })
        for (const int assist : { 0, 40, 100 })
            for (const auto& loop : { std::pair<int, int> { 20000, 70000 }, { 30000, 50123 }, { 1500, 40000 } })
                for (const int radius : { 300, 3500, 9000 })
                {
                    // Keeps the last allowed end three frames short of the buffer length, also
                    // when a note has fewer than 100000 frames.
                    const int hi = std::min (100000, (int) x->size() - 3);
                    const AssistEndSearch q { *x, loop.first, loop.second, loop.first + 15000, hi, assist, 100.2273f };
                    SCOPED_TRACE (testing::Message() << assist << " " << loop.first << ".." << loop.second << " r" << radius);
                    // Compares the end and its cost exactly, so an early stop may skip work but
                    // must not leave a partial cost in the result.
                    EXPECT_EQ (searchAssistEnd (q, radius), plainAssistEnd (q, radius));
                }
}

TEST_P (BothKernelForms, SeamCostLanesEqualThePlainMeasures)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 1.0;
    const auto harmonic = mixToMono (test::makeHarmonicNote (spec));
    test::PeriodicNoteSpec quiet;
    quiet.levelDbfs = -46.0f;
    const auto periodic = mixToMono (test::makePeriodicNote (quiet).buffer);
    const auto noise = noiseOf (50000, 9, 0.5f);
    // The lane functions may decline a group, and a declined group compares nothing. These
    // counters prove at the end that both outcomes really occurred; without them, kernels that
    // always declined would pass.
    int measured = 0, declined = 0, startsMeasured = 0, startsRefused = 0;
    for (const auto* x : { &harmonic, &periodic, &noise })
        for (const std::optional<float> period : { std::optional<float>(), std::optional<float> (100.2273f), std::optional<float> (7.0f),
                                                   std::optional<float> (300.0f) })
        {
            // One object per signal and period, shared by all starts and ends and by both the lane
            // and the scattered calls. Whatever it keeps from one call must not affect the result
            // for the next start.
            SeamStartSums sums;
            const int n = (int) x->size();
            // Starts near the buffer start (stretches that begin at the loop points), ends near
            // the buffer end, loop lengths where the window sizes change, and ordinary ones.
            for (const int start : { 2, 60, 700, 1500, 20000 })
                for (const int firstEnd : { start + 3, start + 150, start + 380, start + 763, start + 1020, start + 2044, start + 9000,
                                            n - 12, n - 200, n - 1100 })
                {
                    float lanes[kSeamLanes], neighbourhood[kSeamLanes];
                    SCOPED_TRACE (testing::Message() << start << " " << firstEnd << " " << period.value_or (0.0f));
                    // Lane i stands for the end firstEnd + i with the start held fixed.
                    if (seamCostLanes (*x, start, firstEnd, period, sums, lanes))
                    {
                        ++measured;
                        for (int i = 0; i < kSeamLanes; ++i)
                            EXPECT_EQ (lanes[i], seamCost (*x, start, firstEnd + i, period)) << i;
                    }
                    else
                    {
                        ++declined;
                    }
                    if (seamNeighbourhoodCostLanes (*x, start, firstEnd, period, neighbourhood))
                    {
                        for (int i = 0; i < kSeamLanes; ++i)
                            EXPECT_EQ (neighbourhood[i], seamNeighbourhoodCost (*x, start, firstEnd + i, period)) << i;
                    }
                    // Eight starts side by side with one end (the seam polish's start search).
                    if (seamNeighbourhoodCostStartLanes (*x, start, firstEnd, period, neighbourhood))
                    {
                        ++startsMeasured;
                        for (int i = 0; i < kSeamLanes; ++i)
                            EXPECT_EQ (neighbourhood[i], seamNeighbourhoodCost (*x, start + i, firstEnd, period)) << i;
                    }
                    else
                    {
                        // Counts single starts, not groups: every one of the eight that the plain
                        // measure answers with kLargestFloat adds one.
                        for (int i = 0; i < kSeamLanes; ++i)
                            startsRefused += seamNeighbourhoodCost (*x, start + i, firstEnd, period) == kLargestFloat;
                    }

                    // The same ends scattered (as the coarse grid of the hard-seam search asks).
                    const int scattered[5] = { firstEnd + 7, firstEnd, firstEnd + 3 * 101, firstEnd + 977, firstEnd + 5 };
                    // The scattered ends are out of order, and for firstEnd = n - 12 the fourth
                    // one is n + 965, well behind the buffer. Declining is allowed here, but any
                    // answer given must equal the plain measure for all five.
                    float multi[5];
                    if (seamCostMulti (*x, start, scattered, 5, period, sums, multi))
                    {
                        for (int i = 0; i < 5; ++i)
                            EXPECT_EQ (multi[i], seamCost (*x, start, scattered[i], period)) << i;
                    }
                    if (seamNeighbourhoodCostMulti (*x, start, scattered, 5, period, multi))
                    {
                        for (int i = 0; i < 5; ++i)
                            EXPECT_EQ (multi[i], seamNeighbourhoodCost (*x, start, scattered[i], period)) << i;
                    }
                }
        }
    EXPECT_GT (measured, 100);
    EXPECT_GT (declined, 10);
    EXPECT_GT (startsMeasured, 100);
    EXPECT_GT (startsRefused, 10); // a group with a start the plain measure refuses is declined whole
}

TEST_P (BothKernelForms, CorrelationLanesEqualThePlainCorrelation)
{
    // X-ray's end alignment: one stretch against eight that end a frame apart, at the lengths and
    // steps of 44.1 to 96 kHz, on a note and on noise; stretches that leave the mix are declined.
    const ScanMaterial material;
    const auto noise = noiseOf (30000, 4, 0.5f);
    int measured = 0, declined = 0;
    for (const auto* x : { &material.harmonic, &material.recorded, &noise })
    {
        const int n = (int) x->size();
        // The last two values of firstB sit on either side of the limit. Lane 7 of n - length - 7
        // begins at n - length, so its stretch just fits; from n - length - 6 it would need one
        // frame more than there is. A firstB of -3 leaves the mix at the front.
        for (const auto& [length, step] : { std::pair { 256, 1 }, { 1323, 1 }, { 1440, 2 }, { 1800, 2 }, { 3001, 4 } })
            for (const int a : { 0, 700, 20000 })
                for (const int firstB : { -3, 0, 5, 9001, 25000, n - length - 7, n - length - 6 })
                {
                    SCOPED_TRACE (testing::Message() << a << " " << firstB << " " << length << "/" << step);
                    float lanes[kSeamLanes];
                    if (! correlateSegmentsLanes (*x, a, firstB, length, step, lanes))
                    {
                        ++declined;
                        continue;
                    }
                    ++measured;
                    for (int i = 0; i < kSeamLanes; ++i)
                        EXPECT_EQ (lanes[i], correlateSegments (*x, a, firstB + i, length, step)) << i;
                }
    }
    // There are 3 signals x 5 lengths x 3 stretches x 7 positions = 315 groups. If just the two
    // positions that leave the mix are declined, that makes 90 declined and 225 measured, so both
    // limits leave room.
    EXPECT_GT (measured, 150);
    EXPECT_GT (declined, 20);
}

namespace
{
/** The refinement scan evaluated plainly, pair after pair. */
std::pair<int, int> plainRefine (const std::vector<float>& x, int k0, int m0, int lo, int hi, int E, int r, std::optional<float> period)
{
    // The starting pair's own cost is the one to beat, so the pair comes back unchanged if nothing
    // is strictly cheaper.
    float best = combinedSeamCost (x, k0, m0, period);
    int bestStart = k0, bestEnd = m0;
    // The lowest end is tied to the original start k0, not to the k being tried. With k0 = 30000,
    // m0 = 52000, E = 21990 and r = 60 it is max(51990, 51940) = 51990 for every start, so an
    // earlier start doesn't open up earlier ends.
    const int floorEnd = std::max (k0 + E, m0 - r);
    // Both loops run downwards: starts from k0 and ends from m0 only move earlier, at most r
    // frames each.
    for (int k = k0; k >= std::max (lo, k0 - r); --k)
    {
        const int lowest = std::max ({ k + 2, k + E, floorEnd });
        // If m0 or hi lies below the lowest allowed end, the outer max still gives one pass at
        // that lowest end, so every start is measured at least once.
        for (int l = std::max (lowest, std::min (m0, hi)); l >= lowest; --l)
        {
            const int a = slopeSign (x, k), b = slopeSign (x, l);
            // Opposite slopes at the two points add 1.2. A slope sign of 0 counts as matching
            // either direction.
            const float cost = seamCost (x, k, l, period) + 0.75f * seamNeighbourhoodCost (x, k, l, period)
                               + ((a != 0 && b != 0 && a != b) ? 1.2f : 0.0f);
            // The strict comparison keeps the first of equal pairs: the latest start, and for it
            // the latest end. A bounded scan that visits pairs in another order must still return
            // this one.
            if (cost < best)
            {
                best = cost;
                bestStart = k;
                bestEnd = l;
            }
        }
    }
    return { bestStart, bestEnd };
}
} // namespace

TEST_P (BothKernelForms, BoundedRefinementFindsThePlainScansPair)
{
    const ScanMaterial m;
    // The second case is the tight one: lo = 29950 stops the starts before the radius of 60 does,
    // and k0 + E = 51990 stops the ends after ten frames.
    struct Case { int k0, m0, lo, hi, E, r; };
    for (const auto* x : { &m.harmonic, &m.recorded, &m.periodic })
        for (const std::optional<float> period : { std::optional<float>(), std::optional<float> (200.45f) })
            for (const auto c : { Case { 30000, 70000, 10000, 80000, 20000, 120 }, Case { 30000, 52000, 29950, 52010, 21990, 60 },
                                  Case { 1200, 30000, 0, 40000, 1024, 90 }, Case { 40000, 85000, 20000, 86000, 30000, 512 } })
            {
                SCOPED_TRACE (testing::Message() << c.k0 << " " << c.m0 << " r" << c.r << " " << period.value_or (0.0f));
                EXPECT_EQ (refineSeamPair (*x, c.k0, c.m0, c.lo, c.hi, c.E, c.r, period),
                           plainRefine (*x, c.k0, c.m0, c.lo, c.hi, c.E, c.r, period));
            }
}

namespace
{
/** A low note as the Find loop batch meets it: three harmonics at `hz`, a level that falls by
    `decayDbPerSecond` and a faint noise floor. */
std::vector<float> lowNote (double rate, double hz, double decayDbPerSecond)
{
    test::TestRandom random (23);
    std::vector<float> x ((size_t) (3.0 * rate));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        const double phase = 2.0 * 3.14159265358979323846 * hz * t;
        // The decay is in decibels, so 3 dB per second leaves the note 9 dB quieter after its
        // three seconds. That makes the level around a start differ from the level around an end.
        const double gain = 0.72 * std::pow (10.0, -decayDbPerSecond * t / 20.0);
        x[i] = (float) (gain * (0.5 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.7) + 0.12 * std::sin (3.0 * phase + 1.9)))
               + 1.0e-4f * random.next();
    }
    return x;
}
} // namespace

// On the lowest keys the period is longer than the refine radius and than the level window: most
// pairs are ruled out by the bound of their level term before their cost is measured. The first
// case is the Find loop batch's refinement of a B0 at 48 kHz; a slow decay moves the levels.
TEST (HelixSearch, RefinementOnLowKeysFindsThePlainScansPair)
{
    struct Case
    {
        double rate;
        int key;
        double decayDbPerSecond;
        int k0, m0, lo, hi, E;
    };
    for (const auto c : { Case { 48000.0, 23, 0.0, 66087, 98756, 47808, 107567, 26891 },
                          Case { 48000.0, 23, 3.0, 66087, 98756, 47808, 107567, 26891 },
                          Case { 96000.0, 21, 0.0, 132170, 197510, 95620, 215130, 53780 } })
    {
        // At 48 kHz key 23 is about 30.87 Hz, a period of about 1555 samples; at 96 kHz key 21 is
        // 27.5 Hz, about 3491 samples.
        const auto period = rootNotePeriod (c.key, c.rate);
        ASSERT_TRUE (period.has_value());
        // Guards the premise of the test: a period of more than 1024 samples is over twice the
        // radius of 512 used below. The tone is then made from this same period, so the signal and
        // the hint agree exactly.
        ASSERT_GT (*period, 1024.0f);
        const auto x = lowNote (c.rate, c.rate / *period, c.decayDbPerSecond);
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, key " << c.key << ", " << c.decayDbPerSecond << " dB/s");
        // In these cases neither lo, hi nor E cuts into the radius, so the plain scan measures 513
        // x 513 = 263169 pairs each time.
        EXPECT_EQ (refineSeamPair (x, c.k0, c.m0, c.lo, c.hi, c.E, 512, period),
                   plainRefine (x, c.k0, c.m0, c.lo, c.hi, c.E, 512, period));
    }
}

namespace
{
/** The hard-seam search's coarse grid, evaluated plainly (every end measured in full). */
std::pair<int, int> plainGrid (const std::vector<float>& x, int start, int end, int lo, int hi, int minLength, int maxLength,
                               std::optional<float> period)
{
    // Starts run from lo up to two frames before hi, and the minimum and maximum keep them valid
    // even if lo lies behind hi.
    const int firstStart = std::max (0, std::min (lo, std::max (0, hi - 2)));
    const int lastStart = std::max (firstStart, hi - 2);
    const int L = std::max (minLength, std::min (end - start, std::max (minLength, maxLength)));
    // For the range 10000 to 80000 this is 69998 / 80 = 874, capped at 48. The side step u is
    // 20000 / 18 = 1111, capped at 36.
    const int step = std::max (8, std::min (std::max (8, lastStart - firstStart) / 80, 48));
    const int u = std::max (6, std::min (L / 18, 36));
    int bestStart = std::max (firstStart, std::min (start, lastStart));
    int bestEnd = std::max (bestStart + minLength, std::min ({ end, bestStart + maxLength, hi }));
    float best = combinedSeamCost (x, bestStart, bestEnd, period);
    const bool withPeriod = period.has_value() && *period > 8.0f;
    // The number of whole periods nearest to the wanted length: 20000 / 200.45 = 99.8 gives 100,
    // so the lengths tried below are 98 to 102 periods.
    const int m = withPeriod ? (int) std::round ((float) L / *period) : 0;
    for (int t = firstStart; t <= lastStart; t += step)
    {
        // A start is skipped once no end can lie beyond its minimum length. With hi = 80000 and a
        // minimum of 8820 that holds from start 71180 on.
        const int a = t + std::max (minLength, 2);
        const int b = std::max (a, std::min (t + maxLength, hi));
        if (a >= b)
            continue;
        std::vector<int> ends { t + L, t + L - u, t + L + u };
        // Always five more ends. For m below 2 the count starts at -1 and max(1, k) turns it into
        // 1, 1, 1, 2, 3 periods; the repeats can't win because a later equal cost is not taken.
        if (withPeriod)
            for (int k = (m < 2 ? -1 : m - 2), i = 0; i < 5; ++k, ++i)
                ends.push_back (t + (int) std::round (std::max (1, k) * (double) *period));
        for (int e : ends)
        {
            // Ends outside the allowed lengths are moved to the nearest allowed one, so several of
            // the eight may fall on the same frame.
            e = std::max (a, std::min (e, b));
            const float c = combinedSeamCost (x, t, e, period);
            if (c < best)
            {
                best = c;
                bestStart = t;
                bestEnd = e;
            }
        }
    }
    // The polish is the searches' own function, not a plain copy, so this comparison is about the
    // grid that feeds it. With step 48 and u 36 the two ranges handed over are 96 and 108.
    return polishLoopSeam (x, bestStart, bestEnd, lo, hi, minLength, maxLength, std::max (24, 2 * step), u < 11 ? 32 : 3 * u, period);
}
} // namespace

TEST (HelixKernels, BoundedCoarseGridFindsThePlainGridsLoop)
{
    const ScanMaterial m;
    for (const auto* x : { &m.harmonic, &m.recorded, &m.periodic })
        for (const std::optional<float> period : { std::optional<float>(), std::optional<float> (200.45f), std::optional<float> (100.0f) })
        {
            SCOPED_TRACE (period.value_or (0.0f));
            // Compares the loops after the polish. The second call repeats this on a short range,
            // where the wanted length of 2000 is only about ten periods of 200.45.
            EXPECT_EQ (gridSearchLoop (*x, 20000, 40000, 10000, 80000, 8820, 70000, period),
                       plainGrid (*x, 20000, 40000, 10000, 80000, 8820, 70000, period));
            EXPECT_EQ (gridSearchLoop (*x, 3000, 5000, 2000, 9000, 600, 7000, period),
                       plainGrid (*x, 3000, 5000, 2000, 9000, 600, 7000, period));
        }
}
