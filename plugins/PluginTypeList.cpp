/*
 * Keeps plugin types in a deque, newest last, beside a hash index that maps each type to its place
 * there, and a separate blacklist. Adding a type looks it up by hash and either overwrites the
 * match or appends; whatever shifts places must rebuild the index before the next lookup. Readers
 * walk the deque backwards to give list order. The three helpers duplicateHash, findDuplicate and
 * rebuildIndex take no lock themselves and rely on their callers holding it; the other methods
 * defined here lock, and may call each other because juce::CriticalSection is re-entrant.
 */
#include "plugins/PluginTypeList.h"

#include "base/KeyedStringHash.h"

#include <algorithm>
#include <cstring>

uint64_t PluginTypeList::duplicateHash (const juce::PluginDescription& type) noexcept
{
    // The path's keyed hash with both ids mixed in: the ids are one 64-bit word, and the mix is a
    // bijection, so types at one path with different ids never share a hash.
    const auto* path = type.fileOrIdentifier.toRawUTF8();
    // The casts to 32 bits stop a negative id from spreading its sign over the other half. Ids 1
    // and 2 give the word 0x0000000100000002.
    auto x = corvanta::keyedHash (path, std::strlen (path))
             ^ (((uint64_t) (uint32_t) type.deprecatedUid << 32) | (uint64_t) (uint32_t) type.uniqueId);
    // Multiplying by an odd constant and xoring with a right shift can both be undone, so these
    // steps spread the bits without merging two values.
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

uint32_t PluginTypeList::findDuplicate (const juce::PluginDescription& type, uint64_t hash) const
{
    // The hash only proposes places; isDuplicateOf decides, so two types with equal hashes are not
    // mixed up. Each indexed place must exist in `reversed`, as the check reads it.
    return index.find (hash, [this, &type] (uint32_t place) { return reversed[place].isDuplicateOf (type); });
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
    // One file can hold several types, so the scan starts at the newest; the comparison is exact,
    // and no match gives a null pointer.
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
        if (it->fileOrIdentifier == fileOrIdentifier)
            return std::make_unique<juce::PluginDescription> (*it);
    return {};
}

bool PluginTypeList::addType (const juce::PluginDescription& type)
{
    const juce::ScopedLock sl (lock);
    const auto hash = duplicateHash (type);
    const auto found = findDuplicate (type, hash);
    if (found != FlatHashIndex::noEntry)
    {
        // The duplicate has the same hash and takes the same place, so the index stays right
        // without an update.
        reversed[found] = type;
        return false;
    }
    // The size before the append is the place the new type is about to take.
    index.add (hash, reversed.size());
    reversed.push_back (type);
    return true;
}

void PluginTypeList::removeType (const juce::PluginDescription& type)
{
    const juce::ScopedLock sl (lock);
    // Returning early spares the scan and the index rebuild when nothing is listed.
    if (findDuplicate (type, duplicateHash (type)) == FlatHashIndex::noEntry)
        return;
    reversed.erase (std::remove_if (reversed.begin(), reversed.end(),
                                    [&type] (const juce::PluginDescription& listed) { return listed.isDuplicateOf (type); }),
                    reversed.end());
    rebuildIndex();
}

// `shouldRemove` runs under the lock and in the middle of the walk, so it must not change the
// list. With A, B, C stored, it sees C, B, A; removing B leaves C, A in `kept`, which is turned
// round to A, C.
juce::Array<juce::PluginDescription> PluginTypeList::removeTypesIf (const std::function<bool (const juce::PluginDescription&)>& shouldRemove)
{
    const juce::ScopedLock sl (lock);
    juce::Array<juce::PluginDescription> removed;
    std::deque<juce::PluginDescription> kept;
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
    // With nothing removed, each type is back in its old place and the index still fits.
    if (! removed.isEmpty())
        rebuildIndex();
    return removed;
}

// The blacklist stays; the methods that replace the whole list reset it themselves.
void PluginTypeList::clear()
{
    const juce::ScopedLock sl (lock);
    reversed.clear();
    index.clear();
}

void PluginTypeList::addToBlacklist (const juce::String& fileOrIdentifier)
{
    const juce::ScopedLock sl (lock);
    blacklist.addIfNotAlreadyThere (fileOrIdentifier);
}

void PluginTypeList::rebuildIndex()
{
    index.clear();
    index.reserve (reversed.size());
    for (size_t i = 0; i < reversed.size(); ++i)
        index.add (duplicateHash (reversed[i]), i);
}

std::unique_ptr<juce::XmlElement> PluginTypeList::createXml() const
{
    const juce::ScopedLock sl (lock);
    auto root = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");
    // Prepending from the last type keeps the list's order without walking the children each time.
    for (auto& type : reversed)
        root->prependChildElement (type.createXml().release());
    // These are appended, so they follow all the types.
    for (auto& id : blacklist)
        root->createNewChildElement ("BLACKLISTED")->setAttribute ("id", id);
    return root;
}

void PluginTypeList::recreateFromXml (const juce::XmlElement& xml)
{
    const juce::ScopedLock sl (lock);
    clear();
    blacklist.clear();
    // The old content is already gone here, so a document with another root tag leaves an empty
    // list.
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

// Works in place with a read position `i` and a write position `kept`. For A, B, A', C with A' a
// duplicate of A, the third overwrites place 0, C moves from 3 to 2, and three types remain: A',
// B, C.
void PluginTypeList::recreateFrom (std::deque<juce::PluginDescription>&& typesInDocumentOrder, juce::StringArray&& blacklistEntries)
{
    const juce::ScopedLock sl (lock);
    clear();
    blacklist = std::move (blacklistEntries);
    // The document's order is the storage's (last-first): adding each type in turn keeps the first
    // of duplicates in its place with the last one's value, which is done here in place.
    reversed = std::move (typesInDocumentOrder);
    index.reserve (reversed.size());
    size_t kept = 0;
    for (size_t i = 0; i < reversed.size(); ++i)
    {
        // Only the first `kept` places are indexed, and a match among them is never `i` itself.
        const auto hash = duplicateHash (reversed[i]);
        const auto found = findDuplicate (reversed[i], hash);
        if (found != FlatHashIndex::noEntry)
        {
            reversed[found] = std::move (reversed[i]);
            continue;
        }
        // Until the first duplicate both positions are equal, and a type must not be moved onto
        // itself.
        if (kept != i)
            reversed[kept] = std::move (reversed[i]);
        index.add (hash, kept);
        ++kept;
    }
    // Cuts off the leftover places whose types were moved forward or merged.
    reversed.resize (kept);
}

// Both callbacks run with the lock held, so other threads' changes wait until they finish; they
// must not add or remove entries, which would upset the running loops.
void PluginTypeList::forEachEntry (const std::function<void (const juce::PluginDescription&)>& visit,
                                   const std::function<void (const juce::String&)>& visitBlacklisted) const
{
    const juce::ScopedLock sl (lock);
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
        visit (*it);
    for (const auto& id : blacklist)
        visitBlacklisted (id);
}
