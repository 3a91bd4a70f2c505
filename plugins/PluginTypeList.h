#pragma once

// The catalogue's list of known plugin types. It keeps the order, the duplicate rule and the XML
// layout of juce::KnownPluginList (a new type goes in front; a type with the same file or identifier
// and ids replaces the listed one in place; "KNOWNPLUGINS" with one "PLUGIN" per type, then
// "BLACKLISTED"), but finds duplicates through a hash index, so a cache of many thousands of plugins
// loads in time linear in its size instead of comparing every type with all earlier ones.

#include "plugins/FlatHashIndex.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <functional>
#include <memory>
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
        last-first as JUCE's reader leaves it). The types become the list's own storage. */
    void recreateFrom (std::deque<juce::PluginDescription>&& typesInDocumentOrder, juce::StringArray&& blacklistEntries);
    /** Calls `visit` with every type in list order, then `visitBlacklisted` with every blacklist
        entry, under the list's lock and without copying the list. */
    void forEachEntry (const std::function<void (const juce::PluginDescription&)>& visit,
                       const std::function<void (const juce::String&)>& visitBlacklisted) const;

private:
    /** A keyed hash of what juce::PluginDescription::isDuplicateOf compares. */
    static uint64_t duplicateHash (const juce::PluginDescription& type) noexcept;
    /** The place in `reversed` of the listed duplicate of `type`; FlatHashIndex::noEntry if none. */
    uint32_t findDuplicate (const juce::PluginDescription& type, uint64_t hash) const;
    void rebuildIndex();

    juce::CriticalSection lock;
    // Stored last-first, so putting a type in front is an append; a deque, so a list of many
    // thousands grows without a second copy of itself.
    std::deque<juce::PluginDescription> reversed;
    // Duplicate hash -> place in `reversed`; keyed, so no cache can crowd its types into one run of
    // slots, and holding no text, so a type's path is kept once.
    FlatHashIndex index;
    juce::StringArray blacklist;
};
