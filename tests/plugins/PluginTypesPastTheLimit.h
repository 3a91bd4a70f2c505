#pragma once

// Known plugin types by the catalogue's own hand, more of them than plugin-cache.xml holds: plain
// ASCII paths of one length (the most text a file of a given size can carry, and so the most a
// read keeps), every type otherwise alike. Saving them writes the largest cache file the writer
// writes for that path length; the tests and benchmarks of the cache read it back.

#include "StabilityRecordsPastTheLimit.h"

#include <algorithm>

namespace corvanta::test
{
/** The type the catalogue lists as the `index`th one found, at a path of `pathBytes` bytes. */
inline juce::PluginDescription pluginTypeWithPathOfLength (int index, int pathBytes)
{
    juce::PluginDescription d;
    d.name = d.descriptiveName = "Synth " + juce::String (index);
    d.pluginFormatName = "VST3";
    d.category = "Instrument";
    d.manufacturerName = "Maker";
    d.version = "1.0";
    d.fileOrIdentifier = stabilityKeyOfLength (index, pathBytes);
    d.isInstrument = true;
    d.uniqueId = 7;
    d.numOutputChannels = 2;
    d.lastFileModTime = juce::Time (1600000000000);
    return d;
}

/** Adds more types of `pathBytes`-byte paths than the cache file holds (each found after the one
    before, so the last added is first in the list), unsaved; returns how many. Every type's entry
    takes its path and at least 250 bytes more. */
inline int storePluginTypesPastTheLimit (PluginCatalogue& catalogue, int pathBytes)
{
    const auto count = (int) std::min<juce::int64> (pluginFileMaxEntries + 100, pluginFileMaxBytes / (pathBytes + 250) + 2);
    for (int i = 0; i < count; ++i)
        catalogue.knownPluginList.addType (pluginTypeWithPathOfLength (i, pathBytes));
    return count;
}
} // namespace corvanta::test
