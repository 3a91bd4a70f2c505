#pragma once

// The sandbox scan: vets plugin files one at a time, each in its own helper process
// (CorvantaPluginScan --scan-plugin ... --scan-output ...), so a plugin that crashes takes only the
// helper down and one that hangs is killed after 15000 ms. The screen's 30 Hz timer drives it with
// pollSandboxScan; every outcome lands in the catalogue's known-plugin list, stability records and,
// for retries, the quarantine. Nothing is quarantined automatically: a file that could not be vetted
// is still listed, with stability "warn", so that the user can try it or hide it.
//
// Threads: message thread only. The helper's output streams are never read.

#include "plugins/PluginCatalogue.h"
#include "plugins/HelperProcess.h"
#include "plugins/PluginClock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** What the main program reads of a scan result text: a line is split at its first "=", key and
    value trimmed; `instrument` is true only for exactly "true". */
struct ScanResultFields
{
    juce::String status, reason, name, format, manufacturer, category, version, preflight, preflightReason;
    bool instrument = false;
    int uniqueId = 0, deprecatedUid = 0, numInputs = 0, numOutputs = 0;
};
ScanResultFields parseScanResultText (const juce::String& text);

/** The reason code a failed scan is listed with. */
juce::String normalizeScanFailureReason (const juce::String& reason);
/** True when every tag of the reason is one that a scan or a recovery writes by itself. */
bool isKnownScanReason (const juce::String& reason);
/** The description a file gets when it is listed without a usable scan result. */
juce::PluginDescription permissivePluginDescription (const juce::String& path);

class SandboxScan
{
public:
    static constexpr int helperLimitMs = 15000;
    static constexpr int labelRefreshMs = 250;

    SandboxScan (PluginCatalogue& catalogue, PluginScreenHooks* hooks = nullptr, PluginClock& clock = PluginClock::system());
    ~SandboxScan();

    void scanForNewPlugins();
    void retryQuarantinedPlugins();
    void startSandboxScan (const juce::Array<juce::File>& candidates, const juce::String& title);
    bool launchNextSandboxScan();
    void pollSandboxScan();
    void skipSandboxScanCandidate();
    void applyScanResult (int exitCode, const juce::String& resultText, const juce::String& candidate);
    void addPluginPermissively (const juce::String& candidate, const juce::String& reason);
    void finishSandboxScan();

    bool isRunning() const { return catalogue.scanRunning; }
    /** A helper process exists and has not ended. */
    bool helperIsRunning() const;

    /** The helper program; by default findPluginScanHelper of this program's own file. */
    juce::File helperExecutable;

    PluginCatalogue& catalogue;
    bool scanRetryMode = false;
    juce::Array<juce::File> scanCandidates;
    int scanNextIndex = 0;
    int scanTotal = 0;
    juce::String scanCurrentCandidate;
    juce::File scanResultFile;
    std::unique_ptr<HelperProcessGroup> scanProcess;
    juce::int64 scanLaunchTimeMs = 0;
    juce::int64 scanLabelTimeMs = 0;

private:
    void setStatus (const juce::String& text);
    void leaveQuarantine (const juce::String& candidate);
    void endCurrentHelper();
    juce::String currentFileName() const;

    PluginScreenHooks defaultHooks;
    PluginScreenHooks* hooks;
    PluginClock& clock;

    JUCE_DECLARE_NON_COPYABLE (SandboxScan)
};
