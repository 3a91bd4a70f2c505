#include "loop/LoopAcceptance.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"
#include "loop/SeamScoring.h"

#include "LoopFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace corvanta;

namespace
{
std::vector<float> sineMix (double frequency, double sampleRate, int n, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * static_cast<float> (std::sin (2.0 * 3.14159265358979323846 * frequency * i / sampleRate));
    return x;
}
} // namespace

TEST (SearchPrimitives, MixToMonoAveragesChannelsAndZeroesNonFiniteSamples)
{
    juce::AudioBuffer<float> buffer (3, 4);
    const float values[3][4] = { { 0.3f, 1.0f, std::nanf (""), 0.6f },
                                 { 0.3f, -1.0f, 0.5f, std::numeric_limits<float>::infinity() },
                                 { 0.3f, 0.0f, 0.1f, 0.0f } };
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 4; ++i)
            buffer.setSample (c, i, values[c][i]);
    const auto x = mixToMono (buffer);
    ASSERT_EQ (x.size(), 4u);
    const float third = 1.0f / 3.0f;
    EXPECT_FLOAT_EQ (x[0], 0.3f * third + 0.3f * third + 0.3f * third);
    EXPECT_FLOAT_EQ (x[1], 0.0f);
    EXPECT_FLOAT_EQ (x[2], 0.5f * third + 0.1f * third);
    EXPECT_FLOAT_EQ (x[3], 0.6f * third);

    juce::AudioBuffer<float> mono (1, 2);
    mono.setSample (0, 0, 0.25f);
    mono.setSample (0, 1, -0.75f);
    EXPECT_EQ (mixToMono (mono), (std::vector<float> { 0.25f, -0.75f }));
    EXPECT_TRUE (mixToMono (juce::AudioBuffer<float>()).empty());
}

TEST (SearchPrimitives, PercentileTakesTheFlooredIndexOfTheSortedValues)
{
    const std::vector<float> v { 3.0f, 1.0f, 2.0f };
    EXPECT_EQ (percentileOf (v, 0.5f), 2.0f);
    EXPECT_EQ (percentileOf (v, 0.99f), 2.0f);
    EXPECT_EQ (percentileOf (v, 1.0f), 3.0f);
    EXPECT_EQ (percentileOf (v, 0.0f), 1.0f);
    EXPECT_EQ (percentileOf (v, -4.0f), 1.0f);
    EXPECT_EQ (percentileOf (v, 9.0f), 3.0f);
    EXPECT_EQ (percentileOf ({}, 0.5f), 0.0f);
    // The index is taken in single precision: 100 x 0.95f is 95 (in double 94.99999...), and
    // 20 x 0.35f is 7 (in double 6.99999...).
    std::vector<float> ramp (101);
    for (int i = 0; i < 101; ++i)
        ramp[(size_t) i] = static_cast<float> (100 - i);
    EXPECT_EQ (percentileOf (ramp, 0.95f), 95.0f);
    EXPECT_EQ (percentileOf (ramp, 0.38f), 38.0f);
    EXPECT_EQ (percentileOf (std::vector<float> (ramp.end() - 21, ramp.end()), 0.35f), 7.0f);
    // NaN neither crashes the sort nor hides the finite values.
    EXPECT_EQ (percentileOf ({ std::nanf (""), 5.0f, 4.0f }, 1.0f), 5.0f);
}

TEST (SearchPrimitives, CorrelationOfAStretchWithItselfIsOneAndOfSilenceZero)
{
    const auto x = sineMix (330.0, 44100.0, 5000);
    EXPECT_NEAR (correlateSegments (x, 100, 100, 1000, 1), 1.0f, 1e-7f);
    EXPECT_NEAR (correlateSegments (x, 100, 100, 1000, 4), 1.0f, 1e-7f);
    const std::vector<float> silence (5000, 0.0f);
    EXPECT_EQ (correlateSegments (silence, 0, 100, 1000, 1), 0.0f);
    // Reads outside the mix count as zeros rather than failing.
    EXPECT_TRUE (std::isfinite (correlateSegments (x, -300, 4800, 1000, 1)));
}

TEST (SearchPrimitives, SlopeSignClampsItsPosition)
{
    const std::vector<float> x { 0.0f, 1.0f, 2.0f, 2.0f, 1.0f };
    EXPECT_EQ (slopeSign (x, 0), 1);  // taken at 1
    EXPECT_EQ (slopeSign (x, 2), 1);
    EXPECT_EQ (slopeSign (x, 3), -1);
    EXPECT_EQ (slopeSign (x, 99), -1); // taken at n - 2
    const std::vector<float> flat (10, 0.5f);
    EXPECT_EQ (slopeSign (flat, 5), 0);
}

TEST (SearchPrimitives, PitchEstimatePicksTheStrongestLag)
{
    // The strongest lag is often a whole multiple of the period.
    EXPECT_EQ (estimatePitchPeriod (sineMix (440.0, 44100.0, 44100), 0, 44100, 44100.0), std::optional<float> (902.0f));

    std::vector<float> twoTones ((size_t) 44100);
    for (int i = 0; i < 44100; ++i)
        twoTones[(size_t) i] = 0.3f * static_cast<float> (std::sin (2.0 * 3.14159265358979323846 * 110.0 * i / 44100.0))
                               + 0.3f * static_cast<float> (std::sin (2.0 * 3.14159265358979323846 * 220.0 * i / 44100.0));
    EXPECT_EQ (estimatePitchPeriod (twoTones, 0, 44100, 44100.0), std::optional<float> (401.0f));

    EXPECT_FALSE (estimatePitchPeriod (sineMix (440.0, 44100.0, 1023), 0, 1023, 44100.0));
    EXPECT_FALSE (estimatePitchPeriod (sineMix (440.0, 900.0, 4000), 0, 4000, 900.0));
    EXPECT_FALSE (estimatePitchPeriod (std::vector<float> (20000, 0.0f), 0, 20000, 44100.0));
}

TEST (SearchPrimitives, SeamCostsAreLargestWhereTheyCannotBeMeasured)
{
    const auto x = sineMix (441.0, 44100.0, 20000);
    const int n = 20000;
    struct Case
    {
        int start, end;
    };
    for (const auto& c : { Case { 0, 5000 }, Case { 1, 5000 }, Case { 3000, 3002 }, Case { 3000, n - 2 }, Case { 3000, n - 1 } })
    {
        EXPECT_EQ (seamCost (x, c.start, c.end, std::nullopt), kLargestFloat) << c.start << ".." << c.end;
        EXPECT_EQ (seamNeighbourhoodCost (x, c.start, c.end, 100.0f), kLargestFloat) << c.start << ".." << c.end;
        const auto shape = seamShape (x, c.start, c.end, std::nullopt);
        EXPECT_EQ (shape.valueJump, 1.0f);
        EXPECT_EQ (shape.shapeCorrelationCost, 1.0f);
        EXPECT_FALSE (evaluateSeam (x, c.start, c.end, std::nullopt).acceptable);
    }
    EXPECT_LT (seamCost (x, 3000, 3003, std::nullopt), kLargestFloat);
    EXPECT_LT (seamCost (x, 2, n - 3, std::nullopt), kLargestFloat);
}

TEST (SearchPrimitives, WholePeriodSeamsCostNothingAtAnyLevel)
{
    // The shape terms compare the audio before each loop end, so a loop of whole periods of a
    // strictly periodic signal is a perfect seam for every measure, loud or quiet.
    for (const float level : { -6.0f, -46.0f })
    {
        test::PeriodicNoteSpec spec;
        spec.levelDbfs = level;
        const auto note = test::makePeriodicNote (spec);
        const auto x = mixToMono (note.buffer);
        for (const auto period : { std::optional<float> (), std::optional<float> (100.0f), std::optional<float> (37.0f) })
        {
            const int s = 25017, e = s + 300 * 100;
            SCOPED_TRACE (testing::Message() << level << " dBFS, period " << period.value_or (0.0f));
            const auto shape = seamShape (x, s, e, period);
            EXPECT_NEAR (shape.shapeCorrelationCost, 0.0f, 1e-6f);
            EXPECT_NEAR (shape.derivativeCorrelationCost, 0.0f, 1e-6f);
            EXPECT_EQ (shape.valueJump, 0.0f);
            EXPECT_EQ (seamNeighbourhoodCost (x, s, e, period), 0.0f);
            if (period != std::optional<float> (37.0f))
            {
                EXPECT_NEAR (seamCost (x, s, e, period), 0.0f, 1e-6f);
            }
            const auto evaluation = evaluateSeam (x, s, e, period);
            EXPECT_TRUE (evaluation.acceptable);
            EXPECT_NEAR (seamContextMismatch (x, s, e), 0.0f, 1e-6f);

            // Half a period off is clearly worse by every measure.
            const auto off = seamShape (x, s, e + 50, period);
            EXPECT_GT (off.shapeCorrelationCost, 0.05f);
            EXPECT_GT (seamCost (x, s, e + 50, period), 0.05f);
        }
    }
}

TEST (SearchPrimitives, SeamRankingPrefersAcceptableThenLowerCosts)
{
    SeamEvaluation good { true, 0.2f, 0.1f, 0.3f, 0.5f };
    SeamEvaluation worse = good;
    worse.neighbourhoodCost = 0.3f;
    EXPECT_TRUE (isBetterSeam (good, worse));
    EXPECT_FALSE (isBetterSeam (worse, good));

    SeamEvaluation tiny = good;
    tiny.neighbourhoodCost += 5e-7f; // within 1e-6: equal, so the level decides
    tiny.levelJump = 0.05f;
    EXPECT_TRUE (isBetterSeam (tiny, good));

    SeamEvaluation unacceptable { false, 0.0f, 0.0f, 0.0f, 0.0f };
    EXPECT_TRUE (isBetterSeam (good, unacceptable));
    EXPECT_FALSE (isBetterSeam (unacceptable, good));

    SeamEvaluation lowPenalty { false, 1.0f, 1.0f, 1.0f, 0.2f };
    SeamEvaluation highPenalty { false, 0.0f, 0.0f, 0.0f, 0.4f };
    EXPECT_TRUE (isBetterSeam (lowPenalty, highPenalty));
    EXPECT_FALSE (isBetterSeam (good, good));
    EXPECT_FALSE (isBetterSeam (SeamEvaluation(), SeamEvaluation()));
}

TEST (SearchPrimitives, PolishFindsAWholePeriodSeamNearTheStartingLoop)
{
    for (const float level : { -6.0f, -46.0f })
    {
        test::PeriodicNoteSpec spec;
        spec.levelDbfs = level;
        const auto note = test::makePeriodicNote (spec);
        const auto x = mixToMono (note.buffer);
        const auto [s, e] = polishLoopSeam (x, 20013, 60037, 15000, 80000, 30000, 60000, 20, 28, 100.0f);
        EXPECT_EQ ((e - s) % 100, 0) << s << ".." << e;
        EXPECT_EQ (x[(size_t) e], x[(size_t) s]);
        EXPECT_NEAR (s, 20013, 30);
        EXPECT_NEAR (e, 60037, 3000);
    }
}

TEST (SearchPrimitives, PolishKeepsTheNearestOfEqualSeamsAndMeetsWholePeriodsHalfway)
{
    // On a constant signal every seam is as good as any other (with a period: every loop within
    // 6 % of a period of whole periods): each search keeps the candidate nearest its centre, so
    // only the period snapping moves the end, to the mean of the found end and the whole-period
    // end (50006 and 20000 + 300 periods give 50003).
    const std::vector<float> flat (100000, 0.25f);
    EXPECT_EQ (polishLoopSeam (flat, 20000, 50037, 10000, 80000, 20000, 60000, 20, 28, std::nullopt),
               std::make_pair (20000, 50037));
    EXPECT_EQ (polishLoopSeam (flat, 20000, 50006, 10000, 80000, 20000, 60000, 20, 28, 100.0f),
               std::make_pair (20000, 50003));
}

TEST (SearchPrimitives, PolishStaysWithinItsLimits)
{
    const auto buffer = test::makeRecordedNote (44100.0, 1.5, 1);
    const auto x = mixToMono (buffer);
    const int n = static_cast<int> (x.size());
    test::TestRandom random (5);
    for (int i = 0; i < 12; ++i)
    {
        const int regionLo = static_cast<int> ((random.next() + 1.0f) * 10000.0f);
        const int regionHi = std::min (n - 1, regionLo + 2000 + static_cast<int> ((random.next() + 1.0f) * 20000.0f));
        const int minLength = static_cast<int> ((random.next() + 1.0f) * 3000.0f);
        const int maxLength = minLength + static_cast<int> ((random.next() + 1.0f) * 20000.0f);
        const int start = regionLo + static_cast<int> (random.next() * 5000.0f);
        const int end = start + static_cast<int> (random.next() * 30000.0f);
        const std::optional<float> period = i % 2 ? std::optional<float> (200.45f) : std::nullopt;
        const auto [s, e] = polishLoopSeam (x, start, end, regionLo, regionHi, minLength, maxLength, 20, 28, period);
        const int lowest = std::max (0, std::min (regionLo, std::max (0, regionHi - 2)));
        const int highest = std::max (lowest, regionHi - 2);
        EXPECT_GE (s, lowest);
        EXPECT_LE (s, highest);
        EXPECT_GE (e, s + std::max (minLength, 2));
        EXPECT_LE (e, std::max (s + std::max (minLength, 2), std::min (s + maxLength, regionHi)));
    }
}

TEST (SearchPrimitives, FluxMeasuresOnSimpleValues)
{
    std::vector<float> x (2000, 0.0f);
    x[100] = 0.5f;
    x[900] = 0.05f;
    EXPECT_NEAR (sampleLevelRatioDb (x, 100, 900), 20.0f, 1e-4f);
    EXPECT_NEAR (sampleLevelRatioDb (x, 900, 100), 20.0f, 1e-4f);
    EXPECT_EQ (sampleLevelRatioDb (x, 5, 100), 0.0f); // silent reference: ratio 1

    EXPECT_FLOAT_EQ (periodDeviation (std::nullopt, 0, 1000), 0.25f);
    EXPECT_FLOAT_EQ (periodDeviation (8.0f, 0, 1000), 0.25f);
    EXPECT_FLOAT_EQ (periodDeviation (100.0f, 0, 1000), 0.0f);
    EXPECT_NEAR (periodDeviation (100.0f, 0, 1050), (0.5f - 0.025f) / 0.55f, 1e-6f); // 10.5 periods round to 11
    EXPECT_FLOAT_EQ (periodDeviation (100.0f, 0, 1800), 0.0f);
    EXPECT_NEAR (periodDeviation (100.0f, 0, 1010), (0.1f - 0.025f) / 0.55f, 1e-6f);

    EXPECT_EQ (strideCorrelation (x, 0, 10, 8), 0.0f);
    const std::vector<float> flat (3000, 0.25f);
    EXPECT_NEAR (localLevelJumpDb (flat, 100, 2000), 0.0f, 1e-6f);
    EXPECT_NEAR (seamRmsStepDb (flat, 100, 2000), 0.0f, 1e-6f);
    EXPECT_NEAR (localLevelJumpDb (flat, -5, 5000), 0.0f, 1e-6f); // positions clamped into the mix
    EXPECT_TRUE (std::isfinite (seamContextMismatch (flat, 0, 2999)));
}

//==================================================================================================
// Golden values on a recorded note: every search is built on these measures, so any change to
// them (an optimisation included) must show up here first.

TEST (SearchPrimitives, GoldenSeamMeasuresOnARecordedNote)
{
    const auto x = mixToMono (test::makeRecordedNote (44100.0, 3.0, 1));
    struct Golden
    {
        int start, end;
        float period; // 0: none
        float cost, neighbourhood, levelJump, shapeCorrelation, derivativeCorrelation, shapePenalty;
    };
    const Golden goldens[] = {
        { 30000, 90000, 0.00f, 1.08299637f, 0.646195829f, 0.400231719f, 0.607219756f, 0.883784652f, 0.891904533f },
        { 30011, 90437, 200.45f, 0.648593485f, 0.62071234f, 0.376846254f, 0.857762218f, 0.612507105f, 0.851040781f },
        { 5000, 5400, 0.00f, 0.0230761487f, 0.0458256677f, 0.0303402543f, 0.00168716908f, 0.00846028328f, 0.280180663f },
        { 60000, 70003, 100.20f, 0.0873035342f, 0.421371251f, 0.0f, 0.141172886f, 0.283650756f, 0.125287399f },
    };
    for (const auto& g : goldens)
    {
        const std::optional<float> period = g.period > 0.0f ? std::optional<float> (g.period) : std::nullopt;
        SCOPED_TRACE (testing::Message() << g.start << ".." << g.end);
        const auto evaluation = evaluateSeam (x, g.start, g.end, period);
        const auto shape = seamShape (x, g.start, g.end, period);
        EXPECT_NEAR (seamCost (x, g.start, g.end, period), g.cost, 1e-6f);
        EXPECT_EQ (evaluation.seamCost, seamCost (x, g.start, g.end, period));
        EXPECT_NEAR (seamNeighbourhoodCost (x, g.start, g.end, period), g.neighbourhood, 1e-6f);
        EXPECT_NEAR (evaluation.levelJump, g.levelJump, 1e-6f);
        EXPECT_NEAR (shape.shapeCorrelationCost, g.shapeCorrelation, 1e-6f);
        EXPECT_NEAR (shape.derivativeCorrelationCost, g.derivativeCorrelation, 1e-6f);
        EXPECT_NEAR (evaluation.shapePenalty, g.shapePenalty, 1e-6f);
    }

    EXPECT_EQ (polishLoopSeam (x, 30000, 90000, 20000, 110000, 40000, 90000, 62, 93, 200.45f), std::make_pair (30000, 82129));
    EXPECT_EQ (polishLoopSeam (x, 30000, 90000, 20000, 110000, 40000, 90000, 62, 93, std::nullopt), std::make_pair (29984, 91331));
    EXPECT_EQ (estimatePitchPeriod (x, 20000, 110000, 44100.0), std::optional<float> (201.0f));
}

TEST (SearchPrimitives, PolishesOfOneRoadShareTheirSearchesWithoutChangingAnswers)
{
    // The polishes of a road's searches meet at one loop with regions and lengths that differ a
    // little (a guided search's region ends a frame earlier, its shortest loop is shorter): under
    // a sharing scope each takes what the others searched where the same candidates decide, and
    // must give exactly what a polish of its own gives, in either order, also where the bounds
    // cut into its searches (regions that end within the wide and shape searches around the loop,
    // shortest loops that rule out the later starts).
    const auto x = mixToMono (test::makeRecordedNote (44100.0, 3.0, 1));
    const float period = 200.45f;
    struct Polish
    {
        int start, end, hi, minLength;
    };
    std::vector<Polish> road;
    for (const int end : { 78930, 82129 })
        for (int hi = end - 700; hi <= end + 700; hi += 100)
            for (const int minLength : { 36000, 48935, 52100, 52140 })
                road.push_back ({ 30000, end, hi, minLength });
    std::vector<std::pair<int, int>> own;
    for (const auto& p : road)
        own.push_back (polishLoopSeam (x, p.start, p.end, 20000, p.hi, p.minLength, 85000, 62, 93, period));
    const std::set<std::pair<int, int>> answers (own.begin(), own.end());
    ASSERT_GT (answers.size(), 4u)
        << "the fixture's bounds must change the answers";
    for (const bool reversed : { false, true })
    {
        searchmemo::forget();
        const searchmemo::SharingScope sharing;
        for (size_t k = 0; k < road.size(); ++k)
        {
            const size_t i = reversed ? road.size() - 1 - k : k;
            const auto& p = road[i];
            EXPECT_EQ (polishLoopSeam (x, p.start, p.end, 20000, p.hi, p.minLength, 85000, 62, 93, period), own[i])
                << "end " << p.end << ", region to " << p.hi << ", shortest " << p.minLength
                << (reversed ? " (in reverse order)" : "");
        }
    }
    searchmemo::forget();
}

TEST (SearchPrimitives, PolishesWhoseSearchesOverlapAroundOneStartMeasureEachSeamOnce)
{
    // A road's later searches meet at the start an earlier one found with ends a little earlier
    // or later: the end searches and shape searches around that start overlap the ones before on
    // either side, and what they take from those runs (and measure beside them) must make every
    // polish exactly what a polish of its own gives: moving earlier step by step, later step by
    // step, and jumping between the two, with regions that cut the runs short.
    const auto x = mixToMono (test::makeRecordedNote (44100.0, 3.0, 1));
    const float period = 200.45f;
    struct Polish
    {
        int start, end, hi;
    };
    const std::vector<Polish> road {
        { 30000, 82129, 90000 }, { 30000, 81700, 90000 }, { 30000, 81300, 90000 }, { 30000, 80900, 90000 },
        { 30000, 80500, 90000 }, { 30000, 82500, 90000 }, { 30000, 82900, 90000 }, { 30000, 83300, 83900 },
        { 30000, 80100, 90000 }, { 30011, 81000, 90000 }, { 30000, 78930, 79500 }, { 30000, 84000, 90000 },
    };
    std::vector<std::pair<int, int>> own;
    for (const auto& p : road)
        own.push_back (polishLoopSeam (x, p.start, p.end, 20000, p.hi, 40000, 85000, 62, 93, period));
    const std::set<std::pair<int, int>> answers (own.begin(), own.end());
    ASSERT_GT (answers.size(), 2u) << "the fixture must move the answers";

    searchmemo::forget();
    {
        const searchmemo::SharingScope sharing;
        for (size_t i = 0; i < road.size(); ++i)
            EXPECT_EQ (polishLoopSeam (x, road[i].start, road[i].end, 20000, road[i].hi, 40000, 85000, 62, 93, period), own[i])
                << "polish " << i << ": end " << road[i].end << ", region to " << road[i].hi;
    }
    searchmemo::forget();
}

TEST (SearchPrimitives, PlacedPointsMoveByWholePeriodsInsideTheirBounds)
{
    // A bit-exactly periodic sustain of period 100 from 1323 to 89523: a point moved from a found
    // position lands a whole number of periods away, next to where the rule placed it and inside
    // the bounds the rule allows, even when they are narrower than a period.
    const auto note = test::makePeriodicNote();
    const auto x = mixToMono (note.buffer);
    struct Case
    {
        int found, placed, lo, hi;
        int expected;
    };
    const Case cases[] = {
        { 40037, 52000, 30000, 60000, 52037 }, // the nearest whole-period frame
        { 40037, 52000, 52000, 60000, 52037 }, // only later frames allowed
        { 40037, 52000, 40000, 52000, 51937 }, // only earlier frames allowed
        { 40037, 52000, 52040, 52090, 52040 }, // no whole period inside: the best match there
        { 40037, 52000, 52000, 51990, 52000 }, // empty bounds: the rule's own position
    };
    for (const auto& c : cases)
    {
        const int moved = alignToFoundPhase (x, c.found, c.placed, c.lo, c.hi, 100.0f);
        EXPECT_EQ (moved, c.expected) << c.lo << ".." << c.hi;
        EXPECT_GE (moved, std::min (c.lo, c.placed));
        if (c.lo <= c.hi)
            EXPECT_LE (moved, c.hi);
    }
    // Without a period the rule's position stands.
    EXPECT_EQ (alignToFoundPhase (x, 40037, 52000, 30000, 60000, std::nullopt), 52000);
    EXPECT_EQ (alignToFoundPhase (x, 40037, 52000, 30000, 60000, 5.0f), 52000);
}

TEST (SearchPrimitives, LowNotesFindTheBestMatchingFrameOfAWholePeriod)
{
    // A0 at 48 kHz (a period of 1745.5 frames) and at 96 kHz, rich and in noise: every whole-period
    // move of a found point lands on the frame whose surroundings (two periods each side, at most
    // 1024 frames) correlate best with the found point's, as counting every candidate tells.
    for (const double rate : { 48000.0, 96000.0 })
    {
        const double period = rate / 27.5;
        const int n = (int) (3.0 * rate);
        std::vector<float> x ((size_t) n);
        uint32_t state = 777u;
        for (int i = 0; i < n; ++i)
        {
            const double phase = 2.0 * 3.14159265358979323846 * i / period;
            state = state * 1664525u + 1013904223u;
            const double noise = ((double) (state >> 8) / 8388608.0 - 1.0) * 0.02;
            x[(size_t) i] = (float) (0.3 * std::sin (phase) + 0.2 * std::sin (3.0 * phase + 0.4) + 0.1 * std::sin (7.0 * phase + 1.1)
                                     + 0.05 * std::sin (19.0 * phase + 2.0) + noise);
        }
        const int found = (int) (0.7 * rate) + 321;
        for (const int k : { -3, 2, 17, 40 })
        {
            const int placed = found + (int) std::lround (k * period) + 200;
            const int lo = std::max (0, placed - 5000), hi = std::min (n - 1, placed + 5000);
            const int moved = alignToFoundPhase (x, found, placed, lo, hi, (float) period);
            const int half = 1024, width = (int) std::ceil (period);
            int best = -1;
            double bestCorrelation = -2.0;
            for (int c = placed - width / 2; c <= placed - width / 2 + width; ++c)
            {
                double P = 0.0, Q = 0.0, C = 0.0;
                for (int j = -half; j < half; ++j)
                {
                    P += (double) x[(size_t) (found + j)] * x[(size_t) (found + j)];
                    Q += (double) x[(size_t) (c + j)] * x[(size_t) (c + j)];
                    C += (double) x[(size_t) (found + j)] * x[(size_t) (c + j)];
                }
                const double correlation = C / std::sqrt (P * Q);
                if (correlation > bestCorrelation)
                {
                    bestCorrelation = correlation;
                    best = c;
                }
            }
            EXPECT_EQ (moved, best) << rate << " Hz, " << k << " periods";
            const double off = std::fmod (moved - found + 10.0 * period, period);
            EXPECT_LE (std::min (off, period - off), 2.0) << "not whole periods";
        }
    }
}

TEST (SearchPrimitives, HardSeamQualityOfTheMixRanksWholePeriodsFirst)
{
    const auto note = test::makePeriodicNote();
    const auto x = mixToMono (note.buffer);
    const float whole = seamQualityOfMix (x, 20000, 60000, note.sampleRate, 100.0f);
    EXPECT_GT (whole, 99.0f);
    for (const int off : { -37, -1, 1, 13, 50 })
        EXPECT_LT (seamQualityOfMix (x, 20000, 60000 + off, note.sampleRate, 100.0f), whole) << off;
    // The same measure the seam rules apply to a buffer with the note's root (a 100-frame period at
    // 44.1 kHz lies between notes, so compare without pitch terms).
    EXPECT_NEAR (seamQualityOfMix (x, 20000, 60013, note.sampleRate, std::nullopt),
                 measureSeamQuality (note.buffer, 20000, 60013, note.sampleRate, -1, 0, true), 1e-3f);
}

TEST (SearchPrimitives, FundamentalPhaseReadsEachPeriodByItsOwnWeights)
{
    // The phase of the note's fundamental weighs its window by a table kept for the last period
    // read. Read with periods in turn, some of whose windows are equally long (200.1 and 200.2
    // frames), and back, every answer must be the one the window's own rotation gives, bit for bit:
    // a table kept for another period, or one frame off, turns the phase.
    const int n = 40000;
    std::vector<float> x ((size_t) n);
    uint32_t state = 2463534242u;
    for (int i = 0; i < n; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double phase = 2.0 * 3.14159265358979323846 * i / 200.15;
        const double level = 1.0 + 0.2 * std::sin (0.0007 * i);
        x[(size_t) i] = (float) (0.3 * level * (std::sin (phase) + 0.4 * std::sin (2.0 * phase + 0.5))
                                 + 0.01 * ((double) (state >> 8) / 8388608.0 - 1.0));
    }
    // The window's own rotation: e^(-i w k) and the Hann window, from k = -half, turned frame by frame.
    auto plain = [&x] (int lo, int hi, int at, double period) -> std::optional<FundamentalPhase> {
        const double span = 4.0 * period;
        const int half = (int) std::ceil (0.5 * span) - 1;
        if (half < 8 || at - half < lo || at + half >= hi)
            return std::nullopt;
        const double w = 2.0 * 3.14159265358979323846 / period, v = 2.0 * 3.14159265358979323846 / span;
        const double rotRe = std::cos (w), rotIm = -std::sin (w), hannRotRe = std::cos (v), hannRotIm = std::sin (v);
        double re = std::cos (w * half), im = std::sin (w * half), hannRe = std::cos (v * half), hannIm = -std::sin (v * half);
        double sumRe = 0.0, sumIm = 0.0, energy = 0.0, weight = 0.0;
        for (int k = 0; k <= 2 * half; ++k)
        {
            const double win = 0.5 + 0.5 * hannRe, sample = x[(size_t) (at - half + k)];
            sumRe += win * sample * re;
            sumIm += win * sample * im;
            energy += win * sample * sample;
            weight += win;
            const double nextRe = re * rotRe - im * rotIm, nextHannRe = hannRe * hannRotRe - hannIm * hannRotIm;
            im = re * rotIm + im * rotRe;
            re = nextRe;
            hannIm = hannRe * hannRotIm + hannIm * hannRotRe;
            hannRe = nextHannRe;
        }
        if (! (energy > 0.0) || ! (weight > 0.0))
            return std::nullopt;
        const double amplitude = 2.0 * std::sqrt (sumRe * sumRe + sumIm * sumIm) / weight;
        return FundamentalPhase { std::atan2 (sumIm, sumRe), amplitude / std::sqrt (energy / weight) };
    };
    struct Read
    {
        double period;
        int at, lo, hi;
    };
    const Read reads[] = { { 200.1, 5000, 0, n },      { 200.2, 5000, 0, n },   { 200.1, 5001, 0, n },
                           { 400.3, 20000, 0, n },     { 200.2, 30000, 0, n },  { 1745.4, 20000, 0, n },
                           { 200.1, 39000, 0, n },     { 200.1, 400, 0, n },    { 200.15, 12345, 12345 - 400, 12346 + 399 },
                           { 200.15, 12345, 12346 - 400, n }, { 3.0, 100, 0, n } };
    int measured = 0;
    for (int round = 0; round < 2; ++round)
        for (const auto& r : reads)
        {
            const auto got = fundamentalPhaseAt (x.data(), r.lo, r.hi, r.at, r.period);
            const auto want = plain (r.lo, r.hi, r.at, r.period);
            ASSERT_EQ (got.has_value(), want.has_value()) << r.period << " at " << r.at;
            if (! want.has_value())
                continue;
            ++measured;
            EXPECT_EQ (got->radians, want->radians) << r.period << " at " << r.at;
            EXPECT_EQ (got->strength, want->strength) << r.period << " at " << r.at;
        }
    EXPECT_EQ (measured, 2 * 8) << "every window that lies inside is measured, and no other";
}

TEST (SearchPrimitives, FundamentalPhasesReadSideBySideAnswerAsEachAlone)
{
    // A vibrato's track reads the phase at many frames a step apart, several windows at once where
    // the CPU allows. Every reading must be the lone reading's to the bit (a sum added in another
    // order, or a window one frame off, moves the track), and a window that leaves [lo, hi) reads
    // nothing, wherever it lies in a batch.
    const int n = 60000;
    std::vector<float> x ((size_t) n);
    uint32_t state = 88172645u;
    for (int i = 0; i < n; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double phase = 2.0 * 3.14159265358979323846 * i / 109.03 + 0.3 * std::sin (0.0007 * i);
        x[(size_t) i] = (float) (0.4 * (std::sin (phase) + 0.5 * std::sin (2.0 * phase + 1.1))
                                 + 0.02 * ((double) (state >> 8) / 8388608.0 - 1.0));
    }
    struct Batch
    {
        double period;
        int lo, hi, first, step, count;
    };
    const Batch batches[] = {
        { 109.03, 0, n, 300, 109, 40 },           // step of a period: windows overlap
        { 109.03, 0, n, 300, 192, 17 },           // a step of 4 ms at 48 kHz, a count off the batch
        { 27.7, 0, n, 100, 192, 8 },              // windows far apart
        { 1745.4, 0, n, 3600, 1745, 25 },         // the lowest key's period
        { 109.03, 0, n, 200, 109, 12 },           // the first window starts before lo
        { 109.03, 1000, 5000, 1300, 109, 40 },    // the last windows end past hi
        { 9.5, 0, n, 50, 40, 9 },                 // too short a window to read
        { 200.5, 0, n, n - 5000, 300, 30 },       // runs off the end of the sound
    };
    for (const auto& b : batches)
    {
        std::vector<std::optional<FundamentalPhase>> got ((size_t) b.count);
        fundamentalPhasesAt (x.data(), b.lo, b.hi, b.first, b.step, b.count, b.period, got.data());
        for (int i = 0; i < b.count; ++i)
        {
            const int at = b.first + i * b.step;
            const auto want = fundamentalPhaseAt (x.data(), b.lo, b.hi, at, b.period);
            const auto& one = got[(size_t) i];
            ASSERT_EQ (one.has_value(), want.has_value()) << b.period << " at " << at;
            if (! want.has_value())
                continue;
            EXPECT_EQ (one->radians, want->radians) << b.period << " at " << at;
            EXPECT_EQ (one->strength, want->strength) << b.period << " at " << at;
            ASSERT_EQ (one->harmonics, want->harmonics) << b.period << " at " << at;
            for (int h = 0; h < want->harmonics; ++h)
                EXPECT_EQ (one->components[(size_t) h], want->components[(size_t) h]) << b.period << " at " << at << " h " << h;
        }
    }
}
