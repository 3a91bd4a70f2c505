// Helix and Flux loop searches on generated stereo harmonic notes of 1, 3 and 10 s at 44.1, 48
// and 96 kHz (root note known, as after an import). Helix runs with the default sample assist (40)
// and with full assist (100), whose longer blend widens the assist end search.
//
// Cases: BM_HelixFind/<seconds>s/<rate>/assist<percent>, BM_FluxFind/<seconds>s/<rate>, and
// BM_HelixRefineSeamPair/513x513/44100: Helix's refinement of one candidate pair over its whole
// area (513 starts by 513 ends) on the mix of the 3 s note; BM_HelixRefineSeamPair/513x513/48000/key23:
// the same on a 3 s B0 at 48 kHz, with the points and range the Find loop batch refines there
// (the period, 1555 samples, is longer than the radius).
// Counter peak_over_audio: the resident memory one search adds at its peak, over the note's
// decoded audio (measured once, after the timed runs).

#include "BenchProcStatus.h"
#include "loop/HelixSearch.h"
#include "loop/LoopEngine.h"
#include "loop/SearchPrimitives.h"
#include "tests/loop/HelixFluxNotes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace
{
using corvanta::FindLoopOptions;
using corvanta::LoopEngine;

const juce::AudioBuffer<float>& noteFor (int seconds, int rate)
{
    static std::map<std::pair<int, int>, juce::AudioBuffer<float>> cache;
    auto& note = cache[{ seconds, rate }];
    if (note.getNumSamples() == 0)
    {
        corvanta::test::HarmonicNoteSpec spec;
        spec.sampleRate = rate;
        spec.seconds = seconds;
        spec.numChannels = 2;
        note = corvanta::test::makeHarmonicNote (spec);
    }
    return note;
}

void runSearch (benchmark::State& state, int seconds, int rate, FindLoopOptions options)
{
    const auto& note = noteFor (seconds, rate);
    options.rootNote = 57;
    auto search = [&] {
        auto result = options.algorithm == FindLoopOptions::Algorithm::Flux ? LoopEngine::findLoopFlux (note, rate, options)
                                                                            : LoopEngine::findLoopHelix (note, rate, options);
        benchmark::DoNotOptimize (result);
    };
    for (auto _ : state)
        search();
    state.counters["peak_over_audio"] = (double) corvanta::bench::peakAddedKb (search)
                                        / corvanta::bench::audioKb (note.getNumChannels(), note.getNumSamples());
}

void refineSeamPairBench (benchmark::State& state)
{
    const auto x = corvanta::mixToMono (noteFor (3, 44100));
    const int lo = 20000, hi = 110000, minLength = (int) std::lround (0.45 * (hi - lo));
    const auto period = corvanta::rootNotePeriod (57, 44100.0);
    auto refine = [&] {
        const auto pair = corvanta::refineSeamPair (x, 40000, 100000, lo, hi, minLength, 512, period);
        benchmark::DoNotOptimize (pair);
    };
    for (auto _ : state)
        refine();
    state.counters["peak_over_audio"] = (double) corvanta::bench::peakAddedKb (refine)
                                        / corvanta::bench::audioKb (2, (int) x.size());
}

void refineSeamPairLowKeyBench (benchmark::State& state)
{
    corvanta::test::HarmonicNoteSpec spec;
    spec.sampleRate = 48000.0;
    spec.frequency = 440.0 * std::pow (2.0, (23 - 69) / 12.0);
    const auto x = corvanta::mixToMono (corvanta::test::makeHarmonicNote (spec));
    const auto period = corvanta::rootNotePeriod (23, 48000.0);
    for (auto _ : state)
    {
        const auto pair = corvanta::refineSeamPair (x, 66087, 98756, 47808, 107567, 26891, 512, period);
        benchmark::DoNotOptimize (pair);
    }
}

[[maybe_unused]] const bool registered = []
{
    benchmark::RegisterBenchmark ("BM_HelixRefineSeamPair/513x513/44100", refineSeamPairBench)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_HelixRefineSeamPair/513x513/48000/key23", refineSeamPairLowKeyBench)->Unit (benchmark::kMillisecond);
    for (const int seconds : { 1, 3, 10 })
        for (const int rate : { 44100, 48000, 96000 })
        {
            const std::string size = std::to_string (seconds) + "s/" + std::to_string (rate);
            for (const int assist : { 40, 100 })
            {
                FindLoopOptions options;
                options.algorithm = FindLoopOptions::Algorithm::Helix;
                options.helixAssistPercent = assist;
                benchmark::RegisterBenchmark (("BM_HelixFind/" + size + "/assist" + std::to_string (assist)).c_str(),
                                              [=] (benchmark::State& st) { runSearch (st, seconds, rate, options); })
                    ->Unit (benchmark::kMillisecond);
            }
            FindLoopOptions flux;
            flux.algorithm = FindLoopOptions::Algorithm::Flux;
            benchmark::RegisterBenchmark (("BM_FluxFind/" + size).c_str(),
                                          [=] (benchmark::State& st) { runSearch (st, seconds, rate, flux); })
                ->Unit (benchmark::kMillisecond);
        }
    return true;
}();
} // namespace
