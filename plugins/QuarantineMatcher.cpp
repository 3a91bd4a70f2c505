#include "plugins/QuarantineMatcher.h"

#include "plugins/PluginTextRules.h"

#include <cstring>

juce::String normalizedQuarantineKey (const juce::String& text)
{
    const auto trimmed = text.trim();
    // A plain absolute path is its own full path: no juce::File needed (the known-plugin list is
    // filtered with this once per type at every start).
    if (isPlainAbsolutePath (trimmed) || ! looksLikePluginPath (trimmed) || ! juce::File::isAbsolutePath (trimmed))
        return trimmed;
    // Only a path that the full-path form changes needs the file system's word; most keys are
    // already in that form, which spares one query per key.
    const juce::File file (trimmed);
    const auto full = file.getFullPathName();
    if (full == trimmed)
        return trimmed;
    return file.exists() ? full : trimmed;
}

QuarantineMatcher::QuarantineMatcher (const juce::StringArray& quarantineEntries)
{
    for (auto& entry : quarantineEntries)
    {
        const auto key = quarantineEntryKey (entry);
        if (isQuarantineNameKey (key))
        {
            nameKeys.insert (key);
            lowerNames.insert (key.substring ((int) std::strlen (quarantineNamePrefix)).trim().toLowerCase());
            continue;
        }
        const auto n = lowerCaseKey (normalizedQuarantineKey (key));
        normalisedPaths.insert (n);
        if (auto f = lastPathComponent (n); f.isNotEmpty())
            fileNames.insert (f);
    }
}

bool QuarantineMatcher::isPathQuarantined (const juce::String& key) const
{
    const auto k = key.trim();
    if (k.isEmpty())
        return false;
    if (isQuarantineNameKey (k))
        return nameKeys.count (k) > 0;

    const auto normalised = normalizedQuarantineKey (k);
    // Every listed path's last component is listed too: a last component that is not listed
    // rules out both matches without lowering the whole path.
    const auto f = lowerCaseKey (lastPathComponent (normalised));
    if (f.isNotEmpty())
        return fileNames.count (f) > 0;
    return normalisedPaths.count (lowerCaseKey (normalised)) > 0;
}

bool QuarantineMatcher::isQuarantined (const juce::PluginDescription& description) const
{
    const auto name = lowerCaseKey (description.name.trim());
    if (name.isNotEmpty() && lowerNames.count (name) > 0)
        return true;

    const auto fileKey = pluginFileKey (description);
    if (fileKey.isNotEmpty() && isPathQuarantined (fileKey))
        return true;
    const auto identifierKey = pluginIdentifierKey (description);
    return identifierKey.isNotEmpty() && isPathQuarantined (identifierKey);
}
