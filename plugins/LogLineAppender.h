#pragma once

// Appends one whole line to a log file: one write() at the end of the file; when it cannot be
// written whole (a full disk, a file-size limit) the file is cut back to its old length, so a
// reader never sees half a line. Callers serialise appends to one file with their own lock.

#include <juce_core/juce_core.h>

bool appendWholeLineToFile (const juce::File& file, const juce::String& line);
/** The same for `size` bytes of UTF-8 (several lines in one write). */
bool appendWholeLineToFile (const juce::File& file, const char* data, size_t size);
