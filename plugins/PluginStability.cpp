// plugin-stability.xml and the stability records: a state word and a reason of tags per plugin
// key. Root "PLUGIN_STABILITY", one "ENTRY" (key, state, reason) per key: the keys of the state
// map in order, then keys that only have a reason, with state "untested".

#include "plugins/CatalogueXml.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

#include "base/KeyedStringHash.h"

#include <memory>
#include <unordered_set>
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

juce::String lookUp (const KeyedTextMap& map, const juce::String& key)
{
    return key.isEmpty() ? juce::String() : map.get (key);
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
juce::String crashRecoveryKey (const KeyedTextMap& reasons, const juce::PluginDescription& description)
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

KeyedTextMap PluginCatalogue::getPluginStabilityStates() const
{
    const juce::ScopedLock lock (stabilityLock);
    return pluginStabilityStates;
}

KeyedTextMap PluginCatalogue::getPluginStabilityReasons() const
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
    // One pass over each map, written straight into the document's bytes; the file is written
    // after the lock is let go. The file never holds more than its reader takes: an entry longer
    // than it reads is left out, and when the records pass its size or count, the oldest go first
    // (a recent crash or verdict is the one that must hold).
    std::unique_ptr<FlatXmlWriter> document;
    {
        const juce::ScopedLock lock (stabilityLock);
        document = std::make_unique<FlatXmlWriter> ("PLUGIN_STABILITY",
                                                    (size_t) (pluginStabilityStates.size() + pluginStabilityReasons.size()) * 160);
        auto writeEntry = [&document] (const juce::String& key, const juce::String& state, const juce::String& reason) {
            document->beginChild ("ENTRY");
            document->attribute ("key", key);
            document->attribute ("state", state);
            document->attribute ("reason", reason);
            document->endChild();
        };
        for (const auto& entry : pluginStabilityStates.getEntries())
            writeEntry (entry.key, entry.value.isEmpty() ? juce::String ("untested") : entry.value, pluginStabilityReasons.get (entry.key));
        for (const auto& entry : pluginStabilityReasons.getEntries())
            if (! pluginStabilityStates.contains (entry.key))
                writeEntry (entry.key, "untested", entry.value);
    }
    const auto left = keepWithinPluginFileLimits (*document, LeaveOutOrder::firstEntriesFirst);
    if (left.tooLong > 0)
        appendHostDiagnosticsLog ("savePluginStability: " + juce::String (left.tooLong) + " records longer than "
                                  + juce::String ((juce::int64) pluginFileMaxEntryBytes) + " bytes were left out of "
                                  + pluginStabilityFile.getFileName());
    if (left.forRoom > 0)
        appendHostDiagnosticsLog ("savePluginStability: the " + juce::String (left.forRoom) + " oldest records were left out of "
                                  + pluginStabilityFile.getFileName() + ", which holds at most "
                                  + juce::String (pluginFileMaxEntries) + " records and " + juce::String (pluginFileMaxBytes)
                                  + " bytes");
    document->writeAtomically (pluginStabilityFile);
}

void PluginCatalogue::loadPluginStability()
{
    // A legacy state it converts is written back at once, in one save after the whole file is
    // read, so the file on disk says what the program now means. The file is walked a piece at a
    // time and each key's text is kept once; most records share a handful of state words and
    // reasons, which are kept once each too.
    KeyedTextMap states, reasons;
    std::unordered_set<juce::String, corvanta::KeyedStringHash> sharedTexts;
    auto shared = [&sharedTexts] (juce::String text) {
        if (sharedTexts.size() >= 4096)
            return text; // not a handful: every record its own
        return *sharedTexts.insert (std::move (text)).first;
    };
    bool isStabilityFile = false;
    bool converted = false;
    int leftOut = 0;
    const bool read = readOwnFlatXmlFile (
        pluginStabilityFile,
        [&] (int depth, const FlatXmlElement& element) {
            if (depth == 0)
            {
                isStabilityFile = element.hasTag ("PLUGIN_STABILITY");
                return true;
            }
            if (! isStabilityFile || ! element.hasTag ("ENTRY"))
                return true;
            const auto key = element.getString ("key").trim();
            auto state = element.has ("state") ? element.getString ("state").trim() : juce::String ("untested");
            const auto reason = element.getString ("reason").trim();
            if (key.isEmpty())
                return true;
            if (state == "unstable" && isLegacyAutomaticReason (reason))
            {
                state = "warn";
                converted = true;
            }
            // Keys compare without case; the first spelling stays, the last value wins.
            const auto lowerKey = lowerCaseKey (key);
            states.set (key, lowerKey, shared (state));
            reasons.set (key, lowerKey, shared (reason));
            return true;
        },
        &leftOut);
    if (! read)
    {
        // A document that failed part-way counts for nothing.
        states.clear();
        reasons.clear();
    }
    {
        const juce::ScopedLock lock (stabilityLock);
        pluginStabilityStates = std::move (states);
        pluginStabilityReasons = std::move (reasons);
    }
    // Entries left out alone (and noted) are gone from the file too, so the notice comes once.
    if (leftOut > 0 || (read && converted))
        savePluginStability();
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
            if (map->removeKeysIf ([&k] (const juce::String& stored) { return stored.trim() == k; }) > 0)
                removed = true;
    }
    if (removed)
        savePluginStability();
}
