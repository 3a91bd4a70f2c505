// The sandbox scan with the real helper over the 34 zam-plugins files, polled every 33 ms like the
// screen's 30 Hz timer: total wall time for the set and the median per candidate (launch to the
// tick that applies its result). Named BM_SandboxScanZam/34.

#include "base/Settings.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/SandboxScan.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// The path starts from the benchmark's own executable, not the working directory: /build/bench/x
// looks for /build/programs/CorvantaPluginScan.
juce::File scanHelperBesideBenchmark()
{
    const auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    return exe.getParentDirectory().getSiblingFile ("programs").getChildFile ("CorvantaPluginScan");
}

void sandboxScanZam (benchmark::State& state)
{
    juce::Array<juce::File> candidates;
    // Not recursive, and folders count as well as files, so a plugin bundle that is a directory is
    // one candidate.
    for (const auto& folder : { juce::File ("/usr/lib/clap"), juce::File ("/usr/lib/vst3") })
        for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "Za*"))
            candidates.add (entry);
    const auto helper = scanHelperBesideBenchmark();
    if (candidates.size() != 34 || ! helper.existsAsFile())
    {
        state.SkipWithError ("needs zam-plugins and the built helper");
        return;
    }

    // createTempFile only picks an unused name, so the folder still has to be made. It becomes the
    // user data folder before any catalogue exists.
    const auto data = juce::File::createTempFile ("corvanta-bench-scan");
    data.createDirectory();
    setUserDataFolderForTesting (data);
    std::vector<double> perCandidate;
    for (auto _ : state)
    {
        PluginCatalogue catalogue;
        catalogue.initPluginDataFiles();
        catalogue.ensureScanFailureListFile();
        SandboxScan scan (catalogue);
        scan.helperExecutable = helper;

        const auto started = std::chrono::steady_clock::now();
        auto launched = started;
        // No launch noted yet; -1 differs from index 0, so the first candidate counts as new.
        int index = -1;
        // A candidate's time runs from the call that launched its helper to the tick that
        // applied its result.
        const auto noteLaunch = [&] {
            if (scan.scanProcess != nullptr && scan.scanNextIndex != index)
            {
                index = scan.scanNextIndex;
                launched = std::chrono::steady_clock::now();
            }
        };
        scan.startSandboxScan (candidates, "Scanning new/updated plugins...");
        noteLaunch();
        while (catalogue.scanRunning)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (33));
            const int before = scan.scanNextIndex;
            scan.pollSandboxScan();
            // Times round up to a tick: a helper done 40 ms after launch is seen at the second
            // poll, about 66 ms. The time is taken before noteLaunch, which may overwrite
            // `launched` with the next candidate's start.
            if (scan.scanNextIndex != before)
                perCandidate.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - launched).count());
            noteLaunch();
        }
        // Covers the scan alone, in seconds; setting up the catalogue came before `started`.
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());
    }
    setUserDataFolderForTesting ({});
    data.deleteRecursively();

    std::sort (perCandidate.begin(), perCandidate.end());
    // For an even count this is the upper middle value: of 34 sorted times, index 17, the 18th
    // smallest.
    state.counters["medianPerCandidateMs"] = perCandidate.empty() ? 0.0 : perCandidate[perCandidate.size() / 2];
    state.counters["maxPerCandidateMs"] = perCandidate.empty() ? 0.0 : perCandidate.back();
    state.counters["candidates"] = (double) candidates.size();
}

const bool registered = [] {
    // UseManualTime makes the library report the SetIterationTime figure; Iterations (1) stops it
    // repeating the scan.
    benchmark::RegisterBenchmark ("BM_SandboxScanZam/34", sandboxScanZam)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
