#pragma once

// Plugin paths for the catalogue's hostile files and benchmarks: distinct, differing in a handful
// of characters, and all mapped to one value by juce::String::hash ("a\u00c6" and "ba" weigh the
// same in its polynomial, 101 * 'a' + 0xC6 == 101 * 'b' + 'a'). An index keyed by that hash puts
// them all in one bucket; real caches have the same shape (one vendor folder, numbered files).

#include <juce_core/juce_core.h>

namespace corvanta::test
{
inline juce::StringArray nearIdenticalPluginPaths (int count)
{
    juce::StringArray paths;
    paths.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
    {
        juce::String path = "/usr/lib/vst3/Vendor/";
        for (int bit = 0; bit < 17; ++bit)
            path += (i >> bit) & 1 ? juce::String ("ba") : juce::String::fromUTF8 ("a\xc3\x86");
        paths.add (path + ".vst3");
    }
    return paths;
}
} // namespace corvanta::test
