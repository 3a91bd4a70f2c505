#pragma once

// The two host-list files: text lines separated by line feeds, "#" lines are comments.

#include <juce_core/juce_core.h>

/** The trimmed, non-empty, non-comment lines of a list file (nothing when it is not a file). */
juce::StringArray readHostListEntries (const juce::File& file);

/** Creates the folder and appends `lines` (each ending in a line feed) after the file's current
    bytes, through a temporary file. */
bool appendHostListLines (const juce::File& file, const juce::StringArray& lines);
