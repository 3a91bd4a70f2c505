// The autosample import job over an autosampler-sized run: 61 notes (C1 to C6) x 3 velocity
// layers, 4 s stereo at 48 kHz, through runAutosampleImportJob on 1 or 2 workers, for the Easy
// Helix workflow (seeded, then one Helix search per note) and the reference pipelines of Flux and
// X-ray. One Expert X-ray note at root 30 against a reference at 41 times the grid search.
//
// Counters: samples_per_s (wall clock), peak_rss_mb (the process's peak resident set during the
// job, the input notes included).

#include "BenchProcStatus.h"
#include "import/AutosampleImportJob.h"
#include "loop/LoopEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Synthesizes decaying harmonic notes in memory and times whole import jobs over them, so no file
// reading or decoding is measured. Each benchmark fills a request before the timing loop starts
// and hands it to a shared runner, which builds a fresh engine, cancel flag, progress and result
// for each iteration. The large note set is built on first use and then stays alive until the
// process exits, so it also counts in the memory figure of benchmarks that run after it.
constexpr double rate = 48000.0;
constexpr double seconds = 4.0;

SampleModel autosampledNote (int root, int velocity)
{
    const int n = (int) (seconds * rate);
    // Equal temperament around A4: root 69 gives 440 Hz, root 24 about 32.7 Hz and root 84 about
    // 1046.5 Hz, whose fifth harmonic (about 5.2 kHz) stays far below the 24 kHz Nyquist limit.
    const double f = 440.0 * std::pow (2.0, (root - 69) / 12.0);
    const int attack = (int) (0.02 * rate);
    const int releaseStart = (int) (0.85 * n);
    const float level = 0.2f + 0.6f * (float) velocity / 127.0f;
    SampleModel s;
    s.fileName = "Run_" + juce::String (root) + "_V" + juce::String (velocity) + ".wav";
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.length = n;
    s.rootNote = root;
    s.autosampleVelocity = velocity;
    s.autosampleUsedVelocityLayers = true;
    s.autosampleSustainSamples = releaseStart;
    auto& audio = s.audio.edit();
    audio.setSize (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double env = i < attack ? (double) i / attack : 1.0;
        // The release starts from full level without a step, since the exponential is 1 at
        // releaseStart. It runs for 0.6 s (28800 frames) and ends near exp(-6), about 0.25 % of
        // the sustain.
        if (i > releaseStart)
            env = std::exp (-10.0 * (i - releaseStart) / rate);
        double v = 0.0;
        // The harmonic amplitudes sum to at most 2.283, so the loudest layer (level 0.8, scaled by
        // 0.5) stays below 0.92 and never clips.
        for (int h = 1; h <= 5; ++h)
            v += std::sin (6.283185307179586 * f * h * t + 0.4 * h) / h;
        audio.setSample (0, i, (float) (level * 0.5 * env * v));
        audio.setSample (1, i, (float) (level * 0.45 * env * v));
    }
    return s;
}

std::shared_ptr<std::vector<SampleModel>> run183()
{
    // Built once and shared by every request, so a change made through one request's pointer would
    // be seen by the next run. The audio alone is about 268 MB as floats.
    static const auto notes = [] {
        auto list = std::make_shared<std::vector<SampleModel>>();
        for (int root = 24; root <= 84; ++root)
            for (int velocity : { 40, 90, 127 })
                list->push_back (autosampledNote (root, velocity));
        return list;
    }();
    return notes;
}

void runJob (benchmark::State& state, const AutosampleImportRequest& request)
{
    long peakKb = 0;
    int processed = 0;
    for (auto _ : state)
    {
        // The reset comes after the notes are resident and before the engine exists, so the peak
        // covers both but not an earlier run's higher peak.
        corvanta::bench::resetPeakRss();
        corvanta::LoopEngine engine (1);
        std::atomic<bool> cancel { false };
        AutosampleImportProgress progress;
        AutosampleImportResult result;
        const auto outcome = runAutosampleImportJob (request, engine, cancel, progress, result);
        if (outcome != AutosampleImportOutcome::completed)
            state.SkipWithError ("the job did not complete");
        processed += (int) result.samples.size();
        benchmark::DoNotOptimize (result.loopsFound);
        // Where VmHWM can't be read the helper returns -1, and the maximum leaves the counter at
        // 0.
        peakKb = std::max (peakKb, corvanta::bench::procStatusKb ("VmHWM"));
    }
    // A rate counter divides by the benchmark's measured time, which is wall clock only because
    // both registrations call UseRealTime.
    state.counters["samples_per_s"] = benchmark::Counter ((double) processed, benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peakKb / 1024.0;
}

/** Arguments: workers, mode (0 Easy Helix, 1 Flux, 2 X-ray). */
void BM_AutosampleImport (benchmark::State& state)
{
    AutosampleImportRequest request;
    request.samples = run183();
    request.workerCount = (int) state.range (0);
    switch (state.range (1))
    {
        case 0:
            request.algorithm = corvanta::FindLoopOptions::Algorithm::Helix;
            request.autosamplerEasy = true;
            request.easyHelix = true;
            break;
        case 1:
            request.algorithm = corvanta::FindLoopOptions::Algorithm::Flux;
            break;
        default:
            request.algorithm = corvanta::FindLoopOptions::Algorithm::Xray;
            break;
    }
    // Must stay in step with the switch above, where any mode other than 0 or 1 also means X-ray.
    state.SetLabel (state.range (1) == 0 ? "easy_helix" : state.range (1) == 1 ? "flux" : "xray");
    runJob (state, request);
}

void BM_AutosampleImportExpertGridNote (benchmark::State& state)
{
    AutosampleImportRequest request;
    request.samples = std::make_shared<std::vector<SampleModel>> (
        std::vector<SampleModel> { autosampledNote (41, 127), autosampledNote (30, 127) });
    request.algorithm = corvanta::FindLoopOptions::Algorithm::Xray;
    request.expertMode = true;
    request.workerCount = 1;
    runJob (state, request);
}
} // namespace

// Two worker counts times three modes give six runs, each a single job because the iteration count
// is fixed.
BENCHMARK (BM_AutosampleImport)
    ->Name ("BM_AutosampleImport/183x4s")
    ->ArgsProduct ({ { 1, 2 }, { 0, 1, 2 } })
    ->ArgNames ({ "workers", "mode" })
    ->Unit (benchmark::kSecond)
    ->Iterations (1)
    ->UseRealTime();
BENCHMARK (BM_AutosampleImportExpertGridNote)
    ->Name ("BM_AutosampleImport/ExpertGridNote/root30")
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1)
    ->UseRealTime();
