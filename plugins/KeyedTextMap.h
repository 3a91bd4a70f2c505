#pragma once

// A map of texts whose keys compare without case (the two stability maps, key -> state word and
// key -> reason; the format preferences, plugin name -> format): keys keep the order in which they
// were first set, and the first spelling of a key stays. A hash index over the lower-cased keys
// (keyed, so near-identical plugin paths do not share a bucket) makes a lookup or a set constant
// time: a plugin file can hold a hundred thousand keys, and juce::StringPairArray searches all of
// them on every lookup (and sorts them all to add many at once). The index holds only each key's
// hash and place, in one flat table; the lower-cased text is made again only for a hash that
// matches, so a key's text is kept once, in its entry.

#include "base/KeyedStringHash.h"
#include "plugins/FlatHashIndex.h"
#include "plugins/PluginTextRules.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <vector>

class KeyedTextMap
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

    bool contains (const juce::String& key) const { return find (lowerCaseKey (key)) != nullptr; }

    /** The value under `key` (any case); empty when none. */
    juce::String get (const juce::String& key) const
    {
        const auto* entry = find (lowerCaseKey (key));
        return entry != nullptr ? entry->value : juce::String();
    }

    /** Replaces the value of a key that is there (keeping its spelling and place), else appends. */
    void set (const juce::String& key, const juce::String& value) { set (key, lowerCaseKey (key), value); }

    /** The same with the key's lowerCaseKey already at hand (both maps are filled per key). */
    void set (const juce::String& key, const juce::String& lowerKey, const juce::String& value)
    {
        const auto hash = hashOf (lowerKey);
        if (auto* entry = find (lowerKey, hash))
        {
            entry->value = value;
            return;
        }
        entries.push_back ({ key, value });
        index.add (hash, entries.size() - 1);
    }

    void reserve (size_t count)
    {
        entries.reserve (count);
        index.reserve (count);
    }

    void clear()
    {
        entries.clear();
        index.clear();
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
            index.clear();
            for (size_t i = 0; i < entries.size(); ++i)
                index.add (hashOf (lowerCaseKey (entries[i].key)), i);
        }
        return removed;
    }

private:
    static uint64_t hashOf (const juce::String& lowerKey) noexcept
    {
        const auto* utf8 = lowerKey.toRawUTF8();
        return corvanta::keyedHash (utf8, std::strlen (utf8));
    }

    const Entry* find (const juce::String& lowerKey) const { return const_cast<KeyedTextMap*> (this)->find (lowerKey, hashOf (lowerKey)); }

    Entry* find (const juce::String& lowerKey, uint64_t hash)
    {
        const auto place = index.find (hash, [&] (uint32_t i) { return lowerCaseKey (entries[i].key) == lowerKey; });
        return place != FlatHashIndex::noEntry ? &entries[place] : nullptr;
    }

    std::vector<Entry> entries;
    FlatHashIndex index; // entries are only ever added, or the index built anew
};
