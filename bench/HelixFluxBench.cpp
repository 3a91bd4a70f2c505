// Helix and Flux loop searches on generated stereo harmonic notes of 1, 3 and 10 s at 44.1, 48
// and 96 kHz (root note known, as after an import). Helix runs with the default sample assist (40)
// and with full assist (100), whose longer blend widens the assist end search.
//
// Cases: BM_HelixFind/<seconds>s/<rate>/assist<percent>, BM_FluxFind/<seconds>s/<rate>.

#include "loop/LoopEngine.h"
#include "tests/loop/HelixFluxNotes.h"

#include <benchmark/benchmark.h>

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
    for (auto _ : state)
    {
        auto result = options.algorithm == FindLoopOptions::Algorithm::Flux
                          ? LoopEngine::findLoopFlux (note, rate, options)
                          : LoopEngine::findLoopHelix (note, rate, options);
        benchmark::DoNotOptimize (result);
    }
}

[[maybe_unused]] const bool registered = []
{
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
