#pragma once

// An index from a keyed hash to a place in the caller's own storage, for the catalogue's large
// maps (stability records, known plugin types), whose files can hold a hundred thousand entries:
// open addressing over a power-of-two table at most half full, eight bytes a slot (32 bits of the
// hash, which also pick the slot, and the place). A key's text is kept once, in the caller's
// entry: a slot whose hash matches is checked against it by the caller. A hash map of text keys
// would hold each key a second time and a node per key, the larger part of what a file of short
// entries costs.

#include <cstddef>
#include <cstdint>
#include <vector>

class FlatHashIndex
{
public:
    static constexpr uint32_t noEntry = 0xffffffffu;

    bool empty() const noexcept { return slots.empty(); }
    void clear()
    {
        slots.clear();
        indexed = 0;
    }

    /** Room for `count` places without growing. */
    void reserve (size_t count)
    {
        if (slots.size() < count * 2)
            rebuild (count);
    }

    /** The first place indexed under `hash` for which `matches (place)` holds; noEntry when none. */
    template <typename Matches>
    uint32_t find (uint64_t hash, Matches&& matches) const
    {
        if (slots.empty())
            return noEntry;
        const auto mask = slots.size() - 1;
        const auto tag = tagOf (hash);
        for (auto i = (size_t) tag & mask; slots[i].place != noEntry; i = (i + 1) & mask)
            if (slots[i].hash == tag && matches (slots[i].place))
                return slots[i].place;
        return noEntry;
    }

    /** Indexes `place` under `hash`. */
    void add (uint64_t hash, size_t place)
    {
        if ((indexed + 1) * 2 > slots.size())
            rebuild (indexed + 1);
        const auto mask = slots.size() - 1;
        const auto tag = tagOf (hash);
        auto i = (size_t) tag & mask;
        while (slots[i].place != noEntry)
            i = (i + 1) & mask;
        slots[i] = { tag, (uint32_t) place };
        ++indexed;
    }

private:
    struct Slot
    {
        uint32_t hash = 0;
        uint32_t place = noEntry;
    };

    /** Both halves of the hash folded into the 32 bits a slot keeps. */
    static uint32_t tagOf (uint64_t hash) noexcept { return (uint32_t) (hash ^ (hash >> 32)); }

    /** A table for at least `count` places, holding those indexed so far. */
    void rebuild (size_t count)
    {
        size_t size = 16;
        while (size < count * 2)
            size *= 2;
        std::vector<Slot> grown (size);
        const auto mask = size - 1;
        for (const auto& slot : slots)
            if (slot.place != noEntry)
            {
                auto i = (size_t) slot.hash & mask;
                while (grown[i].place != noEntry)
                    i = (i + 1) & mask;
                grown[i] = slot;
            }
        slots = std::move (grown);
    }

    std::vector<Slot> slots;
    size_t indexed = 0;
};
