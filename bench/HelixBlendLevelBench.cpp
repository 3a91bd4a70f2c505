// The Helix blend's level check at the end of Apply Helix on a chorus note at C7 held 1.5 s
// (44.1 kHz): its loop keeps its pitch half a cycle off whole cycles, so the blend dips and the
// check weighs the ends whole cycles from the loop's end and from its start. A fresh judge each
// run, so no render is remembered between runs.
// BM_HoldHelixBlendLevel/chorus-C7-1.5s/3s/44100

#include "loop/LoopAcceptance.h"
#include "loop/SteadyPart.h"

#include "tests/import/ReleaseNotes.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace corvanta;

void holdBlendLevel (benchmark::State& state)
{
    const auto note = test::makeReleaseNote ({ test::ReleaseKind::chorusPair, 44100.0, 1, 3.0, 1.5,
                                               20.0 / std::log (10.0) / 17.0, 96 });
    const int sustainEnd = sustainEndFrame (note.buffer, note.sampleRate);
    const LoopSpan loop { 32669, 58365 }; // 1219.5 cycles of C7
    for (auto _ : state)
    {
        LoopJudge judge (note.buffer, note.sampleRate, 96, false, sustainEnd);
        judge.playAs (LoopPlayback::helix (40, 3));
        benchmark::DoNotOptimize (holdHelixBlendLevel (judge, loop, loop.end - 2000, loop.end + 2000));
    }
}
} // namespace

BENCHMARK (holdBlendLevel)->Name ("BM_HoldHelixBlendLevel/chorus-C7-1.5s/3s/44100")->Unit (benchmark::kMillisecond);
