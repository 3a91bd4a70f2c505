#include "plugins/PluginTypeList.h"

#include <algorithm>

juce::String PluginTypeList::duplicateKey (const juce::PluginDescription& type)
{
    // The fields juce::PluginDescription::isDuplicateOf compares, joined by a character neither
    // number can hold.
    juce::String key;
    key.preallocateBytes ((size_t) type.fileOrIdentifier.getNumBytesAsUTF8() + 26);
    key << type.fileOrIdentifier << "\n" << type.deprecatedUid << "\n" << type.uniqueId;
    return key;
}

int PluginTypeList::getNumTypes() const
{
    const juce::ScopedLock sl (lock);
    return (int) reversed.size();
}

juce::Array<juce::PluginDescription> PluginTypeList::getTypes() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<juce::PluginDescription> types;
    types.ensureStorageAllocated ((int) reversed.size());
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
        types.add (*it);
    return types;
}

std::unique_ptr<juce::PluginDescription> PluginTypeList::getTypeForFile (const juce::String& fileOrIdentifier) const
{
    const juce::ScopedLock sl (lock);
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
        if (it->fileOrIdentifier == fileOrIdentifier)
            return std::make_unique<juce::PluginDescription> (*it);
    return {};
}

bool PluginTypeList::addType (const juce::PluginDescription& type)
{
    const juce::ScopedLock sl (lock);
    corvanta::HashedStringKey key (duplicateKey (type));
    const auto found = indexByKey.find (key);
    if (found != indexByKey.end())
    {
        reversed[found->second] = type;
        return false;
    }
    indexByKey.emplace (std::move (key), reversed.size());
    reversed.push_back (type);
    return true;
}

void PluginTypeList::removeType (const juce::PluginDescription& type)
{
    const juce::ScopedLock sl (lock);
    if (indexByKey.find (corvanta::HashedStringKey (duplicateKey (type))) == indexByKey.end())
        return;
    reversed.erase (std::remove_if (reversed.begin(), reversed.end(),
                                    [&type] (const juce::PluginDescription& listed) { return listed.isDuplicateOf (type); }),
                    reversed.end());
    rebuildIndex();
}

juce::Array<juce::PluginDescription> PluginTypeList::removeTypesIf (const std::function<bool (const juce::PluginDescription&)>& shouldRemove)
{
    const juce::ScopedLock sl (lock);
    juce::Array<juce::PluginDescription> removed;
    std::vector<juce::PluginDescription> kept;
    kept.reserve (reversed.size());
    // `reversed` runs last-first: walked from its end, the types come in list order.
    for (auto type = reversed.rbegin(); type != reversed.rend(); ++type)
    {
        if (shouldRemove (*type))
            removed.add (std::move (*type));
        else
            kept.push_back (std::move (*type));
    }
    std::reverse (kept.begin(), kept.end());
    reversed = std::move (kept);
    if (! removed.isEmpty())
        rebuildIndex();
    return removed;
}

void PluginTypeList::clear()
{
    const juce::ScopedLock sl (lock);
    reversed.clear();
    indexByKey.clear();
}

void PluginTypeList::addToBlacklist (const juce::String& fileOrIdentifier)
{
    const juce::ScopedLock sl (lock);
    blacklist.addIfNotAlreadyThere (fileOrIdentifier);
}

void PluginTypeList::rebuildIndex()
{
    indexByKey.clear();
    indexByKey.reserve (reversed.size());
    for (size_t i = 0; i < reversed.size(); ++i)
        indexByKey.emplace (corvanta::HashedStringKey (duplicateKey (reversed[i])), i);
}

std::unique_ptr<juce::XmlElement> PluginTypeList::createXml() const
{
    const juce::ScopedLock sl (lock);
    auto root = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    // Prepending from the last type keeps the list's order without walking the children each time.
    for (auto& type : reversed)
        root->prependChildElement (type.createXml().release());
    for (auto& id : blacklist)
        root->createNewChildElement ("BLACKLISTED")->setAttribute ("id", id);
    return root;
}

void PluginTypeList::recreateFromXml (const juce::XmlElement& xml)
{
    const juce::ScopedLock sl (lock);
    clear();
    blacklist.clear();
    if (! xml.hasTagName ("KNOWNPLUGINS"))
        return;
    for (auto* element : xml.getChildIterator())
    {
        juce::PluginDescription info;
        if (element->hasTagName ("BLACKLISTED"))
            blacklist.add (element->getStringAttribute ("id"));
        else if (info.loadFromXml (*element))
            addType (info);
    }
}

void PluginTypeList::recreateFrom (const std::vector<juce::PluginDescription>& typesInDocumentOrder,
                                   const juce::StringArray& blacklistEntries)
{
    const juce::ScopedLock sl (lock);
    clear();
    blacklist = blacklistEntries;
    reversed.reserve (typesInDocumentOrder.size());
    indexByKey.reserve (typesInDocumentOrder.size());
    for (const auto& type : typesInDocumentOrder)
        addType (type);
}

void PluginTypeList::forEachEntry (const std::function<void (const juce::PluginDescription&)>& visit,
                                   const std::function<void (const juce::String&)>& visitBlacklisted) const
{
    const juce::ScopedLock sl (lock);
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
        visit (*it);
    for (const auto& id : blacklist)
        visitBlacklisted (id);
}
