/*
 * Stores plugin descriptions by key in an XML file and finds them again. Both functions use one
 * walk that assembles an entry from its element and the nested description, then passes it to a
 * callback. Adding collects the old entries, appends the new keys and rewrites the file; reading
 * takes the first usable match. Keys keep their spelling in the file but are compared in lower
 * case.
 */
#include "plugins/QuarantineDescriptions.h"
#include "plugins/KnownPluginCache.h"

#include "base/KeyedStringHash.h"

#include <optional>
#include <unordered_set>
#include <vector>

namespace
{
struct StoredDescription
{
    juce::String key;
    juce::PluginDescription description;
    bool hasDescription = false;
};

/** Walks the file, handing each entry to `onEntry` once it is whole (its description read);
    `onEntry` returns false to stop. False when the file is missing or cannot be read. */
template <typename OnEntry>
bool forEachStoredDescription (const juce::File& file, OnEntry&& onEntry)
{
    bool isDescriptions = false, stopped = false;
    std::optional<StoredDescription> pending;
    // An entry is known to be whole only when the next one begins or the walk ends, so this runs
    // at both places. After a stop the file is still walked, but later entries are dropped instead
    // of handed on.
    auto handOn = [&] {
        if (pending.has_value() && ! stopped)
            stopped = ! onEntry (std::move (*pending));
        pending.reset();
    };
    const bool read = readOwnFlatXmlFile (
        file,
        [&] (int depth, const FlatXmlElement& element) {
            if (depth == 0)
            {
                isDescriptions = element.hasTag ("QUARANTINED_PLUGINS");
                return true;
            }
            if (! isDescriptions)
                return true;
            if (depth == 1)
            {
                handOn();
                if (element.hasTag ("PLUGIN_DESC"))
                    pending = StoredDescription { element.getString ("file"), {}, false };
                return true;
            }
            if (element.damaged)
            {
                pending.reset(); // the whole entry goes
                return false;
            }
            // The first child that reads as a description wins; after a failed one, a later child
            // may still fill the entry.
            if (pending.has_value() && ! pending->hasDescription && readPluginDescription (element, pending->description))
                pending->hasDescription = true;
            return true;
        },
        nullptr, 2);
    // The last entry has no successor to hand it on. This also runs after a failed read, so a
    // caller may have received entries although the result is false.
    handOn();
    return read;
}
} // namespace

void addQuarantinedDescriptions (const juce::File& file, const std::vector<QuarantinedDescription>& added)
{
    if (file == juce::File() || added.empty())
        return;
    std::vector<StoredDescription> entries;
    std::unordered_set<juce::String, corvanta::KeyedStringHash> keys;
    const bool read = forEachStoredDescription (file, [&] (StoredDescription&& entry) {
        keys.insert (entry.key.toLowerCase());
        entries.push_back (std::move (entry));
        return true;
    });
    if (! read)
    {
        entries.clear(); // missing, or set aside: a new file is started
        keys.clear();
    }
    const auto before = entries.size();
    // insert reports whether the key was new, which also catches repeats within `added`: of
    // "A.vst3" and "a.vst3" only the first is stored.
    for (const auto& entry : added)
        if (keys.insert (entry.key.toLowerCase()).second)
            entries.push_back ({ entry.key, entry.description, true });
    if (entries.size() == before)
        return;

    FlatXmlWriter document ("QUARANTINED_PLUGINS", entries.size() * 700);
    // Old entries come before new ones, and the trimming below relies on that order. An entry
    // without a readable description is written back with its key alone.
    for (const auto& entry : entries)
    {
        document.beginChild ("PLUGIN_DESC");
        document.attribute ("file", entry.key);
        if (entry.hasDescription)
            writePluginDescription (document, entry.description);
        document.endChild();
    }
    // No more than its reader takes: the plugins quarantined longest ago go first (a restore of
    // one of them asks for a rescan).
    keepWithinPluginFileLimits (document, LeaveOutOrder::firstEntriesFirst);
    document.writeAtomically (file);
}

bool readQuarantinedDescription (const juce::File& file, const juce::String& key, juce::PluginDescription& result)
{
    const auto lowerKey = key.trim().toLowerCase();
    bool found = false;
    forEachStoredDescription (file, [&] (StoredDescription&& entry) {
        // An entry holding only a key is passed over, so a later one with the same key can still
        // answer. `result` is untouched when nothing matches.
        if (entry.hasDescription && entry.key.toLowerCase() == lowerKey)
        {
            result = std::move (entry.description);
            found = true;
        }
        return ! found;
    });
    return found;
}
