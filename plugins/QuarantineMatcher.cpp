#include "plugins/QuarantineMatcher.h"

#include "plugins/PluginTextRules.h"

#include <cstring>

juce::String normalizedQuarantineKey (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (looksLikePluginPath (trimmed) && juce::File::isAbsolutePath (trimmed) && juce::File (trimmed).exists())
        return juce::File (trimmed).getFullPathName();
    return trimmed;
}

QuarantineMatcher::QuarantineMatcher (const juce::StringArray& quarantineEntries)
{
    for (auto& entry : quarantineEntries)
    {
        const auto key = quarantineEntryKey (entry);
        if (isQuarantineNameKey (key))
        {
            nameKeys.add (key);
            lowerNames.add (key.substring ((int) std::strlen (quarantineNamePrefix)).trim().toLowerCase());
            continue;
        }
        const auto n = normalizedQuarantineKey (key).toLowerCase();
        pathKeys.push_back ({ n, lastPathComponent (n) });
    }
}

bool QuarantineMatcher::isPathQuarantined (const juce::String& key) const
{
    const auto k = key.trim();
    if (k.isEmpty())
        return false;
    if (isQuarantineNameKey (k))
        return nameKeys.contains (k);

    const auto n = normalizedQuarantineKey (k).toLowerCase();
    const auto f = lastPathComponent (n);
    for (auto& p : pathKeys)
        if (p.normalised == n || (p.fileName.isNotEmpty() && p.fileName == f))
            return true;
    return false;
}

bool QuarantineMatcher::isQuarantined (const juce::PluginDescription& description) const
{
    const auto name = description.name.trim().toLowerCase();
    if (name.isNotEmpty() && lowerNames.contains (name))
        return true;

    const auto fileKey = pluginFileKey (description);
    if (fileKey.isNotEmpty() && isPathQuarantined (fileKey))
        return true;
    const auto identifierKey = pluginIdentifierKey (description);
    return identifierKey.isNotEmpty() && isPathQuarantined (identifierKey);
}
