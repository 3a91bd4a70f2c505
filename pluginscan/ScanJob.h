#pragma once

// The plugin scan job: decides for one plugin file whether it holds an instrument and describes
// it, optionally creating it once (preflight) and preparing it (runtime probe). It runs in the
// helper process, so a plugin that crashes or hangs while it is examined takes only the helper
// down; the caller times the helper out and reports it.
//
// VST3 files are examined with JUCE's VST3 format, CLAP files with the plugin-host library. The
// branch follows the file's extension: ".clap" (any letter case) is CLAP, everything else VST3.
//
// Threads: the job runs on the helper's worker thread. JUCE creates VST3 instances on the message
// thread while the worker waits, so the message loop must run (or the caller is the message
// thread itself); the CLAP probe and the CLAP preflight run on the calling thread.

#include <juce_audio_processors/juce_audio_processors.h>

namespace corvanta
{
/** The scan result as key=value lines, in the fixed order of the result file:
    1. "status=fail", "reason=no-matching-format";
    2. "status=fail", "reason=no-types-found" (CLAP: "detail=" + the library's message);
    3. "status=ok", "instrument=false", "reason=effect-or-non-instrument";
    4. "status=ok", "instrument=true", name, format, manufacturer, category, version, uniqueId,
       deprecatedUid, numInputs, numOutputs, file, preflight [, preflightReason], runtimeProbe
       [, runtimeProbeReason]. */
juce::StringArray scanPluginFile (const juce::String& path, bool loadPreflight, bool runtimeProbe);

/** The same detection for the runtime host: fills `result` with the instrument's description, or
    returns false with `reason` "no-matching-format", "no-types-found" or
    "effect-or-non-instrument". `formats` is the caller's (the runtime host's holds only JUCE's
    VST3 format); CLAP files are probed through the plugin-host library either way. */
bool findInstrumentDescription (const juce::String& path, juce::AudioPluginFormatManager& formats,
                                juce::PluginDescription& result, juce::String& reason);

/** The first type whose category, name and descriptive name read like an instrument ("instrument",
    "synth", "sampler", "rompler", "generator"), skipping types marked as effects ("audio effect",
    "|fx", "fx|") unless they also say "instrument" or "synth"; null when none does. */
const juce::PluginDescription* pickInstrumentByKeywords (const juce::OwnedArray<juce::PluginDescription>& types);

/** The scan job as a program runs it: scans and writes the result file (relative paths from the
    working folder). Always 0, whether or not the write succeeded. */
int runScanJob (const juce::String& pluginPath, const juce::String& outputFile, bool loadPreflight, bool runtimeProbe);
} // namespace corvanta
