#pragma once

// The main program's own forms of the plugin helper's two jobs, run synchronously inside
// CorvantaApplication::initialise when the command line asks for them. The plugin scanning and
// hosting they need comes with the plugin catalogue; until then both report that no plugin
// format accepted the file, through the same files the real jobs write.

#include <juce_core/juce_core.h>

/** Scans one plugin file into `outputFile` (key=value lines, CRLF). Always returns 0. */
int runPluginScanWorker (const juce::String& pluginPath, const juce::String& outputFile, bool loadPreflight, bool runtimeProbe);

/** Hosts one plugin until the process is terminated; returns only on failure (its code), after
    writing the failure into the state file. */
int runRuntimeHostWorker (const juce::String& pluginFileOrIdentifier, const juce::String& statePath);

/** Writes the runtime-host state file ("status=", optional "reason=", "heartbeatMs="). */
bool writeRuntimeHostState (const juce::File& stateFile, const juce::String& status, const juce::String& reason);

/** Writes lines joined with CRLF to `target` through a temporary file beside it. */
bool writeKeyValueLines (const juce::File& target, const juce::StringArray& lines);
