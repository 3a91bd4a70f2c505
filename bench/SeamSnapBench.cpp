// The steps a note's road takes around its searches on every key: the snap to the best seam in the
// Easy windows of a 3 s note (a start window of 12 % and an end window of 10 % of the sustain, as
// the import and the batch snap in) and the sustain windows of the note's level decay. Each runs
// several times on one road, so they count against the road's budget of 1.5x the search.
//
// BM_SnapLoopToBestSeam/3s/48000: one snap of a stereo note, nothing remembered from the run before.
// BM_FindSustainRegion/3s/48000: the sustain windows of the same note.

#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"

#include "tests/loop/LoopFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace corvanta;

constexpr double kRate = 48000.0;

void snapLoop (benchmark::State& state)
{
    const auto buffer = test::makeRecordedNote (kRate, 3.0, 2);
    // The Easy windows of the road's 3 s note at 48 kHz.
    const int startLo = 47808, startHi = 59760, endLo = 101591, endHi = 107567;
    for (auto _ : state)
    {
        // Each snap is a first one: a remembered snap of the same loop would answer at once.
        forgetRememberedSnaps();
        int s = 58640, e = 101591;
        snapLoopToBestSeam (buffer, s, e, startLo, startHi, endLo, endHi);
        benchmark::DoNotOptimize (e);
    }
}

void sustainRegion (benchmark::State& state)
{
    const auto buffer = test::makeRecordedNote (kRate, 3.0, 2);
    for (auto _ : state)
    {
        int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
        findSustainRegion (buffer, kRate, startLo, startHi, endLo, endHi, -1);
        benchmark::DoNotOptimize (endHi);
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark ("BM_SnapLoopToBestSeam/3s/48000", snapLoop)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("BM_FindSustainRegion/3s/48000", sustainRegion)->Unit (benchmark::kMicrosecond);
    return true;
}();
} // namespace
