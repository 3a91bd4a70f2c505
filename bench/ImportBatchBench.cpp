// An import-like batch: 88 generated notes (3 s, 48 kHz stereo, A0 to C8) go through the import's
// per-sample path (trailing-silence trim, then findLoopForImportedSample with an implausible seed
// loop, so every note gets an unguided search) on 1 or 2 worker threads. Each worker owns its
// engine and generates, conditions and searches one note at a time, as the import worker does
// with decoded files, so memory stays bounded by a few notes.
//
// Counters: notes_per_s (wall clock), peak_rss_mb (the process's peak resident set during the
// batch) and batch_growth_mb (that peak above the resident set before the batch).

#include "BenchProcStatus.h"
#include "loop/LoopEngine.h"
#include "loop/SampleConditioning.h"
#include "loop/SampleLoopFinding.h"
#include "loop/LoopPlacement.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "model/SampleModel.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int batchNotes = 88;
constexpr double batchRate = 48000.0;
constexpr double noteSeconds = 3.0;

/** A plucked-organ-like note: five harmonics, 20 ms attack, a slow 3 dB decay, 0.3 s release and
    a little silence; the right channel is a slightly quieter, slightly brighter copy. */
SampleModel generateNote (int midiNote)
{
    const int n = static_cast<int> (noteSeconds * batchRate);
    const double f = 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
    const double twoPi = 6.283185307179586;
    const int attack = static_cast<int> (0.02 * batchRate);
    const int releaseStart = n - static_cast<int> (0.4 * batchRate);
    const int silenceStart = n - static_cast<int> (0.1 * batchRate);

    SampleModel s;
    s.sampleRate = batchRate;
    s.numberOfChannels = 2;
    s.length = n;
    s.rootNote = midiNote;
    auto& audio = s.audio.edit();
    audio.setSize (2, n);
    float* left = audio.getWritePointer (0);
    float* right = audio.getWritePointer (1);
    for (int i = 0; i < n; ++i)
    {
        double env = i < attack ? static_cast<double> (i) / attack : std::pow (10.0, -3.0 / 20.0 * i / n);
        if (i >= silenceStart)
            env = 0.0;
        else if (i >= releaseStart)
            env *= 1.0 - static_cast<double> (i - releaseStart) / (silenceStart - releaseStart);
        const double t = i / batchRate;
        double low = 0.0, high = 0.0;
        for (int h = 1; h <= 5; ++h)
        {
            if (h * f >= 0.45 * batchRate)
                break;
            const double v = std::sin (twoPi * h * f * t + 0.3 * h) / h;
            (h <= 2 ? low : high) += v;
        }
        left[i] = static_cast<float> (0.35 * env * (low + high));
        right[i] = static_cast<float> (0.3 * env * (low + 1.2 * high));
    }
    // The import seeds files without a stored loop; this one is implausible (10 %..20 %), so the
    // driver runs the unguided search that decides the loop a user actually gets.
    s.loopStart = n / 10;
    s.loopEnd = n / 5;
    s.hasExistingLoop = true;
    return s;
}

using corvanta::bench::procStatusKb;
using corvanta::bench::resetPeakRss;

void runBatch (int threads, corvanta::FindLoopOptions::Algorithm algorithm, std::atomic<long>& checksum)
{
    std::atomic<int> next { 0 };
    auto worker = [&]
    {
        corvanta::LoopEngine engine (1);
        for (int i = next++; i < batchNotes; i = next++)
        {
            auto sample = generateNote (21 + i);
            corvanta::trimTrailingSilence (sample);
            corvanta::findLoopForImportedSample (engine, sample, algorithm, 40, 3, false, -1);
            checksum += static_cast<long> (sample.loopEnd - sample.loopStart);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back (worker);
    for (auto& t : pool)
        t.join();
}

void BM_ImportBatch (benchmark::State& state, corvanta::FindLoopOptions::Algorithm algorithm)
{
    const int threads = static_cast<int> (state.range (0));
    std::atomic<long> checksum { 0 };
    long peakKb = 0, growthKb = 0;
    for (auto _ : state)
    {
        resetPeakRss();
        const long before = procStatusKb ("VmRSS");
        runBatch (threads, algorithm, checksum);
        const long peak = procStatusKb ("VmHWM");
        peakKb = std::max (peakKb, peak);
        growthKb = std::max (growthKb, peak - before);
    }
    benchmark::DoNotOptimize (checksum.load());
    state.counters["notes_per_s"] = benchmark::Counter (static_cast<double> (batchNotes) * state.iterations(),
                                                        benchmark::Counter::kIsRate);
    state.counters["peak_rss_mb"] = peakKb / 1024.0;
    state.counters["batch_growth_mb"] = growthKb / 1024.0;
}
} // namespace

BENCHMARK_CAPTURE (BM_ImportBatch, helix_88notes_3s_48000, corvanta::FindLoopOptions::Algorithm::Helix)
    ->ArgName ("threads")
    ->Arg (1)
    ->Arg (2)
    ->Unit (benchmark::kSecond)
    ->Iterations (1)
    ->UseRealTime();

BENCHMARK_CAPTURE (BM_ImportBatch, xray_88notes_3s_48000, corvanta::FindLoopOptions::Algorithm::Xray)
    ->ArgName ("threads")
    ->Arg (1)
    ->Unit (benchmark::kSecond)
    ->Iterations (1)
    ->UseRealTime();

namespace
{
/** The driver's own share of one import search, without the engine: default and Easy windows,
    the seam snap over the Easy windows and the late-start limit, on one 3 s stereo note. */
void BM_ImportDriverOverhead (benchmark::State& state)
{
    const auto note = generateNote (57);
    const int n = static_cast<int> (note.length);
    for (auto _ : state)
    {
        int w[4];
        corvanta::computeDefaultLoopSearchRanges (note.audio, note.sampleRate, w[0], w[1], w[2], w[3], -1);
        corvanta::computeEasyLoopSearchRanges (&note, &note.audio.get(), note.sampleRate, n, w[0], w[1], w[2], w[3]);
        int s = w[0] + 1234, e = w[3] - 777;
        corvanta::snapLoopToBestSeam (note.audio, s, e, w[0], w[1], w[2], w[3]);
        auto copy = note;
        copy.loopStart = s;
        copy.loopEnd = e;
        corvanta::limitLateLoopStart (copy, n);
        benchmark::DoNotOptimize (copy.loopStart);
    }
}
} // namespace

BENCHMARK (BM_ImportDriverOverhead)->Name ("BM_ImportDriverOverhead/3s/48000")->Unit (benchmark::kMillisecond);
