#pragma once

// plugin-quarantine-descriptions.xml: the full description of every quarantined plugin, so that a
// restore can put it back without a rescan. Root "QUARANTINED_PLUGINS", one "PLUGIN_DESC" per key
// with "file" = key and the description's own "PLUGIN" element inside. Entries are removed only
// when the file would pass the plugin files' limits, the oldest first.

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** A quarantined plugin's key and its description. */
struct QuarantinedDescription
{
    juce::String key;
    juce::PluginDescription description;
};

/** Appends each description under its key unless the file (or an earlier one of `entries`) already
    holds that key (ignoring case); the file is read and written once. */
void addQuarantinedDescriptions (const juce::File& file, const std::vector<QuarantinedDescription>& entries);

/** The first stored description of `key` (ignoring case) that loads; false when none. */
bool readQuarantinedDescription (const juce::File& file, const juce::String& key, juce::PluginDescription& result);
