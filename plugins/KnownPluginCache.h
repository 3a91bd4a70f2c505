#pragma once

// A plugin's description as the catalogue's XML files hold it: the "PLUGIN" element that
// juce::PluginDescription writes for itself, in plugin-cache.xml and, inside each entry, in
// plugin-quarantine-descriptions.xml. Written and read through plugins/CatalogueXml.h, so a name or
// path holding any bytes reads back whole.

#include "plugins/CatalogueXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** A "PLUGIN" element read as juce::PluginDescription::loadFromXml reads it: the same attributes,
    defaults and number parsing. False for any other tag. */
bool readPluginDescription (const FlatXmlElement& element, juce::PluginDescription& description);

/** The description's element as juce::PluginDescription::createXml builds it, attribute for
    attribute, inside the innermost element open in `document`. */
void writePluginDescription (FlatXmlWriter& document, const juce::PluginDescription& description);
