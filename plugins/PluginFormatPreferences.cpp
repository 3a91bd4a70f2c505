// plugin-format-preferences.xml: the format that loaded last, per lower-cased plugin name.
// Root "PLUGIN_FORMAT_PREFERENCES", one "ENTRY" (name, format) per map entry in order.

#include "plugins/CatalogueXml.h"
#include "plugins/PluginCatalogue.h"

#include <map>

void PluginCatalogue::setPluginFormatPreference (const juce::String& name, const juce::String& format)
{
    const auto key = name.trim().toLowerCase();
    const auto value = format.trim();
    if (key.isEmpty() || value.isEmpty())
        return;
    pluginFormatPreferences.set (key, value);
    savePluginFormatPreferences();
}

juce::String PluginCatalogue::getPluginFormatPreference (const juce::String& name) const
{
    const auto key = name.trim().toLowerCase();
    return key.isEmpty() ? juce::String() : pluginFormatPreferences.getValue (key, {});
}

void PluginCatalogue::savePluginFormatPreferences()
{
    if (pluginFormatPreferencesFile == juce::File())
        return;
    const auto& keys = pluginFormatPreferences.getAllKeys();
    const auto& values = pluginFormatPreferences.getAllValues();
    FlatXmlWriter document ("PLUGIN_FORMAT_PREFERENCES", (size_t) keys.size() * 64);
    for (int i = 0; i < keys.size(); ++i)
    {
        document.beginChild ("ENTRY");
        document.attribute ("name", keys[i].toLowerCase());
        document.attribute ("format", values[i]);
        document.endChild();
    }
    // No more than its reader takes: the entries first in the map's order go first (a plugin
    // then loads in whichever format the chooser lists first).
    const auto left = keepWithinPluginFileLimits (document, LeaveOutOrder::firstEntriesFirst);
    if (left.total() > 0)
        appendHostDiagnosticsLog ("savePluginFormatPreferences: " + juce::String (left.total()) + " entries were left out of "
                                  + pluginFormatPreferencesFile.getFileName() + ", which holds at most "
                                  + juce::String (pluginFileMaxEntries) + " entries and " + juce::String (pluginFileMaxBytes)
                                  + " bytes");
    document.writeAtomically (pluginFormatPreferencesFile);
}

void PluginCatalogue::loadPluginFormatPreferences()
{
    pluginFormatPreferences.clear();
    // Gathered in a map and added in one step: StringPairArray::set searches the whole array.
    std::map<juce::String, juce::String> entries;
    bool isPreferences = false;
    const bool read = readOwnFlatXmlFile (pluginFormatPreferencesFile, [&] (int depth, const FlatXmlElement& element) {
        if (depth == 0)
        {
            isPreferences = element.hasTag ("PLUGIN_FORMAT_PREFERENCES");
            return true;
        }
        if (! isPreferences || ! element.hasTag ("ENTRY"))
            return true;
        auto name = element.getString ("name").trim().toLowerCase();
        auto format = element.getString ("format").trim();
        if (name.isNotEmpty() && format.isNotEmpty())
            entries[std::move (name)] = std::move (format);
        return true;
    });
    if (read)
        pluginFormatPreferences.addMap (entries);
}
