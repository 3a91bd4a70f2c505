#pragma once

// One of the two stability maps (key -> state word, key -> reason): keys compare without case and
// keep the order in which they were first set, and the first spelling of a key stays. A hash index
// over the lower-cased keys (keyed, so near-identical plugin paths do not share a bucket) makes a
// lookup or a set constant time: the stability file can hold a hundred thousand keys, and
// juce::StringPairArray searches all of them on every lookup.

#include "base/KeyedStringHash.h"
#include "plugins/PluginTextRules.h"

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <vector>

class StabilityRecordMap
{
public:
    struct Entry
    {
        juce::String key, value;
    };

    int size() const noexcept { return (int) entries.size(); }
    bool isEmpty() const noexcept { return entries.empty(); }
    /** The entries in the order their keys were first set. */
    const std::vector<Entry>& getEntries() const noexcept { return entries; }

    bool contains (const juce::String& key) const { return indexByLowerKey.find (corvanta::HashedStringKey (lowerCaseKey (key))) != indexByLowerKey.end(); }

    /** The value under `key` (any case); empty when none. */
    juce::String get (const juce::String& key) const
    {
        const auto found = indexByLowerKey.find (corvanta::HashedStringKey (lowerCaseKey (key)));
        return found != indexByLowerKey.end() ? entries[found->second].value : juce::String();
    }

    /** Replaces the value of a key that is there (keeping its spelling and place), else appends. */
    void set (const juce::String& key, const juce::String& value) { set (key, lowerCaseKey (key), value); }

    /** The same with the key's lowerCaseKey already at hand (both maps are filled per key). */
    void set (const juce::String& key, const juce::String& lowerKey, const juce::String& value)
    {
        const auto [found, added] = indexByLowerKey.emplace (corvanta::HashedStringKey (lowerKey), entries.size());
        if (added)
            entries.push_back ({ key, value });
        else
            entries[found->second].value = value;
    }

    void reserve (size_t count)
    {
        entries.reserve (count);
        indexByLowerKey.reserve (count);
    }

    void clear()
    {
        entries.clear();
        indexByLowerKey.clear();
    }

    /** Removes every entry whose key `shouldRemove` picks, in one pass; returns how many went. */
    template <typename Predicate>
    int removeKeysIf (Predicate shouldRemove)
    {
        std::vector<Entry> kept;
        kept.reserve (entries.size());
        for (auto& entry : entries)
            if (! shouldRemove (entry.key))
                kept.push_back (std::move (entry));
        const auto removed = (int) (entries.size() - kept.size());
        entries = std::move (kept);
        if (removed > 0)
        {
            indexByLowerKey.clear();
            for (size_t i = 0; i < entries.size(); ++i)
                indexByLowerKey.emplace (corvanta::HashedStringKey (lowerCaseKey (entries[i].key)), i);
        }
        return removed;
    }

private:
    std::vector<Entry> entries;
    std::unordered_map<corvanta::HashedStringKey, size_t, corvanta::HashedStringKey::Hash> indexByLowerKey;
};
