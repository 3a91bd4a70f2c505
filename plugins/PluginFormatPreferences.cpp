// plugin-format-preferences.xml: the format that loaded last, per lower-cased plugin name.
// Root "PLUGIN_FORMAT_PREFERENCES", one "ENTRY" (name, format) per map entry in order.

#include "plugins/KnownPluginCache.h"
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
    juce::XmlElement root ("PLUGIN_FORMAT_PREFERENCES");
    const auto& keys = pluginFormatPreferences.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
    {
        auto* entry = root.createNewChildElement ("ENTRY");
        entry->setAttribute ("name", keys[i].toLowerCase());
        entry->setAttribute ("format", pluginFormatPreferences.getAllValues()[i]);
    }
    writeXmlDocumentAtomically (pluginFormatPreferencesFile, root);
}

void PluginCatalogue::loadPluginFormatPreferences()
{
    pluginFormatPreferences.clear();
    auto root = readXmlDocument (pluginFormatPreferencesFile);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("PLUGIN_FORMAT_PREFERENCES"))
        return;
    // Gathered in a map and added in one step: StringPairArray::set searches the whole array.
    std::map<juce::String, juce::String> entries;
    for (auto* child : root->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("ENTRY"))
            continue;
        const auto name = child->getStringAttribute ("name").trim().toLowerCase();
        const auto format = child->getStringAttribute ("format").trim();
        if (name.isNotEmpty() && format.isNotEmpty())
            entries[name] = format;
    }
    pluginFormatPreferences.addMap (entries);
}
