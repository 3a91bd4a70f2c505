#include "plugins/QuarantineDescriptions.h"
#include "plugins/KnownPluginCache.h"

void addQuarantinedDescription (const juce::File& file, const juce::String& key, const juce::PluginDescription& description)
{
    if (file == juce::File())
        return;
    auto root = readXmlDocument (file);
    if (root == nullptr || ! root->hasTagName ("QUARANTINED_PLUGINS"))
        root = std::make_unique<juce::XmlElement> ("QUARANTINED_PLUGINS");

    const auto lowerKey = key.toLowerCase();
    for (auto* child : root->getChildIterator())
        if (child->getStringAttribute ("file").toLowerCase() == lowerKey)
            return;

    auto* entry = root->createNewChildElement ("PLUGIN_DESC");
    entry->setAttribute ("file", key);
    entry->addChildElement (description.createXml().release());
    writeXmlDocumentAtomically (file, *root);
}

bool readQuarantinedDescription (const juce::File& file, const juce::String& key, juce::PluginDescription& result)
{
    auto root = readXmlDocument (file);
    if (root == nullptr)
        return false;

    const auto lowerKey = key.trim().toLowerCase();
    for (auto* child : root->getChildWithTagNameIterator ("PLUGIN_DESC"))
    {
        if (child->getStringAttribute ("file").toLowerCase() != lowerKey)
            continue;
        if (auto* plugin = child->getChildByName ("PLUGIN"))
        {
            juce::PluginDescription description;
            if (description.loadFromXml (*plugin))
            {
                result = description;
                return true;
            }
        }
    }
    return false;
}
