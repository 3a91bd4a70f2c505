// A folder import end to end, headless, on one thread: 88 generated stereo WAVs (3 s, 48 kHz,
// A0 to C8) in a temp folder go through collectImportFiles, planning, decoding with the level
// fix-up, and the analysis job body in one mode: Keep (mode 0, the files carry no loop, so each
// is seeded), X-ray, Flux or Helix seeding (mode 1).
//
// Counters: notes_per_s (whole run), decode_s (collect, plan, decode and level), peak_rss_mb and
// decoded_mb (the decoded set's float size), to check that samples move rather than copy, and
// peak_over_decoded: the resident memory the whole import (decoding and analysis) holds at its
// peak over what the process held before it, against the decoded audio (goal: at most 1.5).

#include "BenchProcStatus.h"
#include "import/ImportAnalysis.h"
#include "import/ImportEntry.h"
#include "import/ImportPasses.h"
#include "model/AudioFileLoading.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

namespace
{
constexpr int folderNotes = 88;
constexpr double folderRate = 48000.0;

long statusKb (const char* key)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (key, 0) == 0)
            return std::stol (line.substr (line.find (':') + 1));
    return -1;
}

void resetPeak()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

struct DeletedAtExit
{
    juce::File folder;
    ~DeletedAtExit() { folder.deleteRecursively(); }
};

/** The folder of generated notes, written once per process and deleted at exit. */
const juce::File& noteFolder()
{
    static const DeletedAtExit holder { [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvanta-bench-import", "", false);
        f.createDirectory();
        const int n = int (3.0 * folderRate);
        juce::AudioBuffer<float> buffer (2, n);
        for (int k = 0; k < folderNotes; ++k)
        {
            const int note = 21 + k;
            const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
            for (int i = 0; i < n; ++i)
            {
                const double env = std::min (1.0, i / 960.0) * std::pow (10.0, -3.0 / 20.0 * i / n);
                double v = 0.0;
                for (int h = 1; h <= 4 && h * hz < 0.45 * folderRate; ++h)
                    v += std::sin (6.283185307179586 * h * hz * i / folderRate) / h;
                buffer.setSample (0, i, float (0.3 * env * v));
                buffer.setSample (1, i, float (0.27 * env * v));
            }
            juce::WavAudioFormat wav;
            auto* stream = new juce::FileOutputStream (f.getChildFile ("Organ_" + juce::String (note).paddedLeft ('0', 3) + ".wav"));
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, folderRate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (buffer, 0, n);
        }
        return f;
    }() };
    return holder.folder;
}

void BM_ImportFolder (benchmark::State& state, int mode, corvanta::FindLoopOptions::Algorithm algorithm)
{
    const auto& folder = noteFolder();
    corvanta::LoopEngine engine;
    for (auto _ : state)
    {
#if defined(__GLIBC__)
        malloc_trim (0);
#endif
        const long residentBefore = statusKb ("VmRSS");
        resetPeak();
        const auto start = std::chrono::steady_clock::now();
        ImportChoiceMemory memory;
        auto plan = planImport (collectImportFiles ({ folder }), memory);
        auto manager = createSampleFormatManager();
        auto decoded = decodeImportPlan (plan, *manager, nullptr, {});
        const double decodeSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        double decodedMb = 0.0;
        for (const auto& s : decoded.samples)
            decodedMb += double (s.audio.get().getNumChannels()) * s.audio.get().getNumSamples() * sizeof (float) / 1048576.0;

        ImportAnalysisRequest request;
        request.samples = std::move (decoded.samples);
        request.mode = mode;
        request.algorithm = algorithm;
        request.workerCount = 1;
        ImportJobContext context;
        ImportAnalysisProgress progress { &context };
        auto result = runImportAnalysis (request, engine, progress);
        benchmark::DoNotOptimize (result);
        const double total = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

        state.counters["notes_per_s"] = folderNotes / total;
        state.counters["decode_s"] = decodeSeconds;
        state.counters["decoded_mb"] = decodedMb;
        const long peak = statusKb ("VmHWM");
        state.counters["peak_rss_mb"] = peak / 1024.0;
        state.counters["peak_over_decoded"] = (peak - residentBefore) / 1024.0 / std::max (1.0e-9, decodedMb);
    }
}
} // namespace

using Algorithm = corvanta::FindLoopOptions::Algorithm;
BENCHMARK_CAPTURE (BM_ImportFolder, 88x3s/48000/Keep, 0, Algorithm::Xray)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK_CAPTURE (BM_ImportFolder, 88x3s/48000/Xray, 1, Algorithm::Xray)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK_CAPTURE (BM_ImportFolder, 88x3s/48000/Flux, 1, Algorithm::Flux)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK_CAPTURE (BM_ImportFolder, 88x3s/48000/Helix, 1, Algorithm::Helix)->Unit (benchmark::kSecond)->Iterations (1);
