// The import's memory in the window, as a user meets it (run under a display: xvfb-run, and with
// own-shm where a JACK server may be reached).
//
// BM_WindowImportPeak/88x10s/48000/<algorithm>[/busy]: a folder of 88 notes of 10 s (48 kHz stereo
// 24-bit WAV files, 322 MiB once decoded) dropped on a fresh main window shown on the display with
// default settings, "Find New Loop" with Flux, X-ray or Helix chosen in the import dialog, until
// everything the import started has settled (the analysis, the card builds, the batch Find loop
// after it and every loop preview). Memory is read from the process: its resident set at the start
// screen (its audio devices open, after the allocator gave back what it held free), then the peak
// the kernel records (VmHWM) and a sampler's readings every few ms, which say in which stage the
// peak came.
// Counters:
//   decoded_mb               the notes' audio as float samples, what the editor must hold;
//   peak_over_decoded        (peak - start screen) / decoded: the goal is at most 1.5;
//   rest_over_decoded        (resident once settled - start screen) / decoded;
//   peak_<stage>_mb          the highest sampled resident set above the start screen in each stage:
//                            decode (drop until the dialog), analysis (the import's job), cards
//                            (built after it), batch (the batch Find loop), settle (the rest);
//   seconds                  from the drop to the settled window;
//   start_screen_mb          the resident set at the start screen, the base of the figures above;
//   gone_mb                  the resident set above the start screen once New Session let go of the
//                            set and the allocator gave back what it held free;
//   gone_kept_pages_mb       of that, audio pages kept warm for new buffers (the rest is mostly the
//                            per-thread heaps' free tops, which a trim does not give back;
//                            CORVANTA_BENCH_MALLOC_INFO=1 prints every heap's figures then).
// /busy runs the same while the program's own batch (X-ray searches of eight other notes, one
// thread per core) keeps every core busy; its notes and threads exist before the start screen is
// read, so only what the import adds is counted. Each case runs in a fresh process of this
// program, as a user's first import after starting it does. /again imports the folder a second
// time after New Session and reports the second import's figures (still over the first start
// screen): what the first import left resident is counted where the second one reuses it.

#include "BenchProcStatus.h"
#include "BenchNoteSet.h"
#include "BenchWindowTools.h"
#include "base/Settings.h"
#include "import/ImportDialogs.h"
#include "mainwindow/MainComponent.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace benchtools;
using namespace benchnotes;

/** The folder of notes on disk, written once per process, 24-bit. */
const juce::File& noteFolder()
{
    static const struct Folder
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("corvanta-bench-import-peak", "", false);
        Folder()
        {
            folder.createDirectory();
            for (int n = 0; n < noteCount; ++n)
            {
                const int midi = 21 + n;
                const auto audio = heldNote (midi);
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    wav.createWriterFor (new juce::FileOutputStream (folder.getChildFile (noteFileName (midi))), rate, 2, 24, {}, 0));
                writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            }
        }
        ~Folder() { folder.deleteRecursively(); }
    } made;
    return made.folder;
}

enum Stage
{
    decode,
    analysis,
    cards,
    batch,
    settle,
    stageCount
};
const char* const stageNames[] = { "decode", "analysis", "cards", "batch", "settle" };

/** Reads the resident set every 2 ms and keeps the highest reading of each stage. */
class ResidentSampler
{
public:
    explicit ResidentSampler (long baselineKb) : baseline (baselineKb)
    {
        thread = std::thread ([this] {
            while (! stop.load())
            {
                const long kb = corvanta::bench::procStatusKb ("VmRSS");
                auto& top = peaks[(size_t) stage.load()];
                top = std::max (top.load(), kb - baseline);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }
    ~ResidentSampler() { finish(); }

    void finish()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> stage { decode };
    std::array<std::atomic<long>, stageCount> peaks {};

private:
    long baseline;
    std::atomic<bool> stop { false };
    std::thread thread;
};

/** Set in a process started to measure one case alone. */
constexpr const char* childVariable = "CORVANTA_BENCH_IMPORT_PEAK_ALONE";

/** Runs the case named `name` in a fresh process of this program and takes its counters: a window
    made and dropped earlier in a process leaves memory resident (what its threads keep of their
    last searches) that a later start screen counts and the next import reuses, so a case run after
    another reads a peak below what a user who starts the program and imports meets. False when
    the child failed. */
bool measureAlone (benchmark::State& state, const std::string& name)
{
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    juce::TemporaryFile out (".json");
    juce::ChildProcess child;
    setenv (childVariable, "1", 1);
    const bool started = child.start (juce::StringArray { self.getFullPathName(), "--benchmark_filter=^" + juce::String (name) + "$",
                                                          "--benchmark_out_format=json", "--benchmark_out=" + out.getFile().getFullPathName() },
                                      juce::ChildProcess::wantStdErr);
    unsetenv (childVariable);
    // Its standard error (a long-turn log) is read as it comes, so the pipe never fills.
    const auto text = started ? child.readAllProcessOutput() : juce::String();
    std::fputs (text.toRawUTF8(), stderr);
    if (! started || ! child.waitForProcessToFinish (600000) || child.getExitCode() != 0)
        return false;
    const auto json = juce::JSON::parse (out.getFile());
    const auto* runs = json["benchmarks"].getArray();
    if (runs == nullptr || runs->isEmpty() || (*runs)[0].hasProperty ("error_occurred"))
        return false;
    auto* run = (*runs)[0].getDynamicObject();
    for (const auto& property : run->getProperties())
        if (property.name.toString().endsWith ("_mb") || property.name.toString().endsWith ("_decoded")
            || property.name == juce::Identifier ("seconds"))
            state.counters[property.name.toString().toStdString()] = (double) property.value;
    return true;
}

void BM_WindowImportPeak (benchmark::State& state, const std::string& name, int algorithm, bool busy, int rounds)
{
    if (std::getenv (childVariable) == nullptr)
    {
        for (auto _ : state)
        {
            if (! measureAlone (state, name))
            {
                state.SkipWithError ("the case run alone in a process of its own failed");
                return;
            }
            state.SetIterationTime (state.counters["seconds"]);
        }
        return;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    const auto& folder = noteFolder();
    auto* mm = juce::MessageManager::getInstance();
    std::unique_ptr<OwnBatch> ownBatch;
    if (busy)
        ownBatch = std::make_unique<OwnBatch>();
    double peakRatio = 0.0, restRatio = 0.0, seconds = 0.0, startScreenMb = 0.0, goneMb = 0.0, goneKeptPagesMb = 0.0;
    std::array<double, stageCount> stagePeaks {};
    for (auto _ : state)
    {
        juce::TemporaryFile data;
        data.getFile().createDirectory();
        ScopedUserDataFolderForTesting scoped (data.getFile());
        auto mc = std::make_unique<MainComponent>();
        auto window = std::make_unique<ShownWindow> (*mc);
        // The start screen as it stays: everything it posted has run and its audio devices are open.
        const auto shown = Clock::now();
        while ((! settledWindow (*mc) || ! audioDevicesLanded (*mc))
               && std::chrono::duration<double> (Clock::now() - shown).count() < 20.0)
            mm->runDispatchLoopUntil (1);
        if (! audioDevicesLanded (*mc))
        {
            state.SkipWithError ("the audio devices did not open within 20 s");
            return;
        }
        mm->runDispatchLoopUntil (200);

        const long startScreen = [] {
#if defined(__GLIBC__)
            malloc_trim (0);
#endif
            return corvanta::bench::procStatusKb ("VmRSS");
        }();
        startScreenMb = (double) startScreen / 1024.0;
        // A second round imports the same folder again after New Session: the memory the first
        // left behind is what the second starts from.
        for (int round = 0; round < rounds; ++round)
        {
            corvanta::bench::resetPeakRss();
            ResidentSampler sampler (startScreen);
            const auto start = Clock::now();
            mc->filesDropped ({ folder.getFullPathName() }, 10, 10);
            ImportModeDialogComponent* dialog = nullptr;
            for (int i = 0; i < 1000000 && dialog == nullptr; ++i)
            {
                mm->runDispatchLoopUntil (1);
                if (auto* w = mc->importDialog.getComponent())
                    dialog = dynamic_cast<ImportModeDialogComponent*> (w->getContentComponent());
            }
            if (dialog == nullptr)
            {
                state.SkipWithError ("the import dialog never opened");
                return;
            }
            sampler.stage = analysis;
            dialog->findNewLoopButton.triggerClick();
            (algorithm == 0 ? dialog->fluxButton : algorithm == 1 ? dialog->xrayButton : dialog->helixButton).triggerClick();
            for (int i = 0; i < 2000000 && ! settledWindow (*mc); ++i)
            {
                mm->runDispatchLoopUntil (1);
                const int now = mc->loopJobs.batchFindActive  ? batch
                                : mc->importJobRunning        ? cards
                                : mc->editorJobRunning.load() ? (sampler.stage.load() == analysis ? analysis : settle)
                                                              : settle;
                // A stage once left is not gone back to: a card build after the batch counts as settling.
                if (now > sampler.stage.load())
                    sampler.stage = now;
            }
            seconds = std::chrono::duration<double> (Clock::now() - start).count();
            mm->runDispatchLoopUntil (200);
            sampler.finish();
            const long peak = corvanta::bench::procStatusKb ("VmHWM");
            const long rest = corvanta::bench::procStatusKb ("VmRSS");
            if (mc->cards.size() != (size_t) noteCount)
            {
                state.SkipWithError ("the import did not end with a card per note");
                return;
            }
            peakRatio = (double) (peak - startScreen) / 1024.0 / decodedMb();
            restRatio = (double) (rest - startScreen) / 1024.0 / decodedMb();
            for (int s = 0; s < stageCount; ++s)
                stagePeaks[(size_t) s] = (double) sampler.peaks[(size_t) s].load() / 1024.0;
            if (round == rounds - 1)
                state.SetIterationTime (seconds);
            // The set let go of as New Session does, with the window kept: what stays resident once the
            // old list's memory is released (off the message thread) and the allocator gave back
            // what it held free.
            mc->startNewSession();
            for (int i = 0; i < 1000 && ! settledWindow (*mc); ++i)
                mm->runDispatchLoopUntil (1);
            mm->runDispatchLoopUntil (1000);
            goneKeptPagesMb = (double) SharedAudioBuffer::keptPageBytes() / 1048576.0;
            goneMb = [&] {
#if defined(__GLIBC__)
                malloc_trim (0);
                // Each arena's free and held bytes, for a look at what the allocator keeps.
                if (std::getenv ("CORVANTA_BENCH_MALLOC_INFO") != nullptr)
                    malloc_info (0, stderr);
#endif
                return (double) (corvanta::bench::procStatusKb ("VmRSS") - startScreen) / 1024.0;
            }();
        }
        window.reset();
        mc.reset();
        data.getFile().deleteRecursively();
    }
    state.counters["decoded_mb"] = decodedMb();
    state.counters["peak_over_decoded"] = peakRatio;
    state.counters["rest_over_decoded"] = restRatio;
    for (int s = 0; s < stageCount; ++s)
        state.counters[juce::String ("peak_" + juce::String (stageNames[s]) + "_mb").toStdString()] = stagePeaks[(size_t) s];
    state.counters["seconds"] = seconds;
    state.counters["start_screen_mb"] = startScreenMb;
    state.counters["gone_mb"] = goneMb;
    state.counters["gone_kept_pages_mb"] = goneKeptPagesMb;
}

const bool registered = [] {
    const char* names[] = { "flux", "xray", "helix" };
    for (int algorithm = 0; algorithm < 3; ++algorithm)
        for (const auto& [busy, rounds] : { std::pair (false, 1), std::pair (true, 1), std::pair (false, 2) })
        {
            const auto name = std::string ("BM_WindowImportPeak/88x10s/48000/") + names[algorithm] + (busy ? "/busy" : "")
                              + (rounds > 1 ? "/again" : "");
            // The full name Google Benchmark gives it, as a filter that picks it alone.
            const auto fullName = name + "/iterations:1/manual_time";
            benchmark::RegisterBenchmark (name.c_str(),
                                          [fullName, algorithm, busy = busy, rounds = rounds] (benchmark::State& state) { BM_WindowImportPeak (state, fullName, algorithm, busy, rounds); })
                ->UseManualTime()
                ->Iterations (1)
                ->Unit (benchmark::kSecond);
        }
    return true;
}();
} // namespace
