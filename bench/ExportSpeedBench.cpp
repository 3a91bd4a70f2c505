// What the user waits for in "Export ZIP", against what the machine can do:
// - BM_ZipExportAgainstZip0/88x3s/48000: the whole export of the benchmark batch (88 looped stereo
//   notes of 3 s at 48 kHz) as WAVs without a rate change, and, in the same iteration, Info-ZIP's
//   `zip -0` storing the very WAVs that export wrote (unpacked beforehand, read from the page
//   cache like the export's audio is read from memory). Reported: both times and their ratio; the
//   export also syncs its archive to the disk, so "zip0SyncMs" gives zip -0 followed by a sync of
//   its archive for the like-for-like figure.
// - BM_TonverkPlusExport/{22,88}x10s/48000: the Tonverk+ export of 22 and of 88 notes of 10 s, its
//   peak memory above what the process held before (the pool goes into the archive sample by
//   sample, so this does not grow with the notes), and the CPU time of the second after it returned.
// - BM_ResampleBatch/88x3s/48000to44100/{acrossNotes,perNote}/workers:N: the rate conversion of
//   the whole batch on N threads, side by side for N = 1, 2, 4 and every core: the notes shared
//   among the threads as the export converts them, and one note after another spread over the
//   threads; "MBpsPerCore" is the source material converted per second and thread.

#include "BenchWindowTools.h"
#include "BenchProcStatus.h"
#include "ExportBenchBatch.h"
#include "base/ParallelFor.h"
#include "export/ExportAudio.h"
#include "export/ExportSettings.h"
#include "export/ZipExport.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using namespace exportbench;
using Clock = std::chrono::steady_clock;
using namespace benchtools;

/** User and system time of every thread of the process so far. */
double processCpuMs()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    const auto ms = [] (const timeval& t) { return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0; };
    return ms (usage.ru_utime) + ms (usage.ru_stime);
}

void syncFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

void BM_ZipExportAgainstZip0 (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("corvanta-bench-zip0-" + juce::Uuid().toString());
    folder.createDirectory();
    auto samples = noteSamples();
    ZipExportSettings settings;
    settings.targetId = exportTargetWav;
    settings.formatId = 2; // 48 kHz / 24 bit: no rate change
    settings.presetBaseName = "Piano";
    const auto exported = folder.getChildFile ("Piano.zip");

    // The WAVs the export writes, unpacked once for zip -0.
    const auto wavs = folder.getChildFile ("wavs");
    wavs.createDirectory();
    if (! runZipExport (exported, samples, settings).zipWritten
        || ! runTool ({ "unzip", "-q", exported.getFullPathName(), "-d", wavs.getFullPathName() }, folder))
    {
        state.SkipWithError ("export or unzip failed (Info-ZIP unzip and zip are needed)");
        folder.deleteRecursively();
        return;
    }
    const auto stored = folder.getChildFile ("stored.zip");
    double exportMs = 0.0, zipMs = 0.0, zipSyncMs = 0.0;
    for (auto _ : state)
    {
        exported.deleteFile();
        stored.deleteFile();
        auto start = Clock::now();
        const auto outcome = runZipExport (exported, samples, settings);
        const double e = millisecondsSince (start);
        if (! outcome.zipWritten)
        {
            state.SkipWithError (outcome.status.toRawUTF8());
            break;
        }
        start = Clock::now();
        if (! runTool ({ "zip", "-0", "-q", "-r", stored.getFullPathName(), "Piano" }, wavs))
        {
            state.SkipWithError ("zip -0 failed");
            break;
        }
        const double z = millisecondsSince (start);
        syncFile (stored);
        const double zs = millisecondsSince (start);
        exportMs += e;
        zipMs += z;
        zipSyncMs += zs;
        state.SetIterationTime (e / 1000.0);
    }
    const auto n = (double) std::max<int64_t> (1, state.iterations());
    state.counters["exportMs"] = exportMs / n;
    state.counters["zip0Ms"] = zipMs / n;
    state.counters["zip0SyncMs"] = zipSyncMs / n;
    state.counters["ratioToZip0"] = zipMs > 0.0 ? exportMs / zipMs : 0.0;
    state.counters["ratioToZip0Sync"] = zipSyncMs > 0.0 ? exportMs / zipSyncMs : 0.0;
    state.counters["zipMB"] = (double) exported.getSize() / 1048576.0;
    folder.deleteRecursively();
}

/** The batch converted on N threads: `acrossNotes` as the export does it (each worker converts
    whole notes, the notes shared among the workers), else one note after another, each spread
    over the N threads (what converting one long sample gets). */
void BM_ResampleBatch (benchmark::State& state, bool acrossNotes)
{
    const int workers = state.range (0) > 0 ? (int) state.range (0) : corvanta::defaultParallelWorkers();
    const auto& batch = notes(); // made before the first timed run, whichever case runs first
    const double cpuBefore = processCpuMs();
    for (auto _ : state)
    {
        if (acrossNotes)
            corvanta::parallelFor (noteCount, workers,
                                   [&batch, workers] (int n)
                                   {
                                       auto converted = resampleBuffer (batch[(size_t) n].audio, sourceRate, targetRate, workers);
                                       benchmark::DoNotOptimize (converted.getReadPointer (0));
                                   });
        else
            for (const auto& note : batch)
            {
                auto converted = resampleBuffer (note.audio, sourceRate, targetRate, workers);
                benchmark::DoNotOptimize (converted.getReadPointer (0));
            }
    }
    const double sourceBytes = (double) noteCount * noteFrames * 2 * sizeof (float);
    state.SetBytesProcessed ((int64_t) ((double) state.iterations() * sourceBytes));
    // The CPU time of all threads per batch: flat across N when the work itself scales, whatever
    // share of the cores other programs leave the run (the wall time then says how many it got).
    state.counters["cpuMsPerBatch"] = (processCpuMs() - cpuBefore) / (double) std::max<int64_t> (1, state.iterations());
    state.counters["workers"] = workers;
    state.counters["MBpsPerCore"] = benchmark::Counter ((double) state.iterations() * sourceBytes / 1.0e6 / workers,
                                                        benchmark::Counter::kIsRate);
}
/** Tonverk+ of 88 notes of 10 s (stereo, 48 kHz, looped): the pool that bundles them is 244 MB.
    Reported: the export's time, how far the export raised the process's resident memory above
    what it held before, and the CPU time the process used in the second after the export
    returned, when it should be idle. */
void BM_TonverkPlusExport (benchmark::State& state)
{
    const int notes = (int) state.range (0);
    constexpr int seconds = 10;
    std::vector<SampleModel> samples;
    for (int n = 0; n < notes; ++n)
    {
        SampleModel s;
        s.fileName = "Piano " + juce::String (21 + n) + ".wav";
        s.sampleRate = sourceRate;
        s.numberOfChannels = 2;
        s.length = sourceRate * seconds;
        juce::AudioBuffer<float> audio (2, sourceRate * seconds);
        const double step = juce::MathConstants<double>::twoPi * 440.0 * std::pow (2.0, (n - 48) / 12.0) / sourceRate;
        for (int ch = 0; ch < 2; ++ch)
        {
            float* out = audio.getWritePointer (ch);
            for (int i = 0; i < audio.getNumSamples(); ++i)
                out[i] = (float) (0.6 * std::sin (step * i + ch) * std::exp (-0.1 * i / sourceRate));
        }
        s.audio = std::move (audio);
        s.rootNote = 21 + n;
        s.hasExistingLoop = true;
        s.loopStart = sourceRate / 2;
        s.loopEnd = sourceRate * (seconds - 2);
        samples.push_back (std::move (s));
    }
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("corvanta-bench-pool-" + juce::Uuid().toString());
    folder.createDirectory();
    ZipExportSettings settings;
    settings.targetId = exportTargetTonverkPlus;
    settings.formatId = 2;
    settings.presetBaseName = "Piano";
    double exportMs = 0.0, peakMB = 0.0, cpuAfterMs = 0.0;
    for (auto _ : state)
    {
        corvanta::bench::resetPeakRss();
        const long residentBefore = corvanta::bench::procStatusKb ("VmRSS");
        const auto start = Clock::now();
        const auto outcome = runZipExport (folder.getChildFile ("Piano.zip"), samples, settings);
        const double ms = millisecondsSince (start);
        if (! outcome.zipWritten)
        {
            state.SkipWithError (outcome.status.toRawUTF8());
            break;
        }
        peakMB = std::max (peakMB, (double) (corvanta::bench::procStatusKb ("VmHWM") - residentBefore) / 1024.0);
        const double cpuBefore = processCpuMs();
        std::this_thread::sleep_for (std::chrono::seconds (1));
        cpuAfterMs += processCpuMs() - cpuBefore;
        exportMs += ms;
        state.SetIterationTime (ms / 1000.0);
    }
    const auto n = (double) std::max<int64_t> (1, state.iterations());
    state.counters["exportMs"] = exportMs / n;
    state.counters["peakAboveBeforeMB"] = peakMB;
    state.counters["cpuMsInSecondAfter"] = cpuAfterMs / n;
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_TonverkPlusExport)->Name ("BM_TonverkPlusExport/22x10s/48000")->Arg (22)->UseManualTime()->Iterations (3)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TonverkPlusExport)->Name ("BM_TonverkPlusExport/88x10s/48000")->Arg (88)->UseManualTime()->Iterations (3)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ZipExportAgainstZip0)->Name ("BM_ZipExportAgainstZip0/88x3s/48000")->UseManualTime()->Iterations (5)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ResampleBatch, acrossNotes, true)->Name ("BM_ResampleBatch/88x3s/48000to44100/acrossNotes")
    ->ArgName ("workers")->Arg (1)->Arg (2)->Arg (4)->Arg (0)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_ResampleBatch, perNote, false)->Name ("BM_ResampleBatch/88x3s/48000to44100/perNote")
    ->ArgName ("workers")->Arg (1)->Arg (2)->Arg (4)->Arg (0)->UseRealTime()->Unit (benchmark::kMillisecond);
