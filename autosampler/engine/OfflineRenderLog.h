#pragma once

// The plain-text log of the last autosampling job, `Corvanta-offline-render.log` in the data
// folder's `Logs` (or the file CORVANTA_OFFLINE_LOG names). Written only by the job's worker
// (one job at a time), so no lock. A line that cannot be written goes to standard error.

#include <juce_core/juce_core.h>

#include <functional>

/** The log path, computed again for every line. */
juce::File offlineRenderLogPath();

/** Appends "time | text" with a CR LF line end. */
void appendOfflineRenderLog (const juce::String& text);

/** Once per job: the legacy Desktop clean-up, then the log replaced by its two header lines. */
void startOfflineRenderLogSession();

/** The three-way write of the job's "offlineRender:" lines: the offline log, the host diagnostics log
    (the caller's writer) and an installed juce::Logger. */
void logOfflineRender (const juce::String& text, const std::function<void (const juce::String&)>& hostDiagnostics);

/** "%Y-%m-%d %H:%M:%S" in local time. */
juce::String offlineRenderLogTimeStamp();
