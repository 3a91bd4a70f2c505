#pragma once

// Shared by the scan, loading and isolated-host tests: a clock the test moves itself, screen hooks
// that also forward a retry to the scan, candidate files that tell the fake helper what to do, and
// the programs built beside the tests.

#include "CatalogueTestSupport.h"

#include "plugins/PluginClock.h"
#include "plugins/SandboxScan.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace corvanta::test
{
inline juce::File fakeScanHelper() { return juce::File (CORVANTA_FAKE_SCAN_HELPER); }
inline juce::File fakeRuntimeHost() { return juce::File (CORVANTA_FAKE_RUNTIME_HOST); }
inline juce::File realScanHelper() { return juce::File (CORVANTA_PLUGINSCAN_HELPER); }
inline juce::File loaderChild() { return juce::File (CORVANTA_PLUGIN_LOADER_CHILD); }
inline juce::File clapFixtureFile (const juce::String& name) { return juce::File (juce::String (CORVANTA_CLAP_FIXTURE_DIR) + "/" + name + ".clap"); }
inline juce::File testSynthBundle()
{
    return juce::File (juce::String (CORVANTA_TEST_BINARY_DIR) + "/tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3");
}

/** Sets an environment variable for child processes started while it lives. */
struct ScopedEnvironmentVariable
{
    ScopedEnvironmentVariable (const char* nameToUse, const juce::String& value) : name (nameToUse)
    {
        if (const char* old = std::getenv (name))
        {
            hadValue = true;
            previous = old;
        }
        setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironmentVariable()
    {
        if (hadValue)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }
    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

    const char* name;
    bool hadValue = false;
    std::string previous;
};

/** Wall-clock milliseconds that only move when the test moves them (or a wait sleeps). A sleep
    advances the clock by its length and yields for a real millisecond, so a waiting loop still
    lets a child process make progress. */
struct ManualClock : PluginClock
{
    std::atomic<juce::int64> now { 1700000000000 };
    std::atomic<bool> realSleeps { true };
    juce::int64 nowMs() override { return now.load(); }
    void sleepMs (int milliseconds) override
    {
        now += milliseconds;
        if (realSleeps)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
};

/** Records the screen calls and forwards the catalogue's "Retry Selected" to the scan. */
struct ScanHooks : RecordingHooks
{
    SandboxScan* scan = nullptr;
    bool skipVisible = false, skipEnabled = false;
    int enablementRefreshes = 0;

    void setSkipButtonState (bool visible, bool enabled) override
    {
        skipVisible = visible;
        skipEnabled = enabled;
    }
    void refreshControlEnablement() override { ++enablementRefreshes; }
    void startSandboxScan (const juce::Array<juce::File>& files, const juce::String& title) override
    {
        RecordingHooks::startSandboxScan (files, title);
        if (scan != nullptr)
            scan->startSandboxScan (files, title);
    }
};

/** Polls `step` (real time, 2 ms apart) until `condition` holds; false after 20 s. */
template <typename Step, typename Condition>
bool pollUntil (Step step, Condition condition, int limitMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        step();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

/** True when no process of that id exists any more (not even a zombie). */
inline bool processIsGone (int pid)
{
    return pid > 0 && ! juce::File ("/proc/" + juce::String (pid)).exists();
}

/** The process ids that a fake helper's log records with `what` ("start" or "end"). */
inline juce::Array<int> loggedPids (const juce::File& log, const juce::String& what)
{
    juce::Array<int> pids;
    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        if (line.startsWith (what + " "))
            pids.add (line.fromFirstOccurrenceOf (" ", false, false).getIntValue());
    return pids;
}
} // namespace corvanta::test
