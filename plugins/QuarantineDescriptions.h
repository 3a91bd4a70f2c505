#pragma once

// plugin-quarantine-descriptions.xml: the full description of every quarantined plugin, so that a
// restore can put it back without a rescan. Root "QUARANTINED_PLUGINS", one "PLUGIN_DESC" per key
// with "file" = key and the description's own "PLUGIN" element inside. Entries are removed only
// when the file would pass the plugin files' limits, the oldest first.

#include <juce_audio_processors/juce_audio_processors.h>

/** Appends the description under `key` unless the file already holds that key (ignoring case). */
void addQuarantinedDescription (const juce::File& file, const juce::String& key, const juce::PluginDescription& description);

/** The first stored description of `key` (ignoring case) that loads; false when none. */
bool readQuarantinedDescription (const juce::File& file, const juce::String& key, juce::PluginDescription& result);
