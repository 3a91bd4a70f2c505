#pragma once

// plugin-scan-failures.txt: plugin paths whose earlier scans failed, one per line, optionally
// followed by "|" and further text; a path that holds "|" stands in its field form
// (corvanta::storedField). Candidates named here are scanned last. The program only ever removes
// entries.

#include <juce_core/juce_core.h>

/** The lines of a text file split on any line end, trimmed, empty ones dropped, each taken back
    from its stored form (corvanta::readOwnTextLines), within the plugin files' limits
    (pluginLineFileLimits); nothing for a missing file or a folder. A line that is not UTF-8 is
    left out alone, noted and counted in `linesLeftOut`. The catalogue's line files are all read
    this way, and written through pluginLineFileText. */
juce::StringArray readTrimmedLines (const juce::File& file, int* linesLeftOut = nullptr);

/** Every entry of the failure list (readTrimmedLines). */
juce::StringArray readScanFailureList (const juce::File& listFile);

/** The path of an entry: the text before the first "|", trimmed, read back from its field form. */
juce::String scanFailurePath (const juce::String& entry);
/** The key of an entry: its path, lower-cased. */
juce::String scanFailureKey (const juce::String& entry);

/** Drops every entry of `candidatePath` and rewrites the list (also when nothing was dropped,
    creating it empty when missing), CRLF between entries. A failed write is ignored. */
void removeScanFailure (const juce::File& listFile, const juce::String& candidatePath);
