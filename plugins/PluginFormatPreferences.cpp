// plugin-format-preferences.xml: the format that loaded last, per lower-cased plugin name.
// Root "PLUGIN_FORMAT_PREFERENCES", one "ENTRY" (name, format) per map entry in order.

#include "plugins/CatalogueXml.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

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
    return key.isEmpty() ? juce::String() : pluginFormatPreferences.get (key);
}

void PluginCatalogue::savePluginFormatPreferences()
{
    if (pluginFormatPreferencesFile == juce::File())
        return;
    const auto& entries = pluginFormatPreferences.getEntries();
    FlatXmlWriter document ("PLUGIN_FORMAT_PREFERENCES", entries.size() * 64);
    for (const auto& entry : entries)
    {
        document.beginChild ("ENTRY");
        document.attribute ("name", lowerCaseKey (entry.key));
        document.attribute ("format", entry.value);
        document.endChild();
    }
    // No more than its reader takes: the names whose format was first learnt longest ago go
    // first (such a plugin then loads in whichever format the chooser lists first).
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
    // In the file's order, the last format of a name winning; kept only once the whole document
    // has read.
    KeyedTextMap preferences;
    bool isPreferences = false;
    const bool read = readOwnFlatXmlFile (pluginFormatPreferencesFile, [&] (int depth, const FlatXmlElement& element) {
        if (depth == 0)
        {
            isPreferences = element.hasTag ("PLUGIN_FORMAT_PREFERENCES");
            return true;
        }
        if (! isPreferences || ! element.hasTag ("ENTRY"))
            return true;
        const auto name = lowerCaseKey (element.getString ("name").trim());
        const auto format = element.getString ("format").trim();
        if (name.isNotEmpty() && format.isNotEmpty())
            preferences.set (name, name, format);
        return true;
    });
    pluginFormatPreferences = read ? std::move (preferences) : KeyedTextMap();
}
