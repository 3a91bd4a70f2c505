#pragma once

// GoogleTest checks on loop search results, shared by the tests of the searches. Kept apart from
// LoopFixtures.h, which the benchmarks include without GoogleTest.

#include "loop/LoopEngine.h"

#include <gtest/gtest.h>

#include <thread>

namespace corvanta::test
{
/** Every field of two results is equal, bit for bit: the searches are deterministic. */
inline void expectSameResult (const LoopSearchResult& a, const LoopSearchResult& b)
{
    EXPECT_EQ (a.loopStart, b.loopStart);
    EXPECT_EQ (a.loopEnd, b.loopEnd);
    EXPECT_EQ (a.crossfadeSamples, b.crossfadeSamples);
    EXPECT_EQ (a.quality, b.quality);
    EXPECT_EQ (a.seamCorrelation, b.seamCorrelation);
    EXPECT_EQ (a.correlationConsistency, b.correlationConsistency);
    EXPECT_EQ (a.worstCorrelation, b.worstCorrelation);
    EXPECT_EQ (a.endCorrelation, b.endCorrelation);
    EXPECT_EQ (a.periodMatch, b.periodMatch);
    EXPECT_EQ (a.slopeAgreement, b.slopeAgreement);
    EXPECT_EQ (a.seamStep, b.seamStep);
}

/** Runs a search twice in a row and then on two threads at once: every run must give the first
    run's result, so the search keeps no state between calls and shares none between threads.
    Returns that first result for further comparisons. */
template <typename Search>
LoopSearchResult expectRepeatsExactlyOnTwoThreads (const Search& search)
{
    const LoopSearchResult first = search();
    expectSameResult (first, search());

    LoopSearchResult a, b;
    std::thread ta ([&] { a = search(); });
    std::thread tb ([&] { b = search(); });
    ta.join();
    tb.join();
    expectSameResult (a, first);
    expectSameResult (b, first);
    return first;
}
} // namespace corvanta::test
