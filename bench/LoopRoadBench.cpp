// The whole road of one recorded note to its looped card, against the engine's search alone, on a
// 3 s 44.1 kHz stereo note with a steady sustain and a 0.5 s exponential release. Run on one core
// (taskset -c N). Goal: the road within 1.5x of the search alone for X-ray and Flux, 2x for Helix.
//
// BM_LoopRoad/<algorithm>/3s/44100: the import analysis with the defaults (Easy editor), then the
// batch Find loop's plan, search and apply on the imported sample.
// BM_EngineSearch/<algorithm>/3s/44100: LoopEngine::findBestLoop on the same note with the
// algorithm and the note's root, nothing else.

#include "editor/LoopJobPlanning.h"
#include "import/ImportAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <utility>

namespace
{
using namespace corvanta;
using Algorithm = FindLoopOptions::Algorithm;

SampleModel roadNote()
{
    const double rate = 44100.0;
    const int frames = (int) (3.0 * rate);
    const int releaseStart = frames - (int) (0.5 * rate);
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double phase = juce::MathConstants<double>::twoPi * 220.0 * t;
        double v = 0.5 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.7) + 0.12 * std::sin (3.0 * phase + 1.9);
        if (t < 0.03)
            v *= t / 0.03;
        if (i >= releaseStart)
            v *= std::exp (-((i - releaseStart) / rate) / 0.15);
        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (0.8 * v));
    }
    SampleModel s;
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.length = frames;
    s.audio = std::move (b);
    s.rootNote = 57;
    s.fileName = "Road_A3.wav";
    return s;
}

void loopRoad (benchmark::State& state, Algorithm algorithm)
{
    const auto note = roadNote();
    LoopEngine engine (1);
    LoopCreatorSettings settings;
    settings.algorithm = static_cast<int> (algorithm);
    for (auto _ : state)
    {
        // Each run is a first road for the note: no search remembered from the run before.
        LoopEngine::forgetRememberedSearches();
        ImportAnalysisRequest request;
        request.samples = { note };
        request.algorithm = algorithm;
        ImportJobContext context;
        ImportAnalysisProgress progress { &context };
        auto result = runImportAnalysis (request, engine, progress);
        auto& sample = result->samples[0];
        FindLoopTaskResult found;
        found.task = planFindLoop (sample, 0, settings);
        found.search = runFindLoopSearch (found.task);
        applyFindLoopResultToSample (sample, found, settings);
        benchmark::DoNotOptimize (sample.loopEnd);
    }
}

void engineSearch (benchmark::State& state, Algorithm algorithm)
{
    const auto note = roadNote();
    FindLoopOptions options;
    options.algorithm = algorithm;
    options.rootNote = note.rootNote;
    for (auto _ : state)
    {
        const auto result = LoopEngine::findBestLoop (note.audio.get(), note.sampleRate, options);
        benchmark::DoNotOptimize (result.loopEnd);
    }
}


/** Registered by name, so each case reads exactly BM_LoopRoad/<algorithm>/3s/44100. */
const bool registered = [] {
    const std::pair<const char*, Algorithm> algorithms[] = { { "Flux", Algorithm::Flux },
                                                             { "Xray", Algorithm::Xray },
                                                             { "Helix", Algorithm::Helix } };
    for (const auto& [name, algorithm] : algorithms)
    {
        const auto a = algorithm;
        benchmark::RegisterBenchmark ((std::string ("BM_LoopRoad/") + name + "/3s/44100").c_str(),
                                      [a] (benchmark::State& state) { loopRoad (state, a); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark ((std::string ("BM_EngineSearch/") + name + "/3s/44100").c_str(),
                                      [a] (benchmark::State& state) { engineSearch (state, a); })
            ->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
