#pragma once

// The fixed lists and facts behind PluginCatalogue::computePluginLoadPolicy.

#include <juce_audio_processors/juce_audio_processors.h>

/** Bytes of a plugin file, or of every file below a bundle folder (sizes above 0 only); 0 for an
    empty path, a missing path, an unreadable size or a folder that is not a plugin bundle. */
juce::int64 pluginBundleSizeBytes (const juce::String& path);
/** 0 "low", 1 "medium", 2 "high", anything else "medium". */
juce::String pluginRiskName (int risk);
bool matchesRolandProductList (const juce::String& lowerText);
bool isHeavySampleLibraryVendor (const juce::String& manufacturer);
bool looksCopyProtected (const juce::PluginDescription& description);
bool isSimpleEmbedQuirkPlugin (const juce::PluginDescription& description);
bool isRolandProductPlugin (const juce::PluginDescription& description);
