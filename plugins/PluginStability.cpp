// plugin-stability.xml and the stability records: a state word and a reason of tags per plugin
// key. Root "PLUGIN_STABILITY", one "ENTRY" (key, state, reason) per key: the keys of the state
// map in order, then keys that only have a reason, with state "untested".

#include "plugins/KnownPluginCache.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

#include "base/KeyedStringHash.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace
{
// Reasons older versions wrote automatically; with them "unstable" is read back as "warn".
bool isLegacyAutomaticReason (const juce::String& reason)
{
    const auto r = reason.trim();
    return r.startsWith ("preflight-") || r.startsWith ("create-instance-failed") || r.startsWith ("exception-during-preflight")
        || r == "sandbox-timeout" || r == "no-scan-output" || r == "recovered-after-previous-host-crash"
        || r == "manually-skipped" || r == "license-prompt" || r.startsWith ("exit-");
}

juce::String lookUp (const juce::StringPairArray& map, const juce::String& key)
{
    return key.isEmpty() ? juce::String() : map.getValue (key, {});
}
} // namespace

juce::String PluginCatalogue::getStabilityReasonForKey (const juce::String& key) const
{
    const juce::ScopedLock lock (stabilityLock);
    return lookUp (pluginStabilityReasons, key);
}

juce::String PluginCatalogue::getStabilityStateForKey (const juce::String& key) const
{
    const juce::ScopedLock lock (stabilityLock);
    return lookUp (pluginStabilityStates, key);
}

bool PluginCatalogue::isCrashRecoveryReason (const juce::String& reason)
{
    for (const auto& tag : splitReasonTags (reason))
        if (tag.trim().startsWithIgnoreCase ("recovered-after-"))
            return true;
    return false;
}

namespace
{
/** The key of the plugin whose record holds a crash-recovery tag: recovery writes under the plugin
    key only, and the scan's verdict under the identifier key must not hide it. Empty when none. */
juce::String crashRecoveryKey (const juce::StringPairArray& reasons, const juce::PluginDescription& description)
{
    for (const auto& key : { pluginFileKey (description), pluginIdentifierKey (description) })
        if (key.isNotEmpty() && PluginCatalogue::isCrashRecoveryReason (lookUp (reasons, key)))
            return key;
    return {};
}
} // namespace

juce::String PluginCatalogue::getPluginStabilityReason (const juce::PluginDescription& description) const
{
    const juce::ScopedLock lock (stabilityLock);
    if (const auto recovered = crashRecoveryKey (pluginStabilityReasons, description); recovered.isNotEmpty())
        return lookUp (pluginStabilityReasons, recovered);
    auto reason = lookUp (pluginStabilityReasons, pluginIdentifierKey (description));
    if (reason.isEmpty())
        reason = lookUp (pluginStabilityReasons, pluginFileKey (description));
    return reason;
}

juce::String PluginCatalogue::getPluginStabilityState (const juce::PluginDescription& description) const
{
    const juce::ScopedLock lock (stabilityLock);
    if (crashRecoveryKey (pluginStabilityReasons, description).isNotEmpty())
        return "warn";
    auto state = lookUp (pluginStabilityStates, pluginIdentifierKey (description));
    if (state.isEmpty())
        state = lookUp (pluginStabilityStates, pluginFileKey (description));
    return state.isEmpty() ? juce::String ("untested") : state;
}

bool PluginCatalogue::hasCrashRecoveryRecord (const juce::PluginDescription& description) const
{
    const juce::ScopedLock lock (stabilityLock);
    return crashRecoveryKey (pluginStabilityReasons, description).isNotEmpty();
}

void PluginCatalogue::clearCrashRecoveryRecord (const juce::PluginDescription& description)
{
    bool changed = false;
    {
        const juce::ScopedLock lock (stabilityLock);
        for (const auto& key : { pluginIdentifierKey (description), pluginFileKey (description) })
        {
            const auto reason = lookUp (pluginStabilityReasons, key);
            if (key.isEmpty() || ! isCrashRecoveryReason (reason))
                continue;
            juce::StringArray kept;
            for (const auto& tag : splitReasonTags (reason))
                if (! tag.trim().startsWithIgnoreCase ("recovered-after-"))
                    kept.add (tag);
            pluginStabilityReasons.set (key, joinReasonTags (kept));
            // The "warn" came with the recovery: with nothing else against the plugin, it is fine.
            if (kept.isEmpty() && lookUp (pluginStabilityStates, key) == "warn")
                pluginStabilityStates.set (key, "ok");
            changed = true;
        }
    }
    if (changed)
        savePluginStability();
}

juce::StringPairArray PluginCatalogue::getPluginStabilityStates() const
{
    const juce::ScopedLock lock (stabilityLock);
    return pluginStabilityStates;
}

juce::StringPairArray PluginCatalogue::getPluginStabilityReasons() const
{
    const juce::ScopedLock lock (stabilityLock);
    return pluginStabilityReasons;
}

void PluginCatalogue::storeStabilityRecord (const juce::String& key, const juce::String& state, const juce::String& reason)
{
    const juce::ScopedLock lock (stabilityLock);
    pluginStabilityStates.set (key, state);
    pluginStabilityReasons.set (key, reason);
}

void PluginCatalogue::setPluginStability (const juce::PluginDescription& description, const juce::String& state,
                                          const juce::String& reason)
{
    const auto stateText = state.trim().isEmpty() ? juce::String ("untested") : state.trim();
    auto reasonText = reason.trim();
    {
        const juce::ScopedLock lock (stabilityLock);
        for (auto& key : { pluginIdentifierKey (description), pluginFileKey (description) })
        {
            if (key.isEmpty())
                continue;
            const auto existing = lookUp (pluginStabilityReasons, key);
            auto keyReason = reasonText;
            auto keyState = stateText;
            preserveCrashHistoryTag (existing, keyReason);
            // A crash-recovery record survives every verdict but the user's retry
            // (clearCrashRecoveryRecord): a scan that finds the plugin fine must not load it in
            // process again.
            if (isCrashRecoveryReason (existing))
            {
                auto tags = splitReasonTags (keyReason);
                for (const auto& tag : splitReasonTags (existing))
                    if (tag.trim().startsWithIgnoreCase ("recovered-after-") && ! tags.contains (tag.trim(), true))
                        tags.add (tag.trim());
                keyReason = joinReasonTags (tags);
                keyState = "warn";
            }
            pluginStabilityStates.set (key, keyState);
            pluginStabilityReasons.set (key, keyReason);
        }
    }
    savePluginStability();
}

void PluginCatalogue::addPluginHistoryTag (const juce::PluginDescription& description, const juce::String& tag)
{
    const auto t = tag.trim().toLowerCase();
    if (t.isEmpty())
        return;
    {
        const juce::ScopedLock lock (stabilityLock);
        for (auto& key : { pluginIdentifierKey (description), pluginFileKey (description) })
            if (key.isNotEmpty())
                pluginStabilityReasons.set (key, addHistoryTagToReason (t, lookUp (pluginStabilityReasons, key)));
    }
    savePluginStability();
}

void PluginCatalogue::recordCrashHistory (const juce::PluginDescription& description)
{
    addPluginHistoryTag (description, "history-crash");
}

void PluginCatalogue::recordSlowLoadHistory (const juce::PluginDescription& description)
{
    addPluginHistoryTag (description, "history-slow-load");
}

void PluginCatalogue::savePluginStability()
{
    if (pluginStabilityFile == juce::File())
        return;
    juce::XmlElement root ("PLUGIN_STABILITY");
    {
        const juce::ScopedLock lock (stabilityLock);
        // One linear pass: the reasons are indexed once by key (without case, as the maps compare),
        // and the entries are put in front from the last one, since appending a child element
        // walks all earlier ones.
        struct Row
        {
            juce::String key, state, reason;
        };
        std::vector<Row> rows;
        const auto& stateKeys = pluginStabilityStates.getAllKeys();
        const auto& stateValues = pluginStabilityStates.getAllValues();
        const auto& reasonKeys = pluginStabilityReasons.getAllKeys();
        const auto& reasonValues = pluginStabilityReasons.getAllValues();
        std::unordered_map<juce::String, int, corvanta::KeyedStringHash> reasonIndex, stateIndex;
        reasonIndex.reserve ((size_t) reasonKeys.size());
        stateIndex.reserve ((size_t) stateKeys.size());
        for (int i = 0; i < reasonKeys.size(); ++i)
            reasonIndex.emplace (reasonKeys[i].toLowerCase(), i);
        rows.reserve ((size_t) (stateKeys.size() + reasonKeys.size()));
        for (int i = 0; i < stateKeys.size(); ++i)
        {
            const auto lower = stateKeys[i].toLowerCase();
            stateIndex.emplace (lower, i);
            const auto found = reasonIndex.find (lower);
            rows.push_back ({ stateKeys[i], stateValues[i].isEmpty() ? juce::String ("untested") : stateValues[i],
                              found != reasonIndex.end() ? reasonValues[found->second] : juce::String() });
        }
        for (int i = 0; i < reasonKeys.size(); ++i)
            if (stateIndex.find (reasonKeys[i].toLowerCase()) == stateIndex.end())
                rows.push_back ({ reasonKeys[i], "untested", reasonValues[i] });
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        {
            auto* entry = new juce::XmlElement ("ENTRY");
            entry->setAttribute ("key", row->key);
            entry->setAttribute ("state", row->state);
            entry->setAttribute ("reason", row->reason);
            root.prependChildElement (entry);
        }
    }
    writeXmlDocumentAtomically (pluginStabilityFile, root);
}

void PluginCatalogue::loadPluginStability()
{
    // Loading only reads: a legacy state it converts is written back with the next change of a
    // record, not by a save in the middle of start-up.
    const juce::ScopedLock lock (stabilityLock);
    pluginStabilityStates.clear();
    pluginStabilityReasons.clear();
    // Entries are gathered in file order under a keyed hash index and put into the maps in one
    // step each: StringPairArray::set searches the whole array, and a plain string hash lets a
    // file of near-identical keys pile them into one bucket.
    juce::StringArray keys, states, reasons;
    std::unordered_map<juce::String, int, corvanta::KeyedStringHash> indexByLowerKey;
    auto root = readXmlDocument (pluginStabilityFile);
    if (root != nullptr && root->getTagName().equalsIgnoreCase ("PLUGIN_STABILITY"))
    {
        for (auto* child : root->getChildIterator())
        {
            if (! child->getTagName().equalsIgnoreCase ("ENTRY"))
                continue;
            const auto key = child->getStringAttribute ("key").trim();
            if (key.isEmpty())
                continue;
            auto state = child->hasAttribute ("state") ? child->getStringAttribute ("state").trim()
                                                       : juce::String ("untested");
            const auto reason = child->getStringAttribute ("reason").trim();
            if (state == "unstable" && isLegacyAutomaticReason (reason))
                state = "warn";
            // Keys compare without case, as the maps do; the first spelling stays, the last value wins.
            const auto [found, added] = indexByLowerKey.emplace (key.toLowerCase(), keys.size());
            if (added)
            {
                keys.add (key);
                states.add (state);
                reasons.add (reason);
            }
            else
            {
                states.getReference (found->second) = state;
                reasons.getReference (found->second) = reason;
            }
        }
    }
    // StringPairArray has no bulk append in file order; its ordered-map import is n log n. The maps
    // are filled in key order (UTF-8 byte order is code-point order, juce::String's order), each
    // insert at the end, so filling them costs no comparisons of their own.
    std::vector<int> order ((size_t) keys.size());
    for (int i = 0; i < keys.size(); ++i)
        order[(size_t) i] = i;
    std::sort (order.begin(), order.end(),
               [&keys] (int a, int b) { return std::strcmp (keys[a].toRawUTF8(), keys[b].toRawUTF8()) < 0; });
    std::map<juce::String, juce::String> stateMap, reasonMap;
    for (const int i : order)
    {
        stateMap.emplace_hint (stateMap.end(), keys[i], states[i]);
        reasonMap.emplace_hint (reasonMap.end(), keys[i], reasons[i]);
    }
    // The keys are unique without case already: imported as case-sensitive keys they are not
    // lower-cased once more for the import's own index; the maps compare without case again after.
    pluginStabilityStates.setIgnoresCase (false);
    pluginStabilityReasons.setIgnoresCase (false);
    pluginStabilityStates.addMap (stateMap);
    pluginStabilityReasons.addMap (reasonMap);
    pluginStabilityStates.setIgnoresCase (true);
    pluginStabilityReasons.setIgnoresCase (true);
}

void PluginCatalogue::resetPluginStabilityOnRestore (const juce::String& key)
{
    const auto k = key.trim();
    if (k.isEmpty())
        return;
    bool removed = false;
    {
        const juce::ScopedLock lock (stabilityLock);
        for (auto* map : { &pluginStabilityStates, &pluginStabilityReasons })
        {
            const auto keys = map->getAllKeys();
            for (auto& stored : keys)
                if (stored.trim() == k)
                {
                    map->remove (map->getAllKeys().indexOf (stored));
                    removed = true;
                }
        }
    }
    if (removed)
        savePluginStability();
}
