#pragma once

// The plugin helper's two jobs as the application core reaches them: the main program accepts the
// helper's command line and runs the same jobs itself when the helper program is missing.
//
// The jobs live in pluginscan/, which builds on base/ (it writes its files through
// writeKeyValueLines). So that base/ never links upwards, each program registers the jobs once
// at start-up (registerPluginHelperJobs); without a registration the seams report that no
// plugin format accepted the file, through the same files the real jobs write.
//
// Threads: the seams run on the worker thread that startWorkerJob starts; the message loop keeps
// running meanwhile, since JUCE creates plugin instances on the message thread on the worker's
// behalf.

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <thread>

/** A scan job: scans `pluginPath` into the result file `outputFile`; returns the exit code (0). */
using PluginScanJob = int (*) (const juce::String& pluginPath, const juce::String& outputFile, bool loadPreflight,
                               bool runtimeProbe);
/** A runtime-host job: returns only when the host cannot start (its exit code). */
using RuntimeHostJob = int (*) (const juce::String& pluginPath, const juce::String& statePath,
                                const juce::String& commandPath);

/** Called once by a program before its application starts. */
void registerPluginHelperJobs (PluginScanJob scanJob, RuntimeHostJob runtimeHostJob);

/** Scans one plugin file into `outputFile` (key=value lines, CRLF). Always returns 0. */
int runPluginScanWorker (const juce::String& pluginPath, const juce::String& outputFile, bool loadPreflight, bool runtimeProbe);

/** Hosts one plugin until the process is terminated; returns only on failure (its code), after
    writing the failure into the state file. The main program's host reads no command file. */
int runRuntimeHostWorker (const juce::String& pluginFileOrIdentifier, const juce::String& statePath);

/** Writes the runtime-host state file ("status=", optional "reason=", "heartbeatMs="). */
bool writeRuntimeHostState (const juce::File& stateFile, const juce::String& status, const juce::String& reason);

/** Writes lines joined with CRLF (none after the last) to `target` through the checked atomic
    writer. Each line is written as corvanta::storedText stores it, so a value holding any bytes
    (a plugin name in Latin-1, a path, an error text with a line break) stays in its line and
    readers take it back whole through corvanta::textFromStored; '=' stays. The file holds no more
    than its readers take (corvanta::helperFileMaxBytes): while it would, the longest line is cut
    at a character, a plugin name of many kilobytes being no name anyone reads to its end. */
bool writeKeyValueLines (const juce::File& target, const juce::StringArray& lines);

/** Runs `job` on a thread of its own and posts its result with postExitCodeAndQuit. The caller
    owns the thread and detaches it at shutdown (a quit from outside may come first). */
std::unique_ptr<std::thread> startWorkerJob (std::function<int()> job);

/** Posts to the message thread: sets the running application's return value and quits (nothing
    when no application runs). */
void postExitCodeAndQuit (int exitCode);

/** A worker-mode process ends with the process that started it: the system sends it SIGTERM when
    its parent ends (remembering the parent for parentProcessHasEnded). When the parent is already
    gone, the process ends at once. */
void endWithParentProcess();

/** True once the parent seen by endWithParentProcess has ended (always false before that call). */
bool parentProcessHasEnded();
