#pragma once

// The catalogue's list of known plugin types. It keeps the order, the duplicate rule and the XML
// layout of juce::KnownPluginList (a new type goes in front; a type with the same file or identifier
// and ids replaces the listed one in place; "KNOWNPLUGINS" with one "PLUGIN" per type, then
// "BLACKLISTED"), but finds duplicates through a hash index, so a cache of many thousands of plugins
// loads in time linear in its size instead of comparing every type with all earlier ones.

#include "base/KeyedStringHash.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class PluginTypeList
{
public:
    int getNumTypes() const;
    /** The types in list order (the type added last comes first). */
    juce::Array<juce::PluginDescription> getTypes() const;
    /** A copy of the first listed type whose file or identifier is `fileOrIdentifier`. */
    std::unique_ptr<juce::PluginDescription> getTypeForFile (const juce::String& fileOrIdentifier) const;

    /** Puts `type` in front; a duplicate replaces the listed type in place and returns false. */
    bool addType (const juce::PluginDescription& type);
    /** Removes every listed duplicate of `type`. */
    void removeType (const juce::PluginDescription& type);
    /** Removes every type `shouldRemove` picks, in one pass over the list with one rebuild of the
        index (removing types one by one would rebuild it for each). `shouldRemove` sees the types
        in list order, as forEachEntry does. Returns the removed types in list order. */
    juce::Array<juce::PluginDescription> removeTypesIf (const std::function<bool (const juce::PluginDescription&)>& shouldRemove);
    void clear();

    void addToBlacklist (const juce::String& fileOrIdentifier);
    const juce::StringArray& getBlacklistedFiles() const { return blacklist; }

    std::unique_ptr<juce::XmlElement> createXml() const;
    /** Replaces the list with the types and blacklist of `xml`, as the JUCE list would read them. */
    void recreateFromXml (const juce::XmlElement& xml);
    /** Replaces the list as recreateFromXml does, from types and blacklist entries already read,
        in the order the document holds them (each type is added in turn, so the list ends up
        last-first as JUCE's reader leaves it). */
    void recreateFrom (const std::vector<juce::PluginDescription>& typesInDocumentOrder, const juce::StringArray& blacklistEntries);
    /** Calls `visit` with every type in list order, then `visitBlacklisted` with every blacklist
        entry, under the list's lock and without copying the list. */
    void forEachEntry (const std::function<void (const juce::PluginDescription&)>& visit,
                       const std::function<void (const juce::String&)>& visitBlacklisted) const;

private:
    static juce::String duplicateKey (const juce::PluginDescription& type);
    void rebuildIndex();

    juce::CriticalSection lock;
    // Stored last-first, so putting a type in front is an append.
    std::vector<juce::PluginDescription> reversed;
    // Duplicate key -> position in `reversed`; keyed, so no cache can crowd its keys into one bucket.
    std::unordered_map<corvanta::HashedStringKey, size_t, corvanta::HashedStringKey::Hash> indexByKey;
    juce::StringArray blacklist;
};
