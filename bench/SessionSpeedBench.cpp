// What the user waits for in Save Session and Open Session, against what the machine can do with
// the same bytes, measured in the same run (88 notes of 10 s, stereo, 48 kHz, audio on the 24-bit
// grid as a recording imported from 24-bit files is: 242 MB of session WAVs).
//
// - BM_SessionSave/88x10s/48000: writeSessionArchive into a new archive, which ends with the
//   archive synced to the disk; beside it, in the same iteration, Info-ZIP's `zip -0` storing the
//   very WAVs and session.json of that archive (unpacked once beforehand, read from the page cache
//   as the writer reads its audio from memory) followed by a sync of its archive. Counters: saveMs,
//   zip0SyncMs and their ratio (the budget is 1.5). Each written archive is synced and dropped from
//   the page cache before the next run, so no run inherits another's dirty pages.
// - BM_SessionOpen/88x10s/48000: readSessionArchive of that archive, its pages dropped from the
//   page cache first; beside it `unzip` of the same archive (pages dropped again) into a folder and
//   the program's decoder reading every unpacked WAV, one after the other. Counters: openMs,
//   unzipMs, unzipDecodeMs and openMs / unzipDecodeMs (the budget is 1.5).
// - BM_SessionWindow/{Save,Open}/88x10s/48000 (under a display: xvfb-run): the same through the
//   main window with every card built, as the menu's Save Session and Open Session run them:
//   wall time until the save or the read has landed (and, for Open, until the cards are built),
//   the message thread's CPU time over all of it, and its longest single message-loop turn
//   (wall and CPU): what decides whether the window answers meanwhile. Open also times `unzip` of
//   the same archive in the same iteration (its pages dropped again) and gives landed_over_unzip;
//   /busy opens while the program's own batch keeps every core busy.

#include "BenchNoteSet.h"
#include "BenchTurns.h"
#include "BenchWindowTools.h"
#include "base/Settings.h"
#include "mainwindow/MainComponent.h"
#include "model/AudioFileLoading.h"
#include "session/SessionArchive.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace benchtools;
constexpr int noteCount = 88;
constexpr int seconds = 10;
constexpr int rate = 48000;

/** Writes the file's dirty pages to the disk and drops its pages from the page cache. */
void syncAndDrop (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync (fd);
    ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close (fd);
}

void syncAndDropFolder (const juce::File& folder)
{
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true))
        syncAndDrop (f);
}

/** A held note on the 24-bit grid, a little different on each channel. */
juce::AudioBuffer<float> noteAudio (int midi)
{
    const int frames = seconds * rate;
    juce::AudioBuffer<float> audio (2, frames);
    const double w = juce::MathConstants<double>::twoPi * 440.0 * std::pow (2.0, (midi - 69) / 12.0) / rate;
    // One sine period by recurrence per sample keeps the set quick to make.
    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = audio.getWritePointer (ch);
        double s = std::sin (ch * 0.3), c = std::cos (ch * 0.3);
        const double cw = std::cos (w), sw = std::sin (w);
        uint32_t noise = 12345u + (uint32_t) midi * 977u + (uint32_t) ch;
        for (int i = 0; i < frames; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const double env = std::min (1.0, i / 960.0) * std::exp (-0.15 * i / rate);
            const double v = 0.5 * env * s + 1.0e-4 * ((double) (noise >> 8) / 16777216.0 - 0.5);
            out[i] = (float) (std::round (v * 8388608.0) / 8388608.0);
            const double ns = s * cw + c * sw;
            c = c * cw - s * sw;
            s = ns;
        }
    }
    return audio;
}

const std::vector<SampleModel>& noteSet()
{
    static const std::vector<SampleModel> set = [] {
        std::vector<SampleModel> out;
        for (int n = 0; n < noteCount; ++n)
        {
            SampleModel s;
            s.fileName = "Piano " + juce::String (21 + n) + ".wav";
            s.sampleRate = rate;
            s.numberOfChannels = 2;
            s.audio = noteAudio (21 + n);
            s.length = s.audio.getNumSamples();
            s.rootNote = 21 + n;
            s.hasExistingLoop = true;
            s.loopStart = rate * 3;
            s.loopEnd = rate * 8;
            s.crossfadeSamples = 2400;
            s.trimEndPreview = rate * 9;
            s.loopSnapshots[0].valid = true;
            s.loopSnapshots[0].loopStart = rate * 2;
            s.loopSnapshots[0].loopEnd = rate * 7;
            out.push_back (std::move (s));
        }
        return out;
    }();
    return set;
}

juce::File benchFolder (const char* what)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (juce::String ("corvanta-bench-") + what + "-" + juce::Uuid().toString());
    folder.createDirectory();
    return folder;
}

void BM_SessionSave (benchmark::State& state)
{
    const auto& set = noteSet();
    const auto folder = benchFolder ("session-save");
    const auto archive = folder.getChildFile ("Piano.corvanta");
    juce::String error;
    const auto unpacked = folder.getChildFile ("unpacked");
    if (! writeSessionArchive (archive, set, juce::var(), error)
        || ! runTool ({ "unzip", "-q", archive.getFullPathName(), "-d", unpacked.getFullPathName() }, folder))
    {
        state.SkipWithError ("save or unzip failed (Info-ZIP unzip and zip are needed)");
        folder.deleteRecursively();
        return;
    }
    syncAndDrop (archive);
    const auto stored = folder.getChildFile ("stored.zip");
    double saveMs = 0.0, zipSyncMs = 0.0;
    for (auto _ : state)
    {
        archive.deleteFile();
        stored.deleteFile();
        auto start = Clock::now();
        const bool saved = writeSessionArchive (archive, set, juce::var(), error);
        const double s = millisecondsSince (start);
        if (! saved)
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        syncAndDrop (archive);
        start = Clock::now();
        if (! runTool ({ "zip", "-0", "-q", "-r", stored.getFullPathName(), "session.json", "audio" }, unpacked))
        {
            state.SkipWithError ("zip -0 failed");
            break;
        }
        const int fd = ::open (stored.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        ::fsync (fd);
        const double z = millisecondsSince (start);
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close (fd);
        saveMs += s;
        zipSyncMs += z;
        state.SetIterationTime (s / 1000.0);
    }
    const auto n = (double) std::max<int64_t> (1, state.iterations());
    state.counters["saveMs"] = saveMs / n;
    state.counters["zip0SyncMs"] = zipSyncMs / n;
    state.counters["ratioToZip0Sync"] = zipSyncMs > 0.0 ? saveMs / zipSyncMs : 0.0;
    state.counters["archiveMB"] = (double) archive.getSize() / 1048576.0;
    folder.deleteRecursively();
}

void BM_SessionOpen (benchmark::State& state)
{
    const auto& set = noteSet();
    const auto folder = benchFolder ("session-open");
    const auto archive = folder.getChildFile ("Piano.corvanta");
    juce::String error;
    if (! writeSessionArchive (archive, set, juce::var(), error))
    {
        state.SkipWithError (error.toRawUTF8());
        folder.deleteRecursively();
        return;
    }
    const auto unpacked = folder.getChildFile ("unpacked");
    double openMs = 0.0, unzipMs = 0.0, unzipDecodeMs = 0.0;
    for (auto _ : state)
    {
        syncAndDrop (archive);
        auto start = Clock::now();
        auto loaded = readSessionArchive (archive, error);
        const double o = millisecondsSince (start);
        if (! loaded.has_value() || loaded->samples.size() != set.size())
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        loaded.reset();

        syncAndDrop (archive);
        unpacked.deleteRecursively();
        start = Clock::now();
        if (! runTool ({ "unzip", "-q", "-o", archive.getFullPathName(), "-d", unpacked.getFullPathName() }, folder))
        {
            state.SkipWithError ("unzip failed");
            break;
        }
        const double u = millisecondsSince (start);
        for (int i = 0; i < (int) set.size(); ++i)
        {
            auto decoded = decodeAudioFile (unpacked.getChildFile ("audio/" + sessionWavName (i)), error, false);
            if (! decoded.has_value())
            {
                state.SkipWithError (error.toRawUTF8());
                break;
            }
            benchmark::DoNotOptimize (decoded->audio.getReadPointer (0));
        }
        const double ud = millisecondsSince (start);
        syncAndDropFolder (unpacked);
        unpacked.deleteRecursively();
        openMs += o;
        unzipMs += u;
        unzipDecodeMs += ud;
        state.SetIterationTime (o / 1000.0);
    }
    const auto n = (double) std::max<int64_t> (1, state.iterations());
    state.counters["openMs"] = openMs / n;
    state.counters["unzipMs"] = unzipMs / n;
    state.counters["unzipDecodeMs"] = unzipDecodeMs / n;
    state.counters["ratioToUnzipDecode"] = unzipDecodeMs > 0.0 ? openMs / unzipDecodeMs : 0.0;
    folder.deleteRecursively();
}

//==================================================================================================
// Through the window.

/** The message loop turned until `done`: the longest turn's wall and CPU time, and the message
    thread's CPU time over all turns. */
struct Turns
{
    double longestWallMs = 0.0, longestCpuMs = 0.0, cpuMs = 0.0;
};

Turns pumpUntil (const std::function<bool()>& done, int maxTurns = 200000)
{
    auto* mm = juce::MessageManager::getInstance();
    Turns turns;
    for (int i = 0; i < maxTurns && ! done(); ++i)
    {
        const benchtools::TurnTimer timer; // CORVANTA_BENCH_LONG_TURNS logs where a long one went
        mm->runDispatchLoopUntil (1);
        const auto turn = timer.finish ("turn");
        turns.cpuMs += turn.cpuMs;
        turns.longestCpuMs = std::max (turns.longestCpuMs, turn.cpuMs);
        turns.longestWallMs = std::max (turns.longestWallMs, turn.wallMs);
    }
    return turns;
}

bool windowIdle (MainComponent& mc) { return ! mc.isBusy() && ! mc.editorJobRunning.load() && ! mc.loopJobs.batchFindActive; }

/** The window with the set of these benchmarks, one for the process. */
LoadedWindow& loadedWindow()
{
    static LoadedWindow window ("corvanta-bench-session-window", std::vector<SampleModel> (noteSet()));
    return window;
}

void BM_SessionWindowSave (benchmark::State& state)
{
    auto& f = loadedWindow();
    auto& mc = *f.mc;
    const auto archive = f.folder.getChildFile ("Window.corvanta");
    std::vector<double> wall;
    Turns worst;
    double cpuMs = 0.0;
    for (auto _ : state)
    {
        archive.deleteFile();
        bool saved = false;
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        mc.saveSessionToFile (archive, [&saved] { saved = true; });
        const double callCpu = threadCpuMs() - cpuStart;
        const double callWall = millisecondsSince (start);
        const auto turns = pumpUntil ([&mc] { return windowIdle (mc); });
        wall.push_back (millisecondsSince (start));
        if (! saved || ! archive.existsAsFile())
        {
            state.SkipWithError (mc.headerHintLabel.getText().toRawUTF8());
            break;
        }
        cpuMs += callCpu + turns.cpuMs;
        worst.longestWallMs = std::max ({ worst.longestWallMs, turns.longestWallMs, callWall });
        worst.longestCpuMs = std::max ({ worst.longestCpuMs, turns.longestCpuMs, callCpu });
        state.SetIterationTime (wall.back() / 1000.0);
        syncAndDrop (archive);
    }
    std::sort (wall.begin(), wall.end());
    state.counters["median_ms"] = wall.empty() ? 0.0 : wall[wall.size() / 2];
    state.counters["message_thread_cpu_ms"] = cpuMs / (double) std::max<int64_t> (1, state.iterations());
    state.counters["longest_turn_ms"] = worst.longestWallMs;
    state.counters["longest_turn_cpu_ms"] = worst.longestCpuMs;
}

void BM_SessionWindowOpen (benchmark::State& state, bool busy)
{
    auto& f = loadedWindow();
    auto& mc = *f.mc;
    const auto archive = f.folder.getChildFile ("Open.corvanta");
    const auto unpacked = f.folder.getChildFile ("unpacked");
    juce::String error;
    if (! writeSessionArchive (archive, noteSet(), juce::var(), error))
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    std::unique_ptr<benchnotes::OwnBatch> ownBatch;
    if (busy)
        ownBatch = std::make_unique<benchnotes::OwnBatch>();
    std::vector<double> landed, built, unzipped, landingKpx;
    std::vector<int> landingPaints;
    Turns worstReading, worstBuilding;
    double cpuMs = 0.0;
    for (auto _ : state)
    {
        syncAndDrop (archive);
        bool answered = false;
        juce::String failure;
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        mc.loadSessionFromFile (archive, [&answered, &failure] (const juce::String& e) { answered = true; failure = e; });
        const double callCpu = threadCpuMs() - cpuStart;
        const double callWall = millisecondsSince (start);
        const auto untilLanded = pumpUntil ([&answered] { return answered; });
        landed.push_back (millisecondsSince (start));
        WindowPaints::log.clear();
        const auto paintsBefore = WindowPaints::paints;
        const auto pixelsBefore = WindowPaints::pixels;
        const auto untilBuilt = pumpUntil ([&mc] { return windowIdle (mc); });
        built.push_back (millisecondsSince (start));
        // What the landing painted, from the read's answer until the window is idle; the paint
        // that follows the last step (when the idle window's last repaint is still pending) too.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        if (std::getenv ("CORVANTA_BENCH_PAINT_LOG") != nullptr)
            for (const auto& p : WindowPaints::log)
                std::fprintf (stderr, "  paint %7.1f ms  %s\n", std::chrono::duration<double, std::milli> (p.first - start).count(),
                              p.second.toString().toRawUTF8());
        WindowPaints::log.clear();
        landingPaints.push_back (WindowPaints::paints - paintsBefore);
        landingKpx.push_back ((double) (WindowPaints::pixels - pixelsBefore) / 1000.0);
        if (failure.isNotEmpty())
        {
            state.SkipWithError (failure.toRawUTF8());
            break;
        }
        cpuMs += callCpu + untilLanded.cpuMs + untilBuilt.cpuMs;
        worstReading.longestWallMs = std::max ({ worstReading.longestWallMs, untilLanded.longestWallMs, callWall });
        worstReading.longestCpuMs = std::max ({ worstReading.longestCpuMs, untilLanded.longestCpuMs, callCpu });
        worstBuilding.longestWallMs = std::max (worstBuilding.longestWallMs, untilBuilt.longestWallMs);
        worstBuilding.longestCpuMs = std::max (worstBuilding.longestCpuMs, untilBuilt.longestCpuMs);
        state.SetIterationTime (landed.back() / 1000.0);

        // The same archive unpacked by `unzip`, from the disk as well.
        syncAndDrop (archive);
        const auto unzipStart = Clock::now();
        if (! runTool ({ "unzip", "-q", "-o", archive.getFullPathName(), "-d", unpacked.getFullPathName() }, f.folder))
        {
            state.SkipWithError ("unzip failed (Info-ZIP unzip is needed)");
            break;
        }
        unzipped.push_back (millisecondsSince (unzipStart));
        syncAndDropFolder (unpacked);
        unpacked.deleteRecursively();
    }
    ownBatch.reset();
    std::sort (landed.begin(), landed.end());
    std::sort (built.begin(), built.end());
    std::sort (unzipped.begin(), unzipped.end());
    const auto median = [] (const std::vector<double>& v) { return v.empty() ? 0.0 : v[v.size() / 2]; };
    state.counters["landed_median_ms"] = median (landed);
    state.counters["cards_built_median_ms"] = median (built);
    state.counters["unzip_median_ms"] = median (unzipped);
    state.counters["landed_over_unzip"] = median (unzipped) > 0.0 ? median (landed) / median (unzipped) : 0.0;
    std::sort (landingPaints.begin(), landingPaints.end());
    std::sort (landingKpx.begin(), landingKpx.end());
    state.counters["landing_paints_median"] = landingPaints.empty() ? 0.0 : landingPaints[landingPaints.size() / 2];
    state.counters["landing_painted_kpx_median"] = median (landingKpx);
    state.counters["message_thread_cpu_ms"] = cpuMs / (double) std::max<int64_t> (1, state.iterations());
    // Until the read has landed (the landing turn, which releases the old cards, included), and
    // while the cards are built after it.
    state.counters["longest_turn_reading_ms"] = worstReading.longestWallMs;
    state.counters["longest_turn_reading_cpu_ms"] = worstReading.longestCpuMs;
    state.counters["longest_turn_building_cards_ms"] = worstBuilding.longestWallMs;
    state.counters["longest_turn_building_cards_cpu_ms"] = worstBuilding.longestCpuMs;
}
} // namespace

BENCHMARK (BM_SessionSave)->Name ("BM_SessionSave/88x10s/48000")->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SessionOpen)->Name ("BM_SessionOpen/88x10s/48000")->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SessionWindowSave)->Name ("BM_SessionWindow/Save/88x10s/48000")->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_SessionWindowOpen, idle, false)->Name ("BM_SessionWindow/Open/88x10s/48000")->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_SessionWindowOpen, busy, true)->Name ("BM_SessionWindow/Open/88x10s/48000/busy")->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
