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

    bool contains (const juce::String& key) const { return indexByLowerKey.find (IndexKey (lowerCaseKey (key))) != indexByLowerKey.end(); }

    /** The value under `key` (any case); empty when none. */
    juce::String get (const juce::String& key) const
    {
        const auto found = indexByLowerKey.find (IndexKey (lowerCaseKey (key)));
        return found != indexByLowerKey.end() ? entries[found->second].value : juce::String();
    }

    /** Replaces the value of a key that is there (keeping its spelling and place), else appends. */
    void set (const juce::String& key, const juce::String& value) { set (key, lowerCaseKey (key), value); }

    /** The same with the key's lowerCaseKey already at hand (both maps are filled per key). */
    void set (const juce::String& key, const juce::String& lowerKey, const juce::String& value)
    {
        const auto [found, added] = indexByLowerKey.emplace (IndexKey (lowerKey), entries.size());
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
                indexByLowerKey.emplace (IndexKey (lowerCaseKey (entries[i].key)), i);
        }
        return removed;
    }

private:
    /** A lower-cased key with its hash, worked out once: a lookup compares hashes first and reads
        a stored key's text only when they agree (with a hundred thousand keys, reading each text
        met in a bucket is a cache miss). */
    struct IndexKey
    {
        juce::String lower;
        size_t hash;

        explicit IndexKey (juce::String l) : lower (std::move (l)), hash (corvanta::KeyedStringHash() (lower)) {}
        bool operator== (const IndexKey& other) const noexcept { return hash == other.hash && lower == other.lower; }
    };
    struct IndexKeyHash
    {
        size_t operator() (const IndexKey& key) const noexcept { return key.hash; }
    };

    std::vector<Entry> entries;
    std::unordered_map<IndexKey, size_t, IndexKeyHash> indexByLowerKey;
};
