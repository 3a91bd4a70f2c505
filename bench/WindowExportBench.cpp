// "Export ZIP" in the window, against what the machine does with the same bytes (run under a
// display: xvfb-run, and with own-shm where a JACK server may be reached).
//
// BM_WindowExportZip/<target>/88x10s/48000[/busy]: the main window shown on the display with the 88
// notes of 10 s as an import leaves them (each sample owning its audio, every card built), the
// target picked in the export strip as the user picks it (its default format and settings; Export
// Peak on), then the export as the save dialog's answer starts it, until the window has painted its
// result. Beside it, in the same iteration, Info-ZIP's `zip -0` storing the very files that export
// wrote (unpacked once beforehand, read from the page cache as the export reads its audio from
// memory) followed by a sync of its archive, as the export syncs its own. Counters:
//   export_ms, zip0_sync_ms      medians of the two;
//   ratio_to_zip0_sync           their ratio (export over zip -0 + sync);
//   message_thread_cpu_ms        the message thread's CPU time in the export (median): the export
//                                runs on a worker, the window's loop turns meanwhile;
//   worst_turn_ms, worst_turn_cpu_ms, worst_turn_seen_cpu_ms  the longest message-loop turn from
//                                the choice to the end (wall, the message thread's CPU in it, and
//                                that CPU less what the thread was not seen running);
//   peak_added_mb                resident memory the export added at its peak over what the window
//                                held before it (VmHWM);
//   zip_mb                       the archive's size.
// /busy runs the same while the program's own batch keeps every core busy.

#include "BenchNoteSet.h"
#include "BenchProcStatus.h"
#include "BenchTurns.h"
#include "BenchWindowTools.h"
#include "export/ExportSettings.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace benchtools;
using namespace benchnotes;

void syncFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

/** The window with the imported set, one for the process. */
LoadedWindow& exportWindow()
{
    static LoadedWindow window ("corvanta-bench-window-export", importedNoteSet());
    return window;
}

void BM_WindowExportZip (benchmark::State& state, int target, bool busy)
{
    auto& w = exportWindow();
    auto& mc = *w.mc;
    auto* mm = juce::MessageManager::getInstance();
    mc.exportTargetCombo.setSelectedId (target, juce::sendNotificationSync);
    mm->runDispatchLoopUntil (50);

    const auto folder = w.folder.getChildFile ("export-" + juce::String (target));
    folder.createDirectory();
    const auto exported = folder.getChildFile ("Piano.zip");
    const auto unpacked = folder.getChildFile ("unpacked");
    mc.runZipExport (exported);
    pumpUntilSettled (mc);
    if (! exported.existsAsFile()
        || ! runTool ({ "unzip", "-q", "-o", exported.getFullPathName(), "-d", unpacked.getFullPathName() }, folder))
    {
        state.SkipWithError ("export or unzip failed (Info-ZIP unzip and zip are needed)");
        return;
    }
    juce::StringArray top;
    for (const auto& f : unpacked.findChildFiles (juce::File::findFilesAndDirectories, false))
        top.add (f.getFileName());
    const auto stored = folder.getChildFile ("stored.zip");

    std::unique_ptr<OwnBatch> ownBatch;
    if (busy)
        ownBatch = std::make_unique<OwnBatch>();
    std::vector<double> exportMs, zipMs, cpuMs, paints, paintedKpx;
    LongestTurn worstTurn;
    const UnseenCpu unseen;
    double peakMb = 0.0;
    for (auto _ : state)
    {
        exported.deleteFile();
        stored.deleteFile();
        pumpUntilSettled (mc);
        mm->runDispatchLoopUntil (20);
        const long before = corvanta::bench::procStatusKb ("VmRSS");
        corvanta::bench::resetPeakRss();
        auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        const auto paintsBefore = WindowPaints::paints;
        const auto pixelsBefore = WindowPaints::pixels;
        {
            const TurnTimer turn; // the choice's own turn: the export's start
            mc.runZipExport (exported);
            worstTurn.add (turn.finish ("export start"));
        }
        // Until the window has painted what the export left: the overlay gone, the toast shown.
        worstTurn.add (pumpUntilIdle (mc));
        pumpUntilSettled (mc);
        if (auto* peer = mc.getPeer())
            peer->performAnyPendingRepaintsNow();
        const double e = millisecondsSince (start);
        cpuMs.push_back (threadCpuMs() - cpuStart);
        paints.push_back (WindowPaints::paints - paintsBefore);
        paintedKpx.push_back ((double) (WindowPaints::pixels - pixelsBefore) / 1000.0);
        peakMb = std::max (peakMb, (double) (corvanta::bench::procStatusKb ("VmHWM") - before) / 1024.0);
        if (! exported.existsAsFile())
        {
            state.SkipWithError (mc.headerHintLabel.getText().toRawUTF8());
            break;
        }
        start = Clock::now();
        juce::StringArray zip { "zip", "-0", "-q", "-r", stored.getFullPathName() };
        zip.addArray (top);
        if (! runTool (zip, unpacked))
        {
            state.SkipWithError ("zip -0 failed");
            break;
        }
        syncFile (stored);
        zipMs.push_back (millisecondsSince (start));
        exportMs.push_back (e);
        state.SetIterationTime (e / 1000.0);
    }
    ownBatch.reset();
    state.counters["export_ms"] = median (exportMs);
    state.counters["zip0_sync_ms"] = median (zipMs);
    state.counters["ratio_to_zip0_sync"] = median (zipMs) > 0.0 ? median (exportMs) / median (zipMs) : 0.0;
    state.counters["message_thread_cpu_ms"] = median (cpuMs);
    // What the window painted for an export, from the choice to the settled window.
    state.counters["paints_median"] = median (paints);
    state.counters["painted_kpx_median"] = median (paintedKpx);
    state.counters["worst_turn_ms"] = worstTurn.wallMs;
    state.counters["worst_turn_cpu_ms"] = worstTurn.cpuMs;
    state.counters["worst_turn_seen_cpu_ms"] = worstTurn.seenCpuMs;
    state.counters["peak_added_mb"] = peakMb;
    state.counters["decoded_mb"] = decodedMb();
    state.counters["zip_mb"] = (double) exported.getSize() / 1048576.0;
    folder.deleteRecursively();
}

const bool registered = [] {
    const std::pair<int, const char*> targets[] = { { exportTargetWav, "wav" }, { exportTargetTonverkPlus, "tonverkplus" } };
    for (const auto& [target, name] : targets)
        for (const bool busy : { false, true })
            benchmark::RegisterBenchmark ((juce::String ("BM_WindowExportZip/") + name + "/88x10s/48000" + (busy ? "/busy" : "")).toRawUTF8(),
                                          [target = target, busy] (benchmark::State& state) { BM_WindowExportZip (state, target, busy); })
                ->UseManualTime()
                ->Iterations (5)
                ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
