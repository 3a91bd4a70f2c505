#pragma once

// One of the two stability maps (key -> state word, key -> reason): keys compare without case and
// keep the order in which they were first set, and the first spelling of a key stays. A hash index
// over the lower-cased keys (keyed, so near-identical plugin paths do not share a bucket) makes a
// lookup or a set constant time: the stability file can hold a hundred thousand keys, and
// juce::StringPairArray searches all of them on every lookup. The index holds only each key's
// hash and place, in one flat table; the lower-cased text is made again only for a hash that
// matches, so a key's text is kept once, in its entry.

#include "base/KeyedStringHash.h"
#include "plugins/PluginTextRules.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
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
        addToIndex (hash, entries.size() - 1);
    }

    void reserve (size_t count)
    {
        entries.reserve (count);
        if (slots.size() < count * 2)
            rebuildIndex (count);
    }

    void clear()
    {
        entries.clear();
        slots.clear();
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
            slots.clear();
            for (size_t i = 0; i < entries.size(); ++i)
                addToIndex (hashOf (lowerCaseKey (entries[i].key)), i);
        }
        return removed;
    }

private:
    // The index: open addressing over a power-of-two table at most half full, each slot a key's
    // hash and its place in `entries` (entries are only ever added, or the index built anew).
    // Eight bytes a slot: the index is the larger part of what a file of short records costs,
    // and 32 bits of the hash (which also pick the slot) pass over all but the key looked for.
    struct Slot
    {
        uint32_t hash = 0;
        uint32_t index = noEntry;
    };
    static constexpr uint32_t noEntry = 0xffffffffu;

    static uint64_t hashOf (const juce::String& lowerKey) noexcept
    {
        const auto* utf8 = lowerKey.toRawUTF8();
        return corvanta::keyedHash (utf8, std::strlen (utf8));
    }

    /** The part of the hash a slot keeps and is placed by: both halves folded into one. */
    static uint32_t tagOf (uint64_t hash) noexcept { return (uint32_t) (hash ^ (hash >> 32)); }

    const Entry* find (const juce::String& lowerKey) const { return const_cast<StabilityRecordMap*> (this)->find (lowerKey, hashOf (lowerKey)); }

    Entry* find (const juce::String& lowerKey, uint64_t hash)
    {
        if (slots.empty())
            return nullptr;
        const auto mask = slots.size() - 1;
        const auto tag = tagOf (hash);
        for (auto i = (size_t) tag & mask; slots[i].index != noEntry; i = (i + 1) & mask)
            if (slots[i].hash == tag && lowerCaseKey (entries[slots[i].index].key) == lowerKey)
                return &entries[slots[i].index];
        return nullptr;
    }

    void addToIndex (uint64_t hash, size_t index)
    {
        if ((index + 1) * 2 > slots.size())
            rebuildIndex (index + 1);
        const auto mask = slots.size() - 1;
        const auto tag = tagOf (hash);
        auto i = (size_t) tag & mask;
        while (slots[i].index != noEntry)
            i = (i + 1) & mask;
        slots[i] = { tag, (uint32_t) index };
    }

    /** A table for at least `count` keys, holding those indexed so far. */
    void rebuildIndex (size_t count)
    {
        size_t size = 16;
        while (size < count * 2)
            size *= 2;
        std::vector<Slot> grown (size);
        const auto mask = size - 1;
        for (const auto& slot : slots)
            if (slot.index != noEntry)
            {
                auto i = (size_t) slot.hash & mask;
                while (grown[i].index != noEntry)
                    i = (i + 1) & mask;
                grown[i] = slot;
            }
        slots = std::move (grown);
    }

    std::vector<Entry> entries;
    std::vector<Slot> slots;
};
