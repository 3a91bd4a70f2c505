// Which sample a live note plays: root-note ranges, the focused sample, velocity layers and round
// robin.

#include "playback/LiveNoteMapping.h"

#include <gtest/gtest.h>

namespace
{
SampleModel rooted (int root, int velocity = -1, int roundRobin = 0)
{
    SampleModel s;
    s.rootNote = root;
    s.autosampleVelocity = velocity;
    s.autosampleUsedVelocityLayers = velocity >= 0;
    s.autosampleRoundRobinIndex = roundRobin;
    return s;
}

int play (const std::vector<SampleModel>& samples, int focused, int note, int velocity = 100, bool rr = false)
{
    RoundRobinPlayCounters counters;
    return findSampleForNote (samples, focused, note, velocity, rr, counters);
}
} // namespace

TEST (LiveNoteMapping, RootRangesAndTheFocusedSample)
{
    const std::vector<SampleModel> two { rooted (48), rooted (60) };
    struct Row
    {
        int focused, note, expected;
    };
    for (const auto& r : { Row { -1, 54, 0 }, Row { -1, 55, 1 }, Row { -1, 0, 0 }, Row { -1, 127, 1 }, Row { -1, -5, 0 },
                           Row { -1, 200, 1 }, Row { 0, 60, 1 }, Row { 1, 48, 0 } })
        EXPECT_EQ (play (two, r.focused, r.note), r.expected) << r.focused << " " << r.note;

    // The focused sample wins when its root is the note, even against an earlier equal root.
    const std::vector<SampleModel> same { rooted (60), rooted (60) };
    EXPECT_EQ (play (same, 1, 60), 1);
    // Two samples with one root: the first up to the root, the second above it.
    EXPECT_EQ (play (same, -1, 60), 0);
    EXPECT_EQ (play (same, -1, 61), 1);

    // No roots: the focused sample, else the first included; nothing included: -1.
    std::vector<SampleModel> none { rooted (-1), rooted (-1) };
    EXPECT_EQ (play (none, 1, 30), 1);
    none[0].includeInExport = false;
    EXPECT_EQ (play (none, -1, 30), 1);
    none[1].includeInExport = false;
    EXPECT_EQ (play (none, -1, 30), -1);
    EXPECT_EQ (play ({}, -1, 60), -1);
}

TEST (LiveNoteMapping, VelocityLayersPickTheNearestFirstOnTies)
{
    const std::vector<SampleModel> layers { rooted (60, 40), rooted (60, 80), rooted (60, 120) };
    EXPECT_EQ (play (layers, -1, 60, 60), 0);
    EXPECT_EQ (play (layers, -1, 60, 61), 1);
    EXPECT_EQ (play (layers, -1, 60, 127), 2);
    EXPECT_EQ (play (layers, -1, 60, 0), 0); // clamped to 1
}

TEST (LiveNoteMapping, RoundRobinCyclesPerRootAndLayer)
{
    std::vector<SampleModel> set { rooted (60, -1, 3), rooted (60, -1, 1), rooted (60, -1, 2), rooted (72, -1, 1), rooted (72, -1, 2) };
    RoundRobinPlayCounters counters;
    std::vector<int> picks;
    for (int i = 0; i < 4; ++i)
        picks.push_back (findSampleForNote (set, -1, 60, 100, true, counters));
    EXPECT_EQ (picks, (std::vector<int> { 1, 2, 0, 1 }));
    // The other root counts on its own.
    EXPECT_EQ (findSampleForNote (set, -1, 72, 100, true, counters), 3);
    EXPECT_EQ (findSampleForNote (set, -1, 72, 100, true, counters), 4);
    EXPECT_EQ (findSampleForNote (set, -1, 60, 100, true, counters), 2);

    // Off: always the lowest number.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (findSampleForNote (set, -1, 60, 100, false, counters), 1);
}

TEST (LiveNoteMapping, EachVelocityLayerOfARootCountsItsRoundRobinOnItsOwn)
{
    // Root 60 in two layers: 40 with takes 1 and 2, 100 with takes 2, 1 and 3 (listed out of order).
    const std::vector<SampleModel> set { rooted (60, 40, 1), rooted (60, 40, 2), rooted (60, 100, 2), rooted (60, 100, 1),
                                         rooted (60, 100, 3) };
    struct Row
    {
        int velocity, expected;
    };
    RoundRobinPlayCounters counters;
    int n = 0;
    for (const auto& r : { Row { 40, 0 }, Row { 100, 3 }, Row { 30, 1 }, Row { 100, 2 }, Row { 127, 4 }, Row { 1, 0 },
                           Row { 90, 3 }, Row { 70, 1 } })
        EXPECT_EQ (findSampleForNote (set, -1, 60, r.velocity, true, counters), r.expected) << "note " << n++;
    EXPECT_EQ ((counters[{ 60, 40 }]), 0);
    EXPECT_EQ ((counters[{ 60, 100 }]), 1);
}
