// The import's per-sample driver (findLoopForImportedSample) on a generated 3 s stereo harmonic
// note at 44.1 kHz with its root note, seeded with the loop an import places before the driver
// refines it, in the Easy editor. This is the whole cost of one imported sample's loop: the sound
// regions, the search windows, the search, the seam snap and the placement rules.
//
// Cases: BM_DriverFind/<algo>/3s/44100 with algo flux, xray or helix.

#include "loop/SampleLoopFinding.h"
#include "model/SampleModel.h"
#include "tests/loop/HelixFluxNotes.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
using corvanta::FindLoopOptions;

SampleModel seededNote (double rate, double seconds)
{
    corvanta::test::HarmonicNoteSpec spec;
    spec.sampleRate = rate;
    spec.seconds = seconds;
    spec.numChannels = 2;
    SampleModel sample;
    sample.audio = corvanta::test::makeHarmonicNote (spec);
    sample.sampleRate = rate;
    sample.numberOfChannels = 2;
    sample.length = sample.audio.get().getNumSamples();
    sample.rootNote = 57;
    sample.loopStart = sample.length * 35 / 100;
    sample.loopEnd = sample.length * 70 / 100;
    sample.hasExistingLoop = true;
    return sample;
}

void driverFind (benchmark::State& state, FindLoopOptions::Algorithm algorithm)
{
    const auto seeded = seededNote (44100.0, 3.0);
    corvanta::LoopEngine engine (1);
    for (auto _ : state)
    {
        // Each run finds the loop anew: nothing remembered from the run before.
        corvanta::LoopEngine::forgetRememberedSearches();
        auto sample = seeded; // shares the audio; only the loop fields are written
        corvanta::findLoopForImportedSample (engine, sample, algorithm, 40, 3, false, -1);
        benchmark::DoNotOptimize (sample.loopEnd);
    }
}

[[maybe_unused]] const bool registered = []
{
    const std::pair<const char*, FindLoopOptions::Algorithm> algorithms[] = {
        { "flux", FindLoopOptions::Algorithm::Flux },
        { "xray", FindLoopOptions::Algorithm::Xray },
        { "helix", FindLoopOptions::Algorithm::Helix },
    };
    for (const auto& [name, algorithm] : algorithms)
    {
        const auto a = algorithm;
        benchmark::RegisterBenchmark ((std::string ("BM_DriverFind/") + name + "/3s/44100").c_str(),
                                      [a] (benchmark::State& st) { driverFind (st, a); })
            ->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
