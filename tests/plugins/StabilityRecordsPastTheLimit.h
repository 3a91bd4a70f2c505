#pragma once

// Stability records by the catalogue's own hand, more of them than its file holds: plain ASCII keys
// of one length (the most text a file of a given size can carry, and so the most a read keeps),
// each record with the same state and reason. Saving them writes the largest file the writer
// writes for that key length; the tests and benchmarks of the stability file read it back.

#include "plugins/CatalogueXml.h"
#include "plugins/PluginCatalogue.h"

#include <algorithm>
#include <string>

namespace corvanta::test
{
/** A distinct ASCII key of exactly `bytes` bytes (at least 32): a vendor path padded with folders. */
inline juce::String stabilityKeyOfLength (int index, int bytes)
{
    const auto tail = "Synth " + std::to_string (index) + ".vst3";
    std::string key = "/usr/lib/vst3/";
    while (key.size() + 14 + tail.size() <= (size_t) bytes)
        key += "Vendor Folder/";
    key.append ((size_t) std::max (0, bytes - (int) (key.size() + tail.size())), 'x');
    key += tail;
    return juce::String::fromUTF8 (key.data(), (int) key.size());
}

inline const char* const limitTestState = "warn";
inline const char* const limitTestReason = "history-crash; history-slow-load; sandbox-timeout";

/** How many records of `keyBytes`-byte keys pass both the writer's record and byte limits. */
inline int recordsPastTheStabilityLimit (int keyBytes)
{
    const auto byBytes = (juce::int64) pluginFileMaxBytes / (juce::int64) keyBytes + 2;
    return (int) std::min<juce::int64> (pluginFileMaxEntries + 100, byBytes);
}

/** Stores that many records (oldest first) in the catalogue, unsaved; returns how many. */
inline int storeStabilityRecordsPastTheLimit (PluginCatalogue& catalogue, int keyBytes)
{
    const int count = recordsPastTheStabilityLimit (keyBytes);
    for (int i = 0; i < count; ++i)
        catalogue.setStabilityForKey (stabilityKeyOfLength (i, keyBytes), limitTestState, limitTestReason);
    return count;
}
} // namespace corvanta::test
