#pragma once

// The quarantine test with the entries' keys prepared once. Normalising a path-like key asks the
// file system whether it exists, so testing every known plugin against every entry afresh costs
// one file-system query per pair; the chooser refreshes at every keystroke of its search.

#include "base/KeyedStringHash.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <unordered_set>

/** A path-like, absolute, existing key becomes the file's full path; any other key is trimmed. */
juce::String normalizedQuarantineKey (const juce::String& text);

class QuarantineMatcher
{
public:
    explicit QuarantineMatcher (const juce::StringArray& quarantineEntries);

    /** A name entry for the description's name (ignoring case), or a path entry for its file key
        or identifier key (same normalised path, or same last path component, ignoring case). */
    bool isQuarantined (const juce::PluginDescription& description) const;
    bool isPathQuarantined (const juce::String& key) const;

private:
    // Keyed: a list of near-identical paths must not crowd into one bucket.
    using Set = std::unordered_set<juce::String, corvanta::KeyedStringHash>;

    Set nameKeys;        // whole keys of name entries, as stored
    Set lowerNames;      // the names of name entries, trimmed, lower case
    Set normalisedPaths; // path entries, normalised, lower case
    Set fileNames;       // their last path components (non-empty ones)
};
